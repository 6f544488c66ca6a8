// Import + recognition speed of the shared real invoices in the real app
// (WebKitGTK under Xvfb), beside the same figure in Chromium from
// frontend/bench/import.bench.mjs.
//
//   node tests/e2e/bench/import.bench.mjs [rounds]     (after scripts/test.sh built build-tests/)
//
// The folder of real invoices is dropped through the host's drop entry; the
// host reads it (LoadInvoiceFiles), the page renders and recognises every
// invoice. Timed from the drop until no row says "处理中", then until the
// closing preview rebuild shows its sheets. A measurement: nothing asserted.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, sourceDir } from '../harness.mjs';

const rounds = Math.max(1, Number(process.argv[2]) || 3);
const folder = join(sourceDir, '..', 'shared', 'fixtures', 'real-invoices');
if (!existsSync(folder)) {
  console.log(`bench: ${folder} is not there; nothing to measure`);
  process.exit(0);
}

const app = await launchApp();
try {
  await app.waitFor("return document.getElementById('queue') !== null");
  const rows = [];
  for (let round = 1; round <= rounds; round += 1) {
    // Times are taken inside the page, so polling from here cannot skew them.
    await app.execute(`window.__bench = { t0: performance.now() };
      const mark = () => {
        const b = window.__bench;
        const cells = [...document.querySelectorAll('#queue .queue-cell.status')];
        if (!b.imported && cells.length && cells.every((c) => c.textContent !== '处理中')) b.imported = performance.now() - b.t0;
        if (b.imported && !b.composed && document.getElementById('page-count').textContent !== '共 0 页') b.composed = performance.now() - b.t0;
      };
      window.__benchObserver?.disconnect();
      window.__benchObserver = new MutationObserver(mark);
      window.__benchObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
      window.__ovShellDrop(0, 0, arguments[0]); return true;`, [[folder]]);
    const times = await app.waitFor('return window.__bench.composed ? window.__bench : null', { timeout: 600000, interval: 1000 });
    const imported = times.imported;
    const composed = times.composed;
    const count = await app.execute("return document.querySelectorAll('#queue .queue-item').length");
    const recognised = await app.execute("return document.getElementById('recognized-count').textContent");
    await app.execute("window.__benchObserver.disconnect(); return true;");
    rows.push({ round, invoices: count, recognised, importSeconds: imported / 1000, perInvoice: imported / 1000 / count, untilSheetsSeconds: composed / 1000 });
    await app.execute("document.getElementById('clear-button').click(); return true;");
    await app.waitFor("return document.getElementById('page-count').textContent === '共 0 页'");
  }
  console.table(rows);
  const per = rows.map((r) => r.perInvoice).sort((a, b) => a - b);
  console.log(`real app (WebKitGTK): median ${per[Math.floor(per.length / 2)].toFixed(3)} s per invoice for import + recognition`);
} finally {
  await app.close();
}
