// Helpers for the sheet, print and export browser tests: generated invoice
// images, importing them through the scripted bridge, and reading sheet pixels.

import { PNG } from 'pngjs';
import QRCode from 'qrcode';
import { dropFiles } from './harness.mjs';

export const WHITE = [255, 255, 255];
export const DIVIDER = [0xd0, 0xd5, 0xdd];

// A PNG whose pixel (x, y) is paint(x, y) -> [r, g, b], as base64.
export function pngBase64(width, height, paint) {
  const png = new PNG({ width, height, colorType: 2 });
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = paint(x, y);
      const i = (y * width + x) * 4;
      png.data[i] = r;
      png.data[i + 1] = g;
      png.data[i + 2] = b;
      png.data[i + 3] = 255;
    }
  }
  return PNG.sync.write(png, { colorType: 2 }).toString('base64');
}

export const solid = (width, height, color) => pngBase64(width, height, () => color);

// Its top quarter in `top`, the rest in `rest`: shows which way a page turned.
export const topBanded = (width, height, top, rest) => pngBase64(width, height, (x, y) => (y < height / 4 ? top : rest));

// A white page with an invoice QR code (payload text) in its top-left corner.
export function qrInvoicePng(payload, width = 900, height = 560) {
  const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const moduleSize = 6;
  const offset = 24;
  const size = qr.modules.size;
  return pngBase64(width, height, (x, y) => {
    const mx = Math.floor((x - offset) / moduleSize);
    const my = Math.floor((y - offset) / moduleSize);
    if (mx < 0 || my < 0 || mx >= size || my >= size) return WHITE;
    return qr.modules.get(my, mx) ? [0, 0, 0] : WHITE;
  });
}

// Bridge double: LoadInvoiceFiles answers from window.__testData.files by path.
export const loadFromTestData = `(paths) => paths.map((path) => window.__testData.files[path])`;

export function fileRecord(name, content, mimeType = 'image/png') {
  return { name, mimeType, content };
}

export async function importFiles(page, names, expectedSheets) {
  await dropFiles(page, names);
  if (expectedSheets !== undefined) await waitForSheets(page, expectedSheets);
}

// Waits until the panel shows `count` sheets (of `orientation`, when given)
// whose images have loaded.
export async function waitForSheets(page, count, orientation) {
  await page.waitForFunction(
    ([n, o]) => {
      if (document.getElementById('page-count').textContent !== `共 ${n} 页`) return false;
      const papers = [...document.querySelectorAll('#page-list .a4-paper')];
      if (papers.length !== n) return false;
      if (o && papers.some((p) => p.dataset.orientation !== o)) return false;
      return [...document.querySelectorAll('#page-list img')].every((img) => img.complete && img.naturalWidth > 0);
    },
    [count, orientation ?? null],
    { timeout: 60000, polling: 100 },
  );
}

export async function setLayout(page, value) {
  await page.evaluate((v) => {
    const select = document.getElementById('layout-select');
    select.value = v;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

export async function sheetSources(page) {
  return page.evaluate(() => [...document.querySelectorAll('#page-list img')].map((img) => img.getAttribute('src')));
}

// PrintPreviewWindow double that stays pending until the test settles
// "print-<n>", so the print copy (the full-size sheets) stays in the page.
export const pendingPrint = `() => {
  window.__printCount = (window.__printCount || 0) + 1;
  return window.__defer('print-' + window.__printCount);
}`;

// The full-size sheets the outputs use, as the print copy shows them: starts
// a print (the page must hold PrintPreviewWindow with `pendingPrint`) unless
// one is showing, and gives the sources once every bitmap has loaded.
export async function outputSheetSources(page) {
  const printCalls = () => window.__calls.filter((c) => c.method === 'PrintPreviewWindow').length;
  const printing = await page.evaluate(() => document.querySelectorAll('#print-root img').length > 0);
  const before = await page.evaluate(printCalls);
  if (!printing) await page.click('#print-button');
  // A print started here is waited for as its own call: an earlier print's
  // call, its copy already gone, would otherwise pass for it with no sheets.
  await page.waitForFunction(
    ([calls, started]) => window.__calls.filter((c) => c.method === 'PrintPreviewWindow').length >= calls + (started ? 1 : 0)
      && document.querySelectorAll('#print-root img').length > 0
      && [...document.querySelectorAll('#print-root img')].every((img) => img.complete && img.naturalWidth > 0),
    [before, !printing],
    { timeout: 120000, polling: 100 },
  );
  return page.evaluate(() => [...document.querySelectorAll('#print-root img')].map((img) => img.getAttribute('src')));
}

// Size of the sheet at `index`, the colours at `points` ([x, y]) and, for
// each scan ({ axis: 'x' | 'y', at, from, to }), the first and last position
// along that line whose pixel is not white. The full-size sheet of the
// outputs (`outputSheetSources`), or with `shown` the preview's own bitmap.
export async function readSheet(page, index, { points = [], scans = [], shown = false } = {}) {
  const sources = shown ? await sheetSources(page) : await outputSheetSources(page);
  return page.evaluate(
    async ([src, pts, lines]) => {
      const shown = { src };
      const image = new Image();
      image.src = shown.src;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      g.drawImage(image, 0, 0);
      const colours = pts.map(([x, y]) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)]);
      const extents = lines.map(({ axis, at, from, to }) => {
        const data = axis === 'x' ? g.getImageData(from, at, to - from, 1).data : g.getImageData(at, from, 1, to - from).data;
        let first = null;
        let last = null;
        for (let k = 0; k < to - from; k += 1) {
          const white = data[k * 4] > 250 && data[k * 4 + 1] > 250 && data[k * 4 + 2] > 250;
          if (white) continue;
          if (first === null) first = from + k;
          last = from + k;
        }
        return [first, last];
      });
      canvas.width = 0;
      return { width: image.naturalWidth, height: image.naturalHeight, colours, extents };
    },
    [sources[index], points, scans],
  );
}

// The PNG behind a URL of the page (a sheet, a drawn page), decoded here.
export async function pngOf(page, url) {
  const base64 = await page.evaluate(async (src) => {
    const bytes = new Uint8Array(await (await fetch(src)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, url);
  return PNG.sync.read(Buffer.from(base64, 'base64'));
}

// Counts object URLs the page creates and revokes, to find leaks.
export const trackObjectUrls = () => {
  const live = new Set();
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const url = create(object);
    live.add(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    live.delete(url);
    revoke(url);
  };
  window.__liveObjectUrls = live;
};

export async function liveObjectUrls(page) {
  return page.evaluate(() => [...window.__liveObjectUrls]);
}

export function near(actual, expected, tolerance = 2) {
  return actual.length === expected.length && actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// Counts the page's canvases that still hold a full-size sheet's pixels
// (a sheet is 3508 x 4961; anything over half of that counts).
export const trackCanvases = () => {
  const made = [];
  const create = document.createElement.bind(document);
  document.createElement = (name, options) => {
    const element = create(name, options);
    if (String(name).toLowerCase() === 'canvas') made.push(new WeakRef(element));
    return element;
  };
  window.__largeCanvases = () => made
    .map((ref) => ref.deref())
    .filter((canvas) => canvas && canvas.width * canvas.height > (3508 * 4961) / 2).length;
};

export async function largeCanvases(page) {
  return page.evaluate(() => window.__largeCanvases());
}
