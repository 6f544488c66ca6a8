// PDF pages drawn inside an image worker: pdf.js parses and draws on this
// worker's own thread (one document per worker, every worker on its own
// core), each page on an OffscreenCanvas that is written as PNG and let go
// before the next page is drawn, so one page per worker is in flight however
// long the document.
//
// Loaded on the first PDF only: the sheet work of these workers does not pay
// for pdf.js.

import { encodeOpaquePixelsPng } from './png-encode.js';
import { embeddedXmlFiles, isPictureOnly, pageCanvasSize, pageRenderParams, pageTextOf, pdfDocumentParams } from './pdf-pages.js';
import { TEXT_LIMITS } from '../recognition/text-fields/lines.js';
import { NO_QR_CODE, scanExtentOf } from '../recognition/qr.js';
import { scanDrawnPage } from '../recognition/qr-anywhere.js';
import { turnedCanvas } from './image-page.js';
import { blobSource, boundedScale, checkPdfBytes, pagesToDraw } from './pdf-bounds.js';

let loading = null;

// pdf.js, with its parser running on this same thread: a worker cannot be
// sure to start workers of its own, and a second thread per document would
// only compete with the other image workers for the cores.
export function loadPdfJs() {
  if (!loading) {
    loading = Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.mjs')]).then(([pdfjs, parser]) => {
      // pdf.js takes this global as its "fake worker": the parser in-thread.
      globalThis.pdfjsWorker = parser;
      return pdfjs;
    });
  }
  return loading;
}

// pdf.js loads fonts into its owner document's FontFaceSet and makes its
// scratch canvases from it. A worker has no document: this one hands it the
// worker's own font set (where the canvases of this thread look fonts up)
// and OffscreenCanvases.
const workerDocument = {
  get fonts() {
    return self.fonts;
  },
  createElement(name) {
    if (name !== 'canvas') throw new Error(`no <${name}> in a worker`);
    return new OffscreenCanvas(1, 1);
  },
};

// The page's own filters are SVG elements in its document; a worker has
// none. Transfer functions and luminosity soft masks are drawn unfiltered
// here, which is why the page checks once that workers draw like it does
// (pdf-drawing-check.js).
class NoFilters {
  addFilter() {
    return 'none';
  }

  addHCMFilter() {
    return 'none';
  }

  addAlphaFilter() {
    return 'none';
  }

  addLuminosityFilter() {
    return 'none';
  }

  addHighlightHCMFilter() {
    return 'none';
  }

  destroy() {}
}

// Character maps and standard fonts, read as the page's thread reads them on
// the app's own scheme (XMLHttpRequest; pdf.js's own loader asks the missing
// document for its base URL). Relative to the worker's origin.
class WorkerBinaryData {
  constructor({ cMapUrl, standardFontDataUrl }) {
    this.urls = { cMapUrl, standardFontDataUrl };
  }

  fetch({ kind, filename }) {
    const base = this.urls[kind];
    const url = new URL(`${base}${filename}`, self.location.href).href;
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open('GET', url, true);
      request.responseType = 'arraybuffer';
      request.onload = () => {
        if ((request.status === 200 || request.status === 0) && request.response) resolve(new Uint8Array(request.response));
        else reject(new Error(`Unable to load data at: ${url}`));
      };
      request.onerror = () => reject(new Error(`Unable to load data at: ${url}`));
      request.send();
    });
  }
}

// Whether this worker can draw text with fonts at all: without a font set
// pdf.js would reach for a <style> element.
export function canDrawPdf() {
  return typeof OffscreenCanvas === 'function' && typeof FontFace === 'function' && !!self.fonts && typeof self.fonts.add === 'function';
}

// The page read back once, whole: its QR search and its PNG both take these
// pixels (a page is a few megabytes; reading it in bands costs twice the time).
async function pngOf(canvas, pixels) {
  const opaque = await encodeOpaquePixelsPng(pixels, canvas.width, canvas.height);
  return opaque || canvas.convertToBlob({ type: 'image/png' });
}

// `page` drawn at `viewport` on a width × height OffscreenCanvas (smaller
// than the page: its top-left part), its pixels read back once and handed to
// `use(pixels, canvas)` (pixels null with `readBack` false); the canvas's
// surface goes as soon as `use` is done.
async function withPageDrawn(pdfjs, page, viewport, width, height, use, { readBack = true } = {}) {
  const canvas = new OffscreenCanvas(width, height);
  // The page's own canvas options: in WebKitGTK a context made for reading
  // back draws sub-pixel strokes with other anti-aliasing.
  const context = canvas.getContext('2d');
  if (!context) throw new Error('无法创建Canvas上下文');
  try {
    await page.render(pageRenderParams(pdfjs, context, canvas, viewport)).promise;
    return await use(readBack ? context.getImageData(0, 0, width, height).data : null, canvas);
  } finally {
    // The surface goes now rather than at collection time.
    canvas.width = 1;
    canvas.height = 1;
  }
}

// The QR search of page 1 again, drawn sharper: only the top-left part of
// the page that the regions cover, at `qrScale`, for a code too fine for the
// page image (a region marked `coarse` holds a code large enough for it, and
// is not searched again), by ZXing and then jsQR as scanDrawnPage does.
// { text } / { error } as scanPixelsForQr gives them.
async function scanTopAtScale(pdfjs, page, qrScale, allRegions, decodeQr) {
  const regions = allRegions.filter((region) => !region.coarse);
  if (!regions.length) return { error: NO_QR_CODE };
  const base = page.getViewport({ scale: 1 });
  const viewport = page.getViewport({ scale: boundedScale(base.width, base.height, qrScale) });
  const full = pageCanvasSize(viewport);
  const extent = scanExtentOf(regions);
  const width = Math.max(1, Math.ceil(full.width * extent.right));
  const height = Math.max(1, Math.ceil(full.height * extent.bottom));
  const scan = await withPageDrawn(pdfjs, page, viewport, width, height, (pixels) => scanDrawnPage(pixels, width, height, {
    decodeQr, regions, pageWidth: full.width, pageHeight: full.height,
  }));
  return scan && scan.text ? { text: scan.text } : scan;
}

// Page 1's page image turned upright: the PNG of the turned canvas.
async function uprightPngOf(canvas, turn) {
  const upright = turnedCanvas(canvas, turn);
  try {
    const g = upright.getContext('2d');
    return await pngOf(upright, g.getImageData(0, 0, upright.width, upright.height).data);
  } finally {
    upright.width = 1;
    upright.height = 1;
  }
}

// Pages whose PNG is written from pixels read back here (as the first
// page's must be, for its QR search): the rest are written by the engine.
const PIXELS_READ_PAGES = 4;

// getDocument's parameters that have pdf.js read `blob` by ranges, as it
// needs them, rather than whole.
const RANGE_BYTES = 1024 * 1024;
function rangeLoading(pdfjs, blob) {
  const transport = new pdfjs.PDFDataRangeTransport(blob.size, null);
  transport.requestDataRange = (begin, end) => {
    blob.slice(begin, end).arrayBuffer().then(
      (bytes) => transport.onDataRange(begin, new Uint8Array(bytes)),
      (error) => console.warn(`[PDF分段读取失败] ${error instanceof Error ? error.message : String(error)}`),
    );
  };
  return { range: transport, length: blob.size, rangeChunkSize: RANGE_BYTES, disableAutoFetch: true, disableStream: true };
}

// { data: ArrayBuffer, scale, qrScale, regions, pageNumbers } -> { pages: [Blob],
// scan, firstPageText, embeddedXml, turn }. A page 1 without text whose code
// is found turned has its page image turned upright, and `turn` says by how
// many clockwise quarter turns. `scan` is the QR search of page 1 (see
// image-worker.js), on the page image and, where that finds no code and
// qrScale is larger than scale, on page 1's top drawn at qrScale; regions
// null: none. pageNumbers (1-based) draws only those pages, without scan,
// text or embedded files. `note` tells the row what was left out (pages past
// the limit). A large file comes as `blob` instead of `data`: pdf.js reads
// the ranges it needs from it, and the bounds check reads it a window at a
// time, so no copy of it all is made here.
// `pageLimit` draws only the first that many (of those the bounds let
// through); `pageCount` says how many those are.
export async function renderPdfDocument({ data, blob, scale, qrScale, regions, pageNumbers, pageLimit }, { decodeQr }) {
  if (!canDrawPdf()) throw new Error('此线程无法绘制PDF页面');
  // Before pdf.js sees a byte: what it would inflate or draw is bounded.
  checkPdfBytes(blob ? blobSource(blob) : new Uint8Array(data));
  const pdfjs = await loadPdfJs();
  const loadingTask = pdfjs.getDocument(pdfDocumentParams(blob ? undefined : new Uint8Array(data), {
    ...(blob ? rangeLoading(pdfjs, blob) : {}),
    ownerDocument: workerDocument,
    FilterFactory: NoFilters,
    BinaryDataFactory: WorkerBinaryData,
    useWorkerFetch: false,
    isOffscreenCanvasSupported: true,
  }));
  try {
    const pdf = await loadingTask.promise;
    const embeddedXml = pageNumbers ? [] : await embeddedXmlFiles(pdf);
    const drawn = pagesToDraw(pdf.numPages);
    const numbers = Array.isArray(pageNumbers)
      ? pageNumbers.filter((number) => number <= drawn.count)
      : Array.from({ length: pageLimit > 0 ? Math.min(pageLimit, drawn.count) : drawn.count }, (_, i) => i + 1);
    const pages = [];
    let scan = null;
    let firstPageText = null;
    let turn = 0;
    for (const number of numbers) {
      const page = await pdf.getPage(number);
      const reading = number === 1 && !pageNumbers;
      try {
        const base = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: boundedScale(base.width, base.height, scale) });
        const { width, height } = pageCanvasSize(viewport);
        pages.push(await withPageDrawn(pdfjs, page, viewport, width, height, async (pixels, canvas) => {
          if (reading) {
            if (Array.isArray(regions)) scan = await scanDrawnPage(pixels, width, height, { decodeQr, regions });
            firstPageText = await pageTextOf(page, '', TEXT_LIMITS.items);
            if (scan && scan.turn) {
              // Only a scan is turned upright: a page of text stands as its
              // file has it, whichever way its code was printed.
              if (isPictureOnly(firstPageText)) turn = scan.turn;
              scan = { text: scan.text };
            }
            if (turn) return uprightPngOf(canvas, turn);
          }
          // A later page is only shown: the engine writes its PNG from the
          // surface, and no copy of its pixels is made here (fifty of them
          // would wait for the collector).
          return pixels ? pngOf(canvas, pixels) : canvas.convertToBlob({ type: 'image/png' });
        }, { readBack: reading || number <= PIXELS_READ_PAGES }));
        if (reading && scan && scan.error && qrScale > scale) scan = await scanTopAtScale(pdfjs, page, qrScale, regions, decodeQr);
      } finally {
        page.cleanup();
      }
    }
    return { pages, scan, firstPageText, embeddedXml, turn, note: pageNumbers ? '' : drawn.note, pageCount: drawn.count };
  } finally {
    await loadingTask.destroy();
  }
}
