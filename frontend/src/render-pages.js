// Turning invoice files into page bitmaps (PNG object URLs owned by the entry).
import { canvasToPngUrl, decodeImageFile } from './utils.js';

export const PDF_CMAP_URL = '/pdfjs/cmaps/';
export const PDF_STANDARD_FONT_URL = '/pdfjs/standard_fonts/';

// One worker for every document of the page's life: starting a worker costs
// more than rendering a typical one-page invoice.
let sharedWorker = null;

function pdfWorker(pdfjs) {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new pdfjs.PDFWorker();
  return sharedWorker;
}

function create2dCanvas(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('无法创建Canvas上下文');
  return { canvas, context };
}

function releaseCanvas(canvas) {
  // Chromium keeps the backing store until the canvas is collected; a zero
  // size gives it back at once, which matters for 1785 × 2525 pages in a loop.
  canvas.width = 0;
  canvas.height = 0;
}

// file: a File/Blob; pdfjs: the pdf.js module; revokePageSources: releases
// the pages made so far when a later page fails.
export async function renderPdfPages(file, { pdfjs, scale, revokePageSources }) {
  const data = new Uint8Array(await file.arrayBuffer());
  const loadingTask = pdfjs.getDocument({
    data,
    worker: pdfWorker(pdfjs),
    cMapUrl: PDF_CMAP_URL,
    cMapPacked: true,
    standardFontDataUrl: PDF_STANDARD_FONT_URL,
    useSystemFonts: true,
    disableFontFace: false,
  });
  const pages = [];
  try {
    const pdf = await loadingTask.promise;
    for (let number = 1; number <= pdf.numPages; number += 1) {
      const page = await pdf.getPage(number);
      const viewport = page.getViewport({ scale });
      const { canvas, context } = create2dCanvas(viewport.width, viewport.height);
      try {
        // Invoices carry their red seals as signature widgets, and some draw
        // the seal only there. ENABLE paints every viewable annotation's
        // appearance into the bitmap; ENABLE_FORMS would hand text and choice
        // fields to an HTML form layer that this page never builds, so their
        // printed values would be missing from the sheet.
        await page.render({
          canvasContext: context,
          canvas,
          viewport,
          annotationMode: pdfjs.AnnotationMode.ENABLE,
        }).promise;
        pages.push({ src: await canvasToPngUrl(canvas), ownsSrc: true });
      } finally {
        releaseCanvas(canvas);
        page.cleanup();
      }
    }
    return pages;
  } catch (error) {
    revokePageSources(pages);
    throw error;
  } finally {
    await loadingTask.destroy();
  }
}

export async function renderImagePage(file, { maxEdge, devicePixelRatio }) {
  const image = await decodeImageFile(file);
  const ratio = Math.min(2, Math.max(1, Number(devicePixelRatio) || 1));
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
    return { src: await canvasToPngUrl(canvas), ownsSrc: true };
  } finally {
    releaseCanvas(canvas);
  }
}
