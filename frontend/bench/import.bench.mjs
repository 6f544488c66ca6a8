// Import + recognition speed of the shared real invoices in headless Chromium.
//
//   cd frontend && node bench/import.bench.mjs [rounds]
//
// Builds the page (or serves PAGE_DIST), drops all real invoices through the
// scripted bridge, and times from the drop until every row has left
// "处理中" and the status line is idle; the queue is cleared between rounds.
// Prints seconds per invoice for each round and their median. This is a
// measurement, not a test: nothing is asserted.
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
    await dropFiles(page, names);
    await waitForIdle(page);
    const seconds = (performance.now() - started) / 1000;
    const recognized = await page.$$eval('#queue .queue-cell.status', (cells) => cells.filter((cell) => cell.textContent === '正常').length);
    perInvoice.push(seconds / names.length);
    console.log(`round ${round}: ${names.length} invoices (${recognized} recognised) in ${seconds.toFixed(2)} s, ${(seconds / names.length).toFixed(3)} s per invoice`);
    await page.click('#clear-button');
  }
  perInvoice.sort((a, b) => a - b);
  console.log(`median: ${perInvoice[Math.floor(perInvoice.length / 2)].toFixed(3)} s per invoice (Chromium, import + render at scale 3 + QR)`);
} finally {
  await closeHarness();
}
