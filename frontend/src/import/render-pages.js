// Turning invoice files into page bitmaps (PNG object URLs owned by the entry).
import { canvasToPngBlob, decodeImageFile, errorText } from '../utils.js';
import { embeddedXmlFiles, pageCanvasSize, pageRenderParams, pageTextOf, pdfDocumentParams } from './pdf-pages.js';
import { workersDrawPdfLikePage } from './pdf-drawing-check.js';
import { warmUpInvoicePdf } from './pdf-warm-up.js';
import { TEXT_LIMITS } from '../recognition/text-fields/lines.js';
import { NOT_PDF, PDF_LIMITS, boundedScale, checkPdfBytes, hasPdfHeader, pagesToDraw } from './pdf-bounds.js';
import { IMAGE_FILE_TIMEOUT_MS, fileTimeoutMs, renderWithinTime } from './time-bound.js';

// Pages of one document drawn on the page's thread and waiting for their PNG:
// a long PDF must not queue a full-size canvas for each of its pages.
export const PAGES_IN_FLIGHT = 2;
// Pages of one PDF an image worker draws in one task (see restOfPdfPages).
export const PAGES_PER_WORKER_TURN = 10;

// The most one PDF may take in an image worker, its pages up to the limit
// all drawn: an invoice takes well under a second, a scan of 200 MB about
// half a minute here (a second per megabyte more is given to a large file).
export const PDF_FILE_TIMEOUT_MS = 60000;
const pdfTimeoutMs = (file) => PDF_FILE_TIMEOUT_MS + Math.round(file.size / (1024 * 1024)) * 1000;

// One worker for every document of the page's life: starting a worker costs
// more than rendering a typical one-page invoice.
let sharedWorker = null;
// Documents open on it; the worker is only let go of when none is.
let documentsOpen = 0;
let releaseWhenIdle = false;

function pdfWorker(pdfjs) {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new pdfjs.PDFWorker();
  return sharedWorker;
}

// Runs `use(worker)` on the shared pdf.js worker, counted as a document open
// on it. `abandon()`, handed to `use`, lets go of a worker that a runaway
// decoding holds, whatever else it serves (the next user starts a new one).
export async function onSharedPdfWorker(pdfjs, use) {
  documentsOpen += 1;
  const worker = pdfWorker(pdfjs);
  const abandon = () => {
    if (sharedWorker === worker) sharedWorker = null;
    worker.destroy();
  };
  try {
    return await use(worker, abandon);
  } finally {
    documentsOpen -= 1;
    if (releaseWhenIdle) releasePdfWorker();
  }
}

// Lets go of the shared PDF worker whatever it is busy with; the next
// document starts another.
function abandonPdfWorker() {
  const worker = sharedWorker;
  sharedWorker = null;
  if (worker && !worker.destroyed) worker.destroy();
}

// Ends the PDF worker (its fonts, character maps and parsed documents go with
// it) once no document is open on it; the next import starts a new one.
export function releasePdfWorker() {
  if (documentsOpen > 0) {
    releaseWhenIdle = true;
    return;
  }
  releaseWhenIdle = false;
  if (sharedWorker && !sharedWorker.destroyed) sharedWorker.destroy();
  sharedWorker = null;
}

// The document that invoices drawn on the page's thread belong to. pdf.js
// (and the OFD drawing) add each document's fonts to a document's font set,
// and every font added to the page's own set makes the engine lay the whole
// page out again: with a queue of 500 rows, about a quarter of a second per
// font. A hidden frame's empty document takes them instead; canvases made in
// it draw with them.
let ownDrawingDocument = null;

export function drawingDocument() {
  if (ownDrawingDocument && ownDrawingDocument.defaultView) return ownDrawingDocument;
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = 'position: fixed; left: 0; top: 0; width: 0; height: 0; border: 0; visibility: hidden;';
  document.body.appendChild(frame);
  ownDrawingDocument = frame.contentDocument;
  return ownDrawingDocument;
}

export function create2dCanvas(width, height, ownerDocument = document) {
  const canvas = ownerDocument.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('无法创建Canvas上下文');
  return { canvas, context };
}

export function releaseCanvas(canvas) {
  // Chromium keeps the backing store until the canvas is collected; a zero
  // size gives it back at once, which matters for 1785 × 2525 pages in a loop.
  canvas.width = 0;
  canvas.height = 0;
}

function pageRecord(blob) {
  return { src: URL.createObjectURL(blob), ownsSrc: true, blob };
}

// On the page's thread: the PNG written here and, when asked, the QR search
// run on the canvas itself (the pixels the PNG holds).
async function finishHere(canvas, scan, scanCanvas) {
  const outcome = scan && scanCanvas ? scanCanvas(canvas) : null;
  return { page: pageRecord(await canvasToPngBlob(canvas)), scan: outcome };
}

// A rendered page on its way to a record ({ page, scan }). With image workers
// the pixels are read here and the PNG written (and the QR searched) there,
// so the page's thread goes on to the next page or file meanwhile. The canvas
// is kept until then, for the page's own route when a worker cannot take it
// (a pixel that is not fully opaque, or no worker left).
export function finishPage(canvas, scan, { workers, scanRegions, scanCanvas }) {
  let handed = null;
  if (workers && workers.available) {
    try {
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      handed = workers.run(
        { kind: 'page', pixels, width: canvas.width, height: canvas.height, regions: scan ? scanRegions : null },
        [pixels.buffer],
      );
    } catch (error) {
      console.warn(`[图像处理线程] ${errorText(error)}`);
    }
  }
  const finished = handed
    ? handed.then(
      (result) => (result && result.blob ? { page: pageRecord(result.blob), scan: scan ? result.scan : null } : finishHere(canvas, scan, scanCanvas)),
      (error) => {
        console.warn(`[图像处理线程] ${errorText(error)}`);
        return finishHere(canvas, scan, scanCanvas);
      },
    )
    : finishHere(canvas, scan, scanCanvas);
  return finished.finally(() => releaseCanvas(canvas));
}

// Waits for every page handed on; all of them, or none: a failure releases
// the pages that were made and fails with the first failure.
export async function collectPages(finishing, revokePageSources) {
  const settled = await Promise.allSettled(finishing);
  const made = settled.filter((s) => s.status === 'fulfilled').map((s) => s.value.page);
  const failed = settled.find((s) => s.status === 'rejected');
  if (failed) {
    revokePageSources(made);
    throw failed.reason;
  }
  return { pages: made, scan: settled.length ? settled[0].value.scan : null, firstPageText: null, embeddedXml: [] };
}

// What the text adds to a page's rendering: the wait for it once the page is
// drawn. Left as one performance measure (the latest only, so nothing piles
// up) for benchmarks that observe them.
export const FIRST_PAGE_TEXT_MEASURE = '票面文字等待';

// Starts reading the text before the page is drawn, so the pdf.js worker
// extracts it while this thread paints; the function it gives waits for the
// result (never fails: null when there is no text).
export function startFirstPageText(page, fileName) {
  const reading = pageTextOf(page, fileName, TEXT_LIMITS.items);
  return async () => {
    const waitStarted = performance.now();
    try {
      return await reading;
    } finally {
      performance.clearMeasures(FIRST_PAGE_TEXT_MEASURE);
      performance.measure(FIRST_PAGE_TEXT_MEASURE, { start: waitStarted, end: performance.now() });
    }
  };
}

// Draws page 1 of a PDF (bytes) on the page's thread: { width, height, data }.
// The drawing check compares the workers' drawing with it.
async function drawFirstPageHere(pdfjs, data, scale) {
  documentsOpen += 1;
  const ownerDocument = drawingDocument();
  const loadingTask = pdfjs.getDocument(pdfDocumentParams(data, { worker: pdfWorker(pdfjs), ownerDocument }));
  try {
    const page = await (await loadingTask.promise).getPage(1);
    const viewport = page.getViewport({ scale });
    const { width, height } = pageCanvasSize(viewport);
    const { canvas, context } = create2dCanvas(width, height, ownerDocument);
    try {
      await page.render(pageRenderParams(pdfjs, context, canvas, viewport)).promise;
      return { width, height, data: context.getImageData(0, 0, width, height).data };
    } finally {
      releaseCanvas(canvas);
    }
  } finally {
    await loadingTask.destroy();
    documentsOpen -= 1;
    if (releaseWhenIdle) releasePdfWorker();
  }
}

// Every page drawn on the page's thread and handed on (finishPage), at most
// PAGES_IN_FLIGHT of them waiting at a time. Resolves, once the last page is
// drawn, with { done }, which settles with { pages, scan, firstPageText,
// embeddedXml } when their PNGs are written.
async function renderPdfPagesHere(file, { pdfjs, scale, revokePageSources, workers, scanRegions, scanCanvas }) {
  const data = new Uint8Array(await file.arrayBuffer());
  checkPdfBytes(data);
  documentsOpen += 1;
  const ownerDocument = drawingDocument();
  const loadingTask = pdfjs.getDocument(pdfDocumentParams(data, { worker: pdfWorker(pdfjs), ownerDocument }));
  const finishing = [];
  let firstPageText = null;
  let embeddedXml = [];
  let note = '';
  try {
    const pdf = await loadingTask.promise;
    embeddedXml = await embeddedXmlFiles(pdf, file.name);
    const drawn = pagesToDraw(pdf.numPages);
    note = drawn.note;
    for (let number = 1; number <= drawn.count; number += 1) {
      if (finishing.length >= PAGES_IN_FLIGHT) await finishing[finishing.length - PAGES_IN_FLIGHT].catch(() => {});
      const page = await pdf.getPage(number);
      const base = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: boundedScale(base.width, base.height, scale) });
      const { width, height } = pageCanvasSize(viewport);
      const { canvas, context } = create2dCanvas(width, height, ownerDocument);
      const firstText = number === 1 ? startFirstPageText(page, file.name) : null;
      try {
        await page.render(pageRenderParams(pdfjs, context, canvas, viewport)).promise;
        if (firstText) firstPageText = await firstText();
      } catch (error) {
        releaseCanvas(canvas);
        throw error;
      } finally {
        page.cleanup();
      }
      finishing.push(finishPage(canvas, number === 1, { workers, scanRegions, scanCanvas }));
    }
  } catch (error) {
    // Pages already handed on are released when they are done.
    collectPages(finishing, revokePageSources).then((done) => revokePageSources(done.pages), () => {});
    throw error;
  } finally {
    await loadingTask.destroy();
    documentsOpen -= 1;
    if (releaseWhenIdle) releasePdfWorker();
  }
  return { done: collectPages(finishing, revokePageSources).then((done) => ({ ...done, firstPageText, embeddedXml, note })) };
}

// A PDF larger than this goes to a worker as its Blob, which pdf.js there
// reads by ranges: its bytes are never copied whole into the page's process.
export const RANGE_LOADED_PDF_BYTES = 16 * 1024 * 1024;

// What a worker's PDF task carries of the file: its bytes (transferred), or
// for a large file the Blob itself.
async function pdfBytesForWorker(file) {
  if (file.size > RANGE_LOADED_PDF_BYTES) return { task: { blob: file }, transfer: [] };
  const data = await file.arrayBuffer();
  return { task: { data }, transfer: [data] };
}

// Every page drawn in an image worker (pdf-worker-pages.js): the page's
// thread only reads the file and takes the PNGs. Settles like `done` above.
// Pages drawn below `qrScale` can be drawn again at it (`fullSize`), for an
// output that needs the page's pixels rather than the page itself.
async function renderPdfPagesInWorker(file, options) {
  const { workers, scale, qrScale = scale, scanRegions } = options;
  const bytes = await pdfBytesForWorker(file);
  let drawn;
  try {
    // In turns only where others wait for the workers (`later` names them).
    const pageLimit = options.later ? PAGES_PER_WORKER_TURN : 0;
    drawn = await workers.run({ kind: 'pdf', ...bytes.task, scale, qrScale, regions: scanRegions, pageLimit },
      bytes.transfer, { timeoutMs: pdfTimeoutMs(file) });
    if (pageLimit) drawn.pages = [...drawn.pages, ...(await restOfPdfPages(file, drawn.pageCount, options))];
  } catch (error) {
    // A document pdf.js cannot read fails with its own message, as on the
    // page's thread; a worker that died leaves the document to this thread.
    if (workers.available) throw error;
    console.warn(`[图像处理线程] ${errorText(error)}`);
    return (await renderPdfPagesHere(file, { ...options, scale: qrScale, workers: null })).done;
  }
  const pages = drawn.pages.map((blob, index) => {
    const record = pageRecord(blob);
    if (qrScale > scale) record.fullSize = () => drawFullSizePage(file, index + 1, { ...options, scale: qrScale });
    // A scanned page 1 found turned was drawn upright; the outputs, which
    // take the PDF's own page, turn it likewise.
    if (index === 0 && drawn.turn) record.turn = drawn.turn;
    return record;
  });
  return {
    pages,
    scan: Array.isArray(scanRegions) ? drawn.scan : null,
    firstPageText: drawn.firstPageText,
    embeddedXml: drawn.embeddedXml || [],
    note: drawn.note || '',
  };
}

// The pages after the first turn's, PAGES_PER_WORKER_TURN at a time, each
// turn a task of its own (with its own time bound), once `later` (the rest of
// the batch) is done: a slow document lets the files behind it have the
// workers first, so their rows do not wait for it.
async function restOfPdfPages(file, pageCount, { workers, scale, later }) {
  const pages = [];
  if (pageCount > PAGES_PER_WORKER_TURN && later) await later();
  for (let first = PAGES_PER_WORKER_TURN + 1; first <= pageCount; first += PAGES_PER_WORKER_TURN) {
    const pageNumbers = Array.from({ length: Math.min(PAGES_PER_WORKER_TURN, pageCount - first + 1) }, (_, i) => first + i);
    const bytes = await pdfBytesForWorker(file);
    const turn = await workers.run({ kind: 'pdf', ...bytes.task, scale, regions: null, pageNumbers }, bytes.transfer, { timeoutMs: pdfTimeoutMs(file) });
    pages.push(...turn.pages);
  }
  return pages;
}

// Page `number` of a PDF as a PNG blob at `scale`, drawn in an image worker
// or, without one, on the page's thread.
async function drawFullSizePage(file, number, { pdfjs, scale, workers }) {
  if (workers && workers.available) {
    try {
      const bytes = await pdfBytesForWorker(file);
      return (await workers.run({ kind: 'pdf', ...bytes.task, scale, regions: null, pageNumbers: [number] }, bytes.transfer)).pages[0];
    } catch (error) {
      if (workers.available) throw error;
      console.warn(`[图像处理线程] ${errorText(error)}`);
    }
  }
  const drawn = await (await renderPdfPagesHere(file, { pdfjs, scale, workers: null, revokePageSources: () => {} })).done;
  for (const page of drawn.pages) URL.revokeObjectURL(page.src);
  return drawn.pages[number - 1].blob;
}

// Renders every page of a PDF: in an image worker at `scale` where workers
// draw PDFs as this page does (checked once, pdf-drawing-check.js), otherwise
// on the page's thread at `qrScale` (default: `scale`), where the QR code is
// searched on the page image itself. Resolves with { done }, which settles
// with { pages, scan, firstPageText } once every PNG is written: the next
// file can be started meanwhile. file: a File/Blob; pdfjs: the pdf.js module;
// revokePageSources releases pages when a later one fails; workers: the image
// workers (optional); scanRegions and scanCanvas: the QR search of the first
// page (where it is drawn); qrScale: the scale the first page's QR code is
// searched at where the page image does not show it (at least `scale`).
export async function renderPdfPages(file, options) {
  const { pdfjs, workers, scale, qrScale = scale } = options;
  // A file that is no PDF at all (zeros under a PDF's name) fails here, on
  // its first kilobyte, before it is read whole.
  if (!hasPdfHeader(new Uint8Array(await file.slice(0, PDF_LIMITS.headerWindow).arrayBuffer()))) throw new Error(NOT_PDF);
  if (workers && workers.available) {
    const drawHere = (data, probeScale) => drawFirstPageHere(pdfjs, data, probeScale);
    if (await workersDrawPdfLikePage(workers, drawHere)) return { done: renderPdfPagesInWorker(file, options) };
  }
  // The workers' tasks have their own bound; here the parser that a
  // runaway file holds is let go of, so the next file gets another.
  return renderWithinTime(
    () => renderPdfPagesHere(file, { ...options, scale: qrScale }),
    pdfTimeoutMs(file),
    options.revokePageSources,
    abandonPdfWorker,
  );
}

// Readies the PDF route before a file asks for it: starting a worker,
// compiling pdf.js in it and running its drawing and the QR search once
// take longer than drawing a one-page invoice in a worker that has, and the
// first import would otherwise wait for all of it. The first time per pool,
// the drawing check comes first. One worker only (the rest follow as a batch
// needs them, so an idle list holds one worker's heap). Never fails: a worker
// that cannot is the next import's concern. options: as renderPdfPages's
// (pdfjs, workers, scale, qrScale, scanRegions).
export async function preparePdfRoute({ pdfjs, workers, scale, qrScale = scale, scanRegions }) {
  if (!workers || !workers.available) return;
  const drawHere = (data, probeScale) => drawFirstPageHere(pdfjs, data, probeScale);
  if (!(await workersDrawPdfLikePage(workers, drawHere)) || !workers.available) return;
  // The workers draw the PDFs from now on: the page's own PDF worker, which
  // drew the check's page, goes with its heap (an OFD's JBIG2 image starts
  // another when one comes).
  releasePdfWorker();
  const data = warmUpInvoicePdf().buffer;
  try {
    // Marked, for whoever watches the workers' tasks; drawn like any.
    await workers.run({ kind: 'pdf', data, scale, qrScale, regions: scanRegions, warmUp: true }, [data]);
  } catch (error) {
    console.warn(`[图像处理线程] ${errorText(error)}`);
  }
}

// An 8-bit RGB PNG, not interlaced and without a transparent colour: the
// kind of file the page would write for it itself. Only the chunks before
// the image data are read.
export async function isPlainRgbPng(file) {
  const isPng = String(file.type).toLowerCase() === 'image/png' || String(file.name).toLowerCase().endsWith('.png');
  if (!isPng) return false;
  const head = new Uint8Array(await file.slice(0, 64 * 1024).arrayBuffer());
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (head.length < 33 || signature.some((byte, i) => head[i] !== byte)) return false;
  const view = new DataView(head.buffer);
  const type = (at) => String.fromCharCode(head[at], head[at + 1], head[at + 2], head[at + 3]);
  if (type(12) !== 'IHDR' || head[24] !== 8 || head[25] !== 2 || head[28] !== 0) return false;
  for (let at = 8; at + 8 <= head.length; at += 12 + view.getUint32(at)) {
    const name = type(at + 4);
    if (name === 'tRNS') return false;
    if (name === 'IDAT') return true;
  }
  return false;
}

export function isJpegFile(file) {
  const type = String(file.type).toLowerCase();
  const name = String(file.name).toLowerCase();
  return type === 'image/jpeg' || (!type.startsWith('image/') && (name.endsWith('.jpg') || name.endsWith('.jpeg')));
}

// The page image of an image file made in an image worker (image-page.js):
// decoded, its QR code searched anywhere and any way up, and written upright,
// all off the page's thread. A JPEG, or a plain PNG, that needs neither
// turning nor scaling is its own page image. Photos are not enlarged for the
// screen's pixel ratio: that adds pixels, not detail. Null where the worker
// is gone (the page then draws the image itself).
async function imagePageInWorker(file, { maxEdge, workers, scanRegions, keepable }) {
  const jpeg = isJpegFile(file);
  let result;
  try {
    // A decoder that runs away takes its worker with it at the bound.
    result = await workers.run({ kind: 'image', blob: file, maxEdge, regions: scanRegions, keepable, asJpeg: jpeg }, [],
      { timeoutMs: fileTimeoutMs(IMAGE_FILE_TIMEOUT_MS, file.size) });
  } catch (error) {
    if (workers.available) throw error;
    console.warn(`[图像处理线程] ${errorText(error)}`);
    return null;
  }
  // A kept file is the page image itself, not a copy of it: the sheet plan
  // knows it by that.
  const page = pageRecord(result.kept ? file : result.blob);
  page.turn = result.turn;
  page.width = result.width;
  page.height = result.height;
  return { pages: [page], scan: result.scan, firstPageText: null, embeddedXml: [] };
}

// The image drawn on the page's thread, scaled to fit `maxEdge` and the
// screen's pixel ratio: where there are no image workers.
async function drawImageHere(file, { maxEdge, devicePixelRatio, workers, scanRegions, scanCanvas }) {
  const ratio = Math.min(2, Math.max(1, Number(devicePixelRatio) || 1));
  const image = await decodeImageFile(file);
  const naturalWidth = image.naturalWidth;
  const naturalHeight = image.naturalHeight;
  const fit = Math.min(1, maxEdge / Math.max(naturalWidth, naturalHeight));
  const width = Math.max(1, Math.round(naturalWidth * fit * ratio));
  const height = Math.max(1, Math.round(naturalHeight * fit * ratio));
  const { canvas, context } = create2dCanvas(width, height);
  try {
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(image, 0, 0, width, height);
  } catch (error) {
    releaseCanvas(canvas);
    throw error;
  }
  return collectPages([finishPage(canvas, true, { workers, scanRegions, scanCanvas })], () => {});
}

// The same for an image file: one page, made in an image worker where there
// are workers (the page's thread goes on to the next file meanwhile).
export async function renderImagePage(file, options) {
  const { workers } = options;
  if (workers && workers.available) {
    const keepable = isJpegFile(file) || (await isPlainRgbPng(file));
    const done = imagePageInWorker(file, { ...options, keepable }).then((made) => made || drawImageHere(file, options));
    return { done };
  }
  return { done: drawImageHere(file, options) };
}
