// Import + recognition speed of the shared real invoices in headless Chromium.
//
//   cd frontend && node bench/import.bench.mjs [rounds]
//
// Builds the page (or serves PAGE_DIST), drops all real invoices through the
// scripted bridge and times two spans from the drop: until the last row has
// left "处理中" (import, rendering at scale 3 and QR recognition: the figure
// per invoice), and until the batch's closing preview rebuild has redrawn the
// workspace (dual sheets composed as well). The queue is cleared between
// rounds. This is a measurement, not a test: nothing is asserted.
import { closeHarness, dropFiles, openPage } from '../tests/browser/harness.mjs';
import { loadFromTestData, realInvoices, waitForIdle } from '../tests/browser/invoice-fixtures.mjs';

const rounds = Math.max(1, Number(process.argv[2]) || 3);
const real = realInvoices();
if (!real) {
  console.log('bench: ../shared/fixtures/real-invoices is not in this checkout; nothing to measure');
  process.exit(0);
}
const names = Object.keys(real.files);

try {
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files: real.files } });
  const perInvoice = [];
  for (let round = 1; round <= rounds; round += 1) {
    const started = performance.now();
    const dropped = dropFiles(page, names);
    await page.waitForFunction((count) => {
      const cells = [...document.querySelectorAll('#queue .queue-cell.status')];
      return cells.length === count && cells.every((cell) => cell.textContent !== '处理中');
    }, names.length, { timeout: 300000, polling: 20 });
    const seconds = (performance.now() - started) / 1000;
    await dropped;
    await waitForIdle(page);
    await page.waitForFunction(() => document.getElementById('page-count').textContent !== '共 0 页', null, { timeout: 300000 });
    const withPreview = (performance.now() - started) / 1000;
    const recognized = await page.$$eval('#queue .queue-cell.status', (cells) => cells.filter((cell) => cell.textContent === '正常').length);
    perInvoice.push(seconds / names.length);
    console.log(`round ${round}: ${names.length} invoices (${recognized} recognised) in ${seconds.toFixed(2)} s, `
      + `${(seconds / names.length).toFixed(3)} s per invoice; with the sheets composed ${withPreview.toFixed(2)} s`);
    await page.click('#clear-button');
  }
  perInvoice.sort((a, b) => a - b);
  const middle = Math.floor(perInvoice.length / 2);
  const median = perInvoice.length % 2 ? perInvoice[middle] : (perInvoice[middle - 1] + perInvoice[middle]) / 2;
  console.log(`median: ${median.toFixed(3)} s per invoice (Chromium, import + render at scale 3 + QR)`);
} finally {
  await closeHarness();
}
