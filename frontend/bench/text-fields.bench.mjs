// What reading the printed text adds to each invoice's recognition, in
// headless Chromium, on the shared real invoices.
//
//   cd frontend && node bench/text-fields.bench.mjs [rounds]
//
// Builds the page (or serves PAGE_DIST), drops all real invoices per round
// through the scripted bridge, and collects the page's two performance
// measures of every invoice as they are made: "票面文字等待" (how long the
// page's thread still waits for pdf.js's text content of the first page once
// that page is drawn; the worker extracts it while the page is painted) and
// "票面字段识别" (the text-field reader, the QR cross-check and the entry's
// fields). Their sum is the time the text adds per invoice. Prints
// median, mean, 95th percentile and maximum of each, and the import time per
// invoice for scale. First, the reader alone in Node (pdf.js extracts each
// invoice's items once, the reader and the cross-check then run 200 times
// over them): its cost without the page around it. This is a measurement,
// not a test: nothing is asserted.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { closeHarness, dropFiles, openPage } from '../tests/browser/harness.mjs';
import { loadFromTestData, realInvoices, waitForIdle } from '../tests/browser/invoice-fixtures.mjs';
import { crossCheck, readInvoiceTextFields } from '../src/recognition/text-fields/index.js';
import { parseInvoiceQr } from '../src/recognition/qr.js';

const TEXT_LAYER = '票面文字等待';
const TEXT_FIELDS = '票面字段识别';
const rounds = Math.max(1, Number(process.argv[2]) || 3);
const real = realInvoices();
if (!real) {
  console.log('bench: ../shared/fixtures/real-invoices is not in this checkout; nothing to measure');
  process.exit(0);
}
const names = Object.keys(real.files);

// The app keeps only its latest measure of each name; an observer sees every
// one as it is made.
const observeMeasures = () => {
  window.__textMeasures = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__textMeasures.push({ name: entry.name, duration: entry.duration });
  }).observe({ type: 'measure' });
};

function stats(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = sorted.reduce((sum, v) => sum + v, 0) / (sorted.length || 1);
  return `median ${at(0.5).toFixed(2)} ms, mean ${mean.toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms (n=${sorted.length})`;
}

async function readerAlone(repeat = 200) {
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  const root = dirname(fileURLToPath(import.meta.resolve('pdfjs-dist/package.json')));
  const pages = [];
  for (const name of names) {
    const data = new Uint8Array(Buffer.from(real.files[name].content, 'base64'));
    const doc = await pdfjs.getDocument({ data, cMapUrl: `${root}/cmaps/`, cMapPacked: true, standardFontDataUrl: `${root}/standard_fonts/`, verbosity: 0 }).promise;
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const { items } = await page.getTextContent();
    pages.push({ text: { items, width: viewport.width, height: viewport.height, transform: viewport.transform }, qr: parseInvoiceQr(real.payloads[name]) });
    await doc.destroy();
  }
  const times = [];
  for (let round = 0; round < repeat; round += 1) {
    for (const { text, qr } of pages) {
      const started = performance.now();
      crossCheck(qr, readInvoiceTextFields(text));
      times.push(performance.now() - started);
    }
  }
  return times.slice(pages.length * 10); // the first rounds warm the JIT up
}

try {
  console.log(`reader and cross-check alone (Node):  ${stats(await readerAlone())}`);
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files: real.files }, init: observeMeasures });
  const perInvoice = [];
  for (let round = 1; round <= rounds; round += 1) {
    const started = performance.now();
    await dropFiles(page, names);
    await waitForIdle(page);
    perInvoice.push((performance.now() - started) / names.length);
    await page.click('#clear-button');
  }
  const measures = await page.evaluate(() => window.__textMeasures);
  const layer = measures.filter((m) => m.name === TEXT_LAYER).map((m) => m.duration);
  const fields = measures.filter((m) => m.name === TEXT_FIELDS).map((m) => m.duration);
  const added = layer.map((value, i) => value + (fields[i] ?? 0));
  console.log(`${names.length} real invoices x ${rounds} rounds (Chromium, headless)`);
  console.log(`  wait for the text layer:          ${stats(layer)}`);
  console.log(`  field reading and QR cross-check: ${stats(fields)}`);
  console.log(`  added per invoice (sum):          ${stats(added)}`);
  console.log(`  import per invoice, for scale:    ${stats(perInvoice.map((s) => s))}`);
} finally {
  await closeHarness();
}
