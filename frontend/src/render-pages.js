// Turning invoice files into page bitmaps (PNG object URLs owned by the entry).
import { canvasToPngBlob, decodeImageFile, errorText } from './utils.js';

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

// The rendered canvas as a page record. With image workers the pixels are
// read here and compressed there, so the page's thread can go on (QR search
// of the same canvas) meanwhile; the PNG is the same either way.
async function encodePage(canvas, workers) {
  if (workers && workers.available) {
    try {
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const blob = await workers.run({ kind: 'pixels', pixels, width: canvas.width, height: canvas.height }, [pixels.buffer]);
      if (blob) return pageRecord(blob);
    } catch (error) {
      console.warn(`[图像处理线程] ${errorText(error)}`);
    }
  }
  return pageRecord(await canvasToPngBlob(canvas));
}

function pageRecord(blob) {
  return { src: URL.createObjectURL(blob), ownsSrc: true, blob };
}

// Encodes the canvas and, meanwhile, lets `inspect` look at it (the first
// page's QR search); the canvas stays valid until both are done.
async function finishPage(canvas, index, { workers, inspect }) {
  const encoding = encodePage(canvas, workers);
  const inspected = inspect ? inspect(canvas, index) : null;
  const [page] = await Promise.all([encoding, inspected]);
  return page;
}

// file: a File/Blob; pdfjs: the pdf.js module; revokePageSources: releases
// the pages made so far when a later page fails; workers: the image workers
// (optional); inspect(canvas, index): optional look at each rendered page.
export async function renderPdfPages(file, { pdfjs, scale, revokePageSources, workers, inspect }) {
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
        pages.push(await finishPage(canvas, number - 1, { workers, inspect }));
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

export async function renderImagePage(file, { maxEdge, devicePixelRatio, workers, inspect }) {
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
    return await finishPage(canvas, 0, { workers, inspect });
  } finally {
    releaseCanvas(canvas);
  }
}
