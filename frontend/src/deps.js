// Library getters: services ask for a library when they use it, which keeps
// them testable with stand-ins and free of import-order concerns.
import * as pdfjs from 'pdfjs-dist';
import jsQR from 'jsqr';
import { createImageWorkers, workersSupported } from './import/image-workers.js';
import { releasePdfWorker } from './import/render-pages.js';

export function createDeps() {
  let imageWorkers;
  // The host's count of processors, once it has told it (0: not told).
  let processorCount = 0;
  return {
    getPdfJs: () => pdfjs,
    // jsPDF and SheetJS are loaded when first asked for (the page's own PDF
    // and spreadsheet routes, which the host's outputs and the workers leave
    // rare): parsed at start-up they cost every start its time. Promises.
    getJsPdf: () => import('jspdf').then((module) => module.jsPDF),
    getQrScanner: () => jsQR,
    getXlsx: () => import('xlsx'),
    // null where the engine lacks workers with OffscreenCanvas: the services
    // then do the image work on the page's thread.
    getImageWorkers: () => {
      if (imageWorkers === undefined) {
        imageWorkers = workersSupported() ? createImageWorkers({ size: processorCount || undefined }) : null;
      }
      return imageWorkers && imageWorkers.available ? imageWorkers : null;
    },
    // The engine's own figure (navigator.hardwareConcurrency) is rounded up
    // to 4 in WebKit, which on a two-core machine runs two workers per core,
    // each compiling pdf.js for itself. A pool made before the host answers
    // keeps its size.
    useProcessorCount: (count) => {
      if (Number.isInteger(count) && count > 0) processorCount = count;
    },
    // After a clear: the idle image workers and the PDF worker end, and with
    // them whatever their heaps still hold.
    loseImageWorkers: () => {
      if (imageWorkers) imageWorkers.lose();
    },
    releaseIdleWorkers: () => {
      if (imageWorkers) imageWorkers.closeIfIdle();
      releasePdfWorker();
    },
  };
}
