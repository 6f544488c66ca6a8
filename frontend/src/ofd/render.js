// OFD invoices as page images: every page drawn on a canvas at the PDF
// pages' resolution and handed to the same finishing path (PNG, QR search of
// the first page), with the invoice data the package carries.
import { collectPages, create2dCanvas, drawingDocument, finishPage, releaseCanvas } from '../import/render-pages.js';
import { readOfd } from './document.js';
import { drawPage, loadAssets } from './draw.js';
import { invoiceDataOf } from './invoice-data.js';

const MM_PER_INCH = 25.4;
const POINTS_PER_INCH = 72;

// Pixels of a page side of `mm` millimetres at `scale` pixels per point,
// cut to whole pixels as a PDF viewport's canvas is.
export function pagePixels(mm, scale) {
  return Math.max(1, Math.floor((mm * POINTS_PER_INCH * scale) / MM_PER_INCH));
}

// Same contract as renderPdfPages: resolves once the pages are drawn with
// { done }, which settles with { pages, scan, invoiceData } when their PNGs
// are written. invoiceData: see invoiceDataOf (null without data).
export async function renderOfdPages(file, { scale, revokePageSources, workers, scanRegions, scanCanvas, DOMParser }) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const doc = readOfd(bytes, { DOMParser });
  const invoiceData = invoiceDataOf(doc);
  // Complete invoice data makes the QR search of the first page unneeded;
  // without a type code in it, the QR code still supplies the type.
  const scanFirstPage = !(invoiceData && !invoiceData.error && invoiceData.invoiceType);
  const ownerDocument = drawingDocument();
  const assets = await loadAssets(doc, { fontSet: ownerDocument.fonts });
  const finishing = [];
  try {
    for (const page of doc.pages) {
      const width = pagePixels(page.box.w, scale);
      const height = pagePixels(page.box.h, scale);
      const { canvas, context } = create2dCanvas(width, height, ownerDocument);
      try {
        drawPage(context, page, assets, width / page.box.w);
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
  return { done: collectPages(finishing, revokePageSources).then((done) => ({ ...done, invoiceData })) };
}
