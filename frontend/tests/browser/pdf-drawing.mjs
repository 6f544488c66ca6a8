// Drawing a PDF's first page both ways inside the page, for the Chromium
// browser tests and the real app's end-to-end tests alike: on the page's
// thread with the built pdf.js and the page's own document and render
// parameters (src/import/pdf-pages.js), and in a built image worker (its 'pdf'
// task). Gives, per file, the size, the pixels that differ beyond the
// neighbouring-pixel tolerance, strongly red pixels both ways (seals) and
// the ink in given cells of the worker's drawing.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { nonEmbeddedFontsPdf, pixelsOutsideNeighbourhood } from '../../src/import/pdf-drawing-check.js';
import { payloadOf, qrInvoicePdf, signatureSealPdf } from './invoice-fixtures.mjs';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The built assets the comparison loads, from the names in dist/assets.
export function drawingAssets(names) {
  const find = (pattern) => {
    const name = names.find((n) => pattern.test(n));
    if (!name) throw new Error(`no asset matching ${pattern}`);
    return `/assets/${name}`;
  };
  return { pdf: find(/^pdf-[^.]+\.js$/), parser: find(/^pdf\.worker\.min-.*\.mjs$/), worker: find(/^image-worker-.*\.js$/) };
}

// Runs in the page. files: [{ name, base64, cells? }]; cells: rectangles
// [x, y, w, h] in pixels of the worker's drawing whose dark pixels are counted.
async function drawBothWays({ assets, files, scale, pdfPagesSource, outsideSource }) {
  const lib = new Function(`${pdfPagesSource}; return { pdfDocumentParams, pageCanvasSize, pageRenderParams };`)();
  const outside = new Function(`return ${outsideSource}`)();
  const pdfjs = await import(assets.pdf);
  pdfjs.GlobalWorkerOptions.workerSrc = assets.parser;
  const worker = new Worker(assets.worker, { type: 'module' });
  let nextId = 0;
  const run = (task, transfer) => new Promise((resolve, reject) => {
    const id = (nextId += 1);
    const listen = ({ data }) => {
      if (data.id !== id) return;
      worker.removeEventListener('message', listen);
      if (data.ok) resolve(data.result);
      else reject(new Error(data.error));
    };
    worker.addEventListener('message', listen);
    worker.postMessage({ id, task }, transfer);
  });
  const reds = ({ data }) => {
    let red = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] > 180 && data[i + 1] < 110 && data[i + 2] < 110) red += 1;
    return red;
  };
  const ink = ({ data, width }, [x0, y0, w, h]) => {
    let dark = 0;
    for (let y = y0; y < y0 + h; y += 1) {
      for (let x = x0; x < x0 + w; x += 1) {
        const i = (y * width + x) * 4;
        if (data[i] + data[i + 1] + data[i + 2] < 384) dark += 1;
      }
    }
    return dark;
  };
  const results = [];
  try {
    for (const { name, base64, cells = [] } of files) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const loadingTask = pdfjs.getDocument(lib.pdfDocumentParams(bytes.slice()));
      let own;
      try {
        const page = await (await loadingTask.promise).getPage(1);
        const viewport = page.getViewport({ scale });
        const { width, height } = lib.pageCanvasSize(viewport);
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext('2d');
        await page.render(lib.pageRenderParams(pdfjs, context, canvas, viewport)).promise;
        own = { width, height, data: context.getImageData(0, 0, width, height).data };
      } finally {
        await loadingTask.destroy();
      }
      const drawn = await run({ kind: 'pdf', data: bytes.buffer, scale, regions: null }, [bytes.buffer]);
      const image = new Image();
      image.src = URL.createObjectURL(drawn.pages[0]);
      await image.decode();
      const copy = document.createElement('canvas');
      copy.width = image.naturalWidth;
      copy.height = image.naturalHeight;
      const g = copy.getContext('2d', { willReadFrequently: true });
      g.drawImage(image, 0, 0);
      URL.revokeObjectURL(image.src);
      const theirs = { width: copy.width, height: copy.height, data: g.getImageData(0, 0, copy.width, copy.height).data };
      results.push({
        name,
        size: [theirs.width, theirs.height],
        ownSize: [own.width, own.height],
        outside: outside(own, theirs),
        red: [reds(own), reds(theirs)],
        ink: cells.map((cell) => ink(theirs, cell)),
        textItems: drawn.firstPageText ? drawn.firstPageText.items.length : -1,
      });
    }
  } finally {
    worker.terminate();
  }
  return results;
}

// The arguments and the function's source, for page.evaluate or a WebDriver
// script (which wraps it as `(${source})(args)`).
export function drawBothWaysCall(assets, files, scale = 3) {
  const pdfPagesSource = readFileSync(join(frontend, 'src', 'import', 'pdf-pages.js'), 'utf8').replace(/^export /gm, '');
  return {
    source: drawBothWays.toString(),
    fn: drawBothWays,
    args: { assets, files, scale, pdfPagesSource, outsideSource: pixelsOutsideNeighbourhood.toString() },
  };
}

// Cells of the text lines of nonEmbeddedFontsPdf() at `scale`: for each of
// its three Chinese lines, one rectangle per character (14 pt em, from x 6 pt).
export function chineseCells(characters, scale = 3) {
  const baselines = [44, 26, 8];
  return baselines.map((baseline) => Array.from({ length: characters }, (_, i) => [
    Math.round((6 + i * 14) * scale),
    Math.round((80 - baseline - 13) * scale),
    Math.round(14 * scale),
    Math.round(16 * scale),
  ])).flat();
}

// The generated files both engines' tests draw both ways: an invoice, a page
// holding only a seal widget, and Chinese text in fonts that are not embedded.
export async function generatedDrawingFiles() {
  return [
    { name: 'generated.pdf', base64: await qrInvoicePdf(payloadOf({ number: '80000001' })) },
    { name: 'seal.pdf', base64: signatureSealPdf() },
    // "一" has a fraction of the ink of "票": boxes or blanks in place of
    // missing glyphs would not.
    { name: 'fonts.pdf', base64: Buffer.from(nonEmbeddedFontsPdf({ text: '一票一票' })).toString('base64'), cells: chineseCells(4) },
  ];
}

// What the drawings of generatedDrawingFiles() and of the real invoices
// (`realNames`, or none) must show: the same pixels both ways within the
// tolerance, text on every page but the seal's, the seal's red, and each
// Chinese character inked as its shape has it.
export function assertDrawnLikePage(results, realNames = []) {
  for (const result of results) {
    assert.deepEqual(result.size, result.ownSize, result.name);
    assert.equal(result.outside, 0, `${result.name}: pixels beyond the neighbouring-pixel tolerance`);
    // The seal page holds no text at all.
    if (result.name !== 'seal.pdf') assert.ok(result.textItems > 0, `${result.name}: first page text`);
  }
  const byName = Object.fromEntries(results.map((result) => [result.name, result]));
  assert.ok(byName['seal.pdf'].red.every((red) => red > 60000), JSON.stringify(byName['seal.pdf'].red));
  const { ink } = byName['fonts.pdf'];
  for (let line = 0; line < 3; line += 1) {
    const [one, ticket, one2, ticket2] = ink.slice(line * 4, line * 4 + 4);
    assert.ok(ticket > 200 && ticket2 > 200 && one * 2 < ticket && one2 * 2 < ticket2, `line ${line + 1}: ${ink.slice(line * 4, line * 4 + 4)}`);
  }
  const sealed = results.filter((result) => realNames.includes(result.name));
  assert.ok(sealed.every((result) => result.red[1] > 5000), JSON.stringify(sealed.map((result) => [result.name, result.red])));
}
