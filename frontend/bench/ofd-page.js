// In-page half of ofd.bench.mjs: OFD files drawn by the page's own OFD route
// (renderOfdPages, as an import calls it, the QR search of the first page
// included), and JBIG2 images decoded by the route the drawing takes.
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import jsQR from 'jsqr';
import { createConstants } from '../src/constants.js';
// As a namespace: the page runs over older trees too (today's figures).
import * as ofdRender from '../src/ofd/render.js';
import { findQrTextIn } from '../src/recognition/qr.js';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
const constants = createConstants();

function bytesOf(base64) {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

async function base64Of(blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

const scanCanvas = (canvas) => {
  try {
    return { text: findQrTextIn(canvas, { decodeQr: jsQR, regions: constants.QR_SCAN_REGIONS }) };
  } catch (error) {
    return { error: String(error && error.message ? error.message : error) };
  }
};

// { ms, pages (base64 PNGs when asked), problems, scan, invoiceData } or { error }.
window.drawOfd = async (name, base64, { keepPages = false } = {}) => {
  const file = new File([bytesOf(base64)], name, { type: 'application/ofd' });
  const started = performance.now();
  try {
    const staged = await ofdRender.renderOfdPages(file, {
      scale: constants.PDF_RENDER_SCALE,
      revokePageSources: (pages) => pages.forEach((page) => URL.revokeObjectURL(page.src)),
      workers: null,
      scanRegions: constants.QR_SCAN_REGIONS,
      scanCanvas,
      pdfjs,
    });
    const done = await staged.done;
    const ms = performance.now() - started;
    const pages = keepPages ? await Promise.all(done.pages.map((page) => base64Of(page.blob))) : [];
    for (const page of done.pages) URL.revokeObjectURL(page.src);
    const { invoiceData } = done;
    return { ms, pages, pageCount: done.pages.length, problems: done.drawingProblems || [], scan: done.scan, invoiceData };
  } catch (error) {
    return { error: String(error && error.message ? error.message : error), ms: performance.now() - started };
  }
};

// Milliseconds of each of `runs` decodings of one JBIG2 image.
window.decodeJbig2Times = async (base64, runs) => {
  if (typeof ofdRender.jbig2DecoderOf !== 'function') return [];
  const decode = ofdRender.jbig2DecoderOf(pdfjs);
  const bytes = bytesOf(base64);
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const started = performance.now();
    await decode(bytes);
    times.push(performance.now() - started);
  }
  return times;
};
window.benchReady = true;
