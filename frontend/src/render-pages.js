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

export function create2dCanvas(width, height) {
  const canvas = document.createElement('canvas');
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
  return { pages: made, scan: settled.length ? settled[0].value.scan : null };
}

// First-page text layer, for the text-field reader (src/text-fields). Kept
// apart from the drawing so it can move wherever the rendering goes: all it
// needs is the loaded page. The items keep only what the reader uses; the
// viewport is the page's at scale 1, whose transform turns PDF user space
// into top-down points. A page whose text cannot be read gives null (the QR
// code still works); the failure is logged.
async function readFirstPageText(page, fileName) {
  try {
    const viewport = page.getViewport({ scale: 1 });
    const content = await page.getTextContent();
    const items = content.items
      .filter((item) => typeof item.str === 'string')
      .map(({ str, transform, width, height }) => ({ str, transform, width, height }));
    return { items, width: viewport.width, height: viewport.height, transform: viewport.transform };
  } catch (error) {
    console.warn(`[票面文字读取失败] ${fileName}`, errorText(error));
    return null;
  }
}

// What the text adds to a page's rendering: the wait for it once the page is
// drawn. Left as one performance measure (the latest only, so nothing piles
// up) for benchmarks that observe them.
export const FIRST_PAGE_TEXT_MEASURE = '票面文字等待';

// Starts reading the text before the page is drawn, so the pdf.js worker
// extracts it while this thread paints; the function it gives waits for the
// result (never fails: null when there is no text).
export function startFirstPageText(page, fileName) {
  const reading = readFirstPageText(page, fileName);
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

// Renders every page of a PDF on the page's thread and hands each on
// (finishPage). Resolves, once the last page is drawn, with { done }, which
// settles with { pages, scan } when their PNGs are written: the next file can
// be rendered meanwhile. file: a File/Blob; pdfjs: the pdf.js module;
// revokePageSources releases pages when a later one fails; workers: the image
// workers (optional); scanRegions and scanCanvas: the QR search of the first
// page (in a worker, or on the canvas). Also resolves with firstPageText, the
// text layer of page 1 ({ items, width, height, transform }, or null).
export async function renderPdfPages(file, { pdfjs, scale, revokePageSources, workers, scanRegions, scanCanvas }) {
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
  const finishing = [];
  let firstPageText = null;
  try {
    const pdf = await loadingTask.promise;
    for (let number = 1; number <= pdf.numPages; number += 1) {
      const page = await pdf.getPage(number);
      const viewport = page.getViewport({ scale });
      const { canvas, context } = create2dCanvas(viewport.width, viewport.height);
      const firstText = number === 1 ? startFirstPageText(page, file.name) : null;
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
  }
  return { done: collectPages(finishing, revokePageSources), firstPageText };
}

// The same for an image file: one page, scaled to fit `maxEdge` and the
// screen's pixel ratio.
export async function renderImagePage(file, { maxEdge, devicePixelRatio, workers, scanRegions, scanCanvas }) {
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
  } catch (error) {
    releaseCanvas(canvas);
    throw error;
  }
  return { done: collectPages([finishPage(canvas, true, { workers, scanRegions, scanCanvas })], () => {}) };
}
