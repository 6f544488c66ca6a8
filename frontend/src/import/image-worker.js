// Off the page's thread: composing full-size sheets and encoding pixels as
// PNG. A 3508 x 4961 sheet costs about a second of drawing, reading back and
// compressing; here it leaves the page responsive, and two of these run side
// by side on a two-core machine.
//
// Messages: { id, task } in, { id, ok, result | error } out. Tasks:
//   { kind: 'sheet', geometry, images: [Blob], showDivider }      -> Blob
//   { kind: 'page', pixels: Uint8ClampedArray (transferred), width, height,
//     regions }                                                    -> { blob, scan }
//   { kind: 'pdf', data: ArrayBuffer (transferred), scale, qrScale, regions,
//     pageNumbers }           -> { pages: [Blob], scan, firstPageText }
//     (every page, or those of pageNumbers, drawn here, see pdf-worker-pages.js)
//   { kind: 'image', blob, maxEdge, regions, keepable, asJpeg }
//                                   -> { blob, scan, turn, width, height }
//     (an image file's upright page image and its QR search, see image-page.js)
//   { kind: 'turn', blob, turn, asJpeg }                           -> Blob
//     (a page image turned by quarter turns)
//   { kind: 'load-pdf' }                                           -> true
//     (pdf.js loaded, so that this worker's first document need not wait for it)
//   { kind: 'xlsx', book }                                         -> Uint8Array
//     (the invoice list as an xlsx file, see workbook.js)
// A null blob means "cannot be written as an opaque PNG here": the page then
// takes its own route. `scan` is the QR search of a rendered invoice page:
// { text } or { error } (no code in any region), or null where a region holds
// a pixel that is not fully opaque (the page's canvas would lay it on white;
// the page searches those itself).

import jsQR from 'jsqr';
import { drawSheet } from '../sheets/compose.js';
import { encodeOpaqueContextPng, encodeOpaquePixelsPng } from './png-encode.js';
import { scanDrawnPage } from '../recognition/qr-anywhere.js';
import { useBundledZxing } from '../recognition/zxing-loader.js';
import { imagePageOf, turnedPageOf } from './image-page.js';
import { errorText } from '../utils.js';
import { workbookBytes } from '../workbook.js';

useBundledZxing();

async function composeSheet({ geometry, images, showDivider }) {
  const bitmaps = [];
  try {
    for (const image of images) bitmaps.push(await createImageBitmap(image));
    const canvas = new OffscreenCanvas(geometry.width, geometry.height);
    const g = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    if (!g) throw new Error('无法创建页面画布');
    drawSheet(g, geometry, bitmaps, showDivider);
    for (const bitmap of bitmaps) bitmap.close();
    bitmaps.length = 0;
    try {
      return await encodeOpaqueContextPng(g, geometry.width, geometry.height);
    } finally {
      // The 70 MB surface goes now rather than at collection time.
      canvas.width = 1;
      canvas.height = 1;
    }
  } finally {
    for (const bitmap of bitmaps) bitmap.close();
  }
}

async function encodePage({ pixels, width, height, regions }) {
  let scan = Array.isArray(regions) ? await scanDrawnPage(pixels, width, height, { decodeQr: jsQR, regions }) : null;
  // The page drawn on the page's thread stands as its file has it.
  if (scan && scan.turn !== undefined) scan = { text: scan.text };
  return { blob: await encodeOpaquePixelsPng(pixels, width, height), scan };
}

async function renderPdf(task) {
  const { renderPdfDocument } = await import('./pdf-worker-pages.js');
  return renderPdfDocument(task, { decodeQr: jsQR });
}

async function loadPdf() {
  const { loadPdfJs } = await import('./pdf-worker-pages.js');
  await loadPdfJs();
  return true;
}

// SheetJS is loaded on the first spreadsheet only.
async function writeWorkbook({ book }) {
  const XLSX = await import('xlsx');
  return workbookBytes(XLSX, book);
}

async function run(task) {
  if (task.kind === 'sheet') return composeSheet(task);
  if (task.kind === 'page') return encodePage(task);
  if (task.kind === 'pdf') return renderPdf(task);
  if (task.kind === 'load-pdf') return loadPdf();
  if (task.kind === 'image') return imagePageOf(task);
  if (task.kind === 'turn') return turnedPageOf(task);
  if (task.kind === 'xlsx') return writeWorkbook(task);
  throw new Error(`unknown task ${task.kind}`);
}

self.onmessage = async ({ data }) => {
  const { id, task } = data;
  try {
    self.postMessage({ id, ok: true, result: await run(task) });
  } catch (error) {
    self.postMessage({ id, ok: false, error: errorText(error) });
  }
};
