// Import + recognition speed of the shared real invoices in the real app
// (WebKitGTK under Xvfb), beside the same figure in Chromium from
// frontend/bench/import.bench.mjs.
//
//   node tests/e2e/bench/import.bench.mjs [rounds] [folder]     (after scripts/test.sh built build-tests/)
//
// `folder` (the shared real invoices by default) may hold any invoice files,
// OFD ones for instance.
//
// The folder of real invoices is dropped through the host's drop entry; the
// host reads it (LoadInvoiceFiles), the page renders and recognises every
// invoice. Timed from the drop until no row says "处理中", then until the
// closing preview rebuild shows its sheets. A measurement: nothing asserted.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchApp, sourceDir } from '../harness.mjs';
import { clearQueue, timeDrop } from './drop-timing.mjs';

const rounds = Math.max(1, Number(process.argv[2]) || 3);
const folder = process.argv[3] ? resolve(process.argv[3]) : join(sourceDir, '..', 'shared', 'fixtures', 'real-invoices');
if (!existsSync(folder)) {
  console.log(`bench: ${folder} is not there; nothing to measure`);
  process.exit(0);
}

const app = await launchApp();
try {
  await app.waitFor("return document.getElementById('queue') !== null");
  const rows = [];
  for (let round = 1; round <= rounds; round += 1) {
    const times = await timeDrop(app, folder, { untilSheets: true });
    const imported = times.imported;
    const composed = times.composed;
    const count = await app.execute("return document.querySelectorAll('#queue .queue-item').length");
    const recognised = await app.execute("return document.getElementById('recognized-count').textContent");
    rows.push({ round, invoices: count, recognised, importSeconds: imported / 1000, perInvoice: imported / 1000 / count, untilSheetsSeconds: composed / 1000 });
    await clearQueue(app);
    await app.waitFor("return document.getElementById('page-count').textContent === '共 0 页'");
  }
  console.table(rows);
  const per = rows.map((r) => r.perInvoice).sort((a, b) => a - b);
  console.log(`real app (WebKitGTK): median ${per[Math.floor(per.length / 2)].toFixed(3)} s per invoice for import + recognition`);
} finally {
  await app.close();
}
