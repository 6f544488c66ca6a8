// OFD invoices as page images: every page drawn on a canvas at the PDF
// pages' resolution and handed to the same finishing path (PNG, QR search of
// the first page), with the invoice data the package carries.
import {
  PAGES_IN_FLIGHT, collectPages, create2dCanvas, drawingDocument, finishPage, onSharedPdfWorker, releaseCanvas,
} from '../import/render-pages.js';
import { decodeJbig2 } from './jbig2.js';
import { readOfd } from './document.js';
import { drawPage, loadAssets } from './draw.js';
import { invoiceDataOf } from './invoice-data.js';
import { OFD_LIMITS, megabytes } from './limits.js';
import { OfdError } from './package.js';
import { attachedXmlFiles } from './attachments.js';
import { createDrawingCheck } from './drawing-check.js';
import { TEXT_LIMITS } from '../recognition/text-fields/lines.js';

const MM_PER_INCH = 25.4;
const POINTS_PER_INCH = 72;
// The engines refuse canvases with a side much beyond this.
const MAX_CANVAS_SIDE = 16384;

// Pixels of a page side of `mm` millimetres at `scale` pixels per point,
// cut to whole pixels as a PDF viewport's canvas is.
export function pagePixels(mm, scale) {
  return Math.max(1, Math.floor((mm * POINTS_PER_INCH * scale) / MM_PER_INCH));
}

// The canvas a page of `box` (mm) is drawn on: at `scale` pixels per point
// where that stays within `limits.pagePixels` and the longest side a canvas
// may have, else at the largest scale that does. { width, height }.
export function pageCanvasSize(box, scale, limits = OFD_LIMITS) {
  let width = pagePixels(box.w, scale);
  let height = pagePixels(box.h, scale);
  const fit = Math.min(1, Math.sqrt(limits.pagePixels / (width * height)), MAX_CANVAS_SIDE / Math.max(width, height));
  if (fit < 1) {
    width = pagePixels(box.w, scale * fit);
    height = pagePixels(box.h, scale * fit);
  }
  return { width, height };
}

// The first page's drawn text in the shape of a PDF page's text layer
// (pdf-pages.js pageTextOf): items in PDF user space (points, y up) on a
// page of the OFD page's size. Turned text is left in its own matrix.
export function firstPageTextOf(items, page) {
  const height = (page.box.h * POINTS_PER_INCH) / MM_PER_INCH;
  const width = (page.box.w * POINTS_PER_INCH) / MM_PER_INCH;
  return {
    items: items.map((item) => ({
      str: item.str,
      transform: item.turned ? [0, item.size, -item.size, 0, item.x, height - item.y] : [item.size, 0, 0, item.size, item.x, height - item.y],
      width: item.width,
      height: item.size,
    })),
    width,
    height,
  };
}

// The JBIG2 decoder of a page that has pdf.js: its decoder, on its worker.
export function jbig2DecoderOf(pdfjs) {
  if (!pdfjs) return null;
  return (bytes) => onSharedPdfWorker(pdfjs, (worker, abandon) => decodeJbig2(bytes, { pdfjs, worker, onTimeout: abandon }));
}

// Same contract as renderPdfPages: resolves once the pages are drawn with
// { done }, which settles with { pages, scan, invoiceData, embeddedXml,
// drawingProblems, firstPageText } when their PNGs are written. invoiceData: see
// invoiceDataOf (null without data); embeddedXml: see attachedXmlFiles;
// drawingProblems: the drawing check's findings (drawing-check.js);
// firstPageText: see firstPageTextOf. `pdfjs` (the module) decodes JBIG2
// images.
export async function renderOfdPages(file, { scale, revokePageSources, workers, scanRegions, scanCanvas, DOMParser, pdfjs }) {
  if (file.size > OFD_LIMITS.fileBytes) throw new OfdError(`OFD文件过大: ${megabytes(file.size)}（上限${megabytes(OFD_LIMITS.fileBytes)}）`);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const doc = readOfd(bytes, { DOMParser });
  const invoiceData = invoiceDataOf(doc);
  const embeddedXml = attachedXmlFiles(doc);
  // The QR code of the first page is read beside the data: it supplies a
  // type code the data lacks, and the two are checked against each other.
  // Only data that holds the QR payload itself (a GraphCode) makes it moot.
  const scanFirstPage = !(invoiceData && !invoiceData.error && invoiceData.amountFromQr);
  const ownerDocument = drawingDocument();
  const assets = await loadAssets(doc, { fontSet: ownerDocument.fonts, jbig2: jbig2DecoderOf(pdfjs) });
  const finishing = [];
  const drawingProblems = [];
  // The first page's text, for the text-field reader (as a PDF's text layer).
  const textItems = [];
  // One item past the reader's bound is kept, so that it refuses the page
  // by its own count.
  const textSink = (items) => {
    for (const item of items) if (textItems.length <= TEXT_LIMITS.items) textItems.push(item);
  };
  try {
    for (const page of doc.pages) {
      // As for PDF pages: no more than PAGES_IN_FLIGHT canvases wait for
      // their PNG at a time, however many pages the file has.
      if (finishing.length >= PAGES_IN_FLIGHT) await finishing[finishing.length - PAGES_IN_FLIGHT].catch(() => {});
      const { width, height } = pageCanvasSize(page.box, scale);
      const { canvas, context } = create2dCanvas(width, height, ownerDocument);
      try {
        const check = createDrawingCheck({ pageNumber: page.index + 1, width, height, pixelsPerMm: width / page.box.w });
        drawPage(context, page, assets, width / page.box.w, check, page.index === 0 ? textSink : null);
        drawingProblems.push(...check.finish(context));
      } catch (error) {
        releaseCanvas(canvas);
        throw error;
      }
      finishing.push(finishPage(canvas, scanFirstPage && page.index === 0, { workers, scanRegions, scanCanvas }));
    }
  } catch (error) {
    collectPages(finishing, revokePageSources).then((done) => revokePageSources(done.pages), () => {});
    throw error;
  } finally {
    assets.dispose();
  }
  // What the drawing check found, per file: the file still imports.
  if (drawingProblems.length) console.warn('[OFD绘制检查]', `${file.name}: ${drawingProblems.join('；')}`);
  const firstPageText = firstPageTextOf(textItems, doc.pages[0]);
  return {
    done: collectPages(finishing, revokePageSources).then((done) => ({ ...done, invoiceData, embeddedXml, drawingProblems, firstPageText })),
  };
}
