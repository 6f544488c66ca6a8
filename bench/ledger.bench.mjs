// The ledger at size through the bridge, in the real app ($OV_APP_BINARY,
// e.g. build-bench/invoice-print from scripts/bench.sh; a test build):
//
//   node bench/ledger.bench.mjs [invoices=100000] [runs=5]
//
// The app's ledger (in a temporary data folder) is filled with that many
// generated invoices, in outputs of 20 000, through the page's own route
// (an output's options carrying its invoices); then the app is started
// again, and from the page, per run:
//   lookUp  the look-up of a 500-invoice batch (half of it in the ledger),
//           window.App.LookUpLedger from the call to its answer
//   record  a 500-invoice output recorded: an (empty) spreadsheet saved
//           with its invoices, from the call until the host says they are in
// The median and the slowest of the runs are printed; the host alone (no
// bridge) is measured by bench/ledger_bench.cpp. Nothing is asserted.

import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
process.env.OV_APP_BINARY ||= join(root, 'build-bench', 'invoice-print');
const { launchApp } = await import('../tests/e2e/harness.mjs');

const total = Math.max(500, Number(process.argv[2]) || 100000);
const runs = Math.max(1, Number(process.argv[3]) || 5);
const CHUNK = 20000;
const BATCH = 500;
const work = mkdtempSync(join(tmpdir(), 'ov-ledger-bench-'));
const data = join(work, 'data');
const launch = () => launchApp({ cwd: work, env: { XDG_DATA_HOME: data } });

// The same invoices as bench/ledger_bench.cpp: a third fully digital.
const generated = `(n) => n % 3 === 0
  ? { kind: 'digital', code: '', number: '2644200000' + (1000000000 + n), type: '32', date: '2026-11-0' + (1 + n % 9), amount: 10 + n % 1000, total: (10 + n % 1000) * 1.06, seller: '销售方' + (n % 700) + '有限公司', buyer: '本单位有限公司', fileName: '发票' + n + '.pdf' }
  : { kind: 'invoice', code: '0440019' + (10000 + n % 50), number: String(10000000 + n), type: '10', date: '2026-11-0' + (1 + n % 9), amount: 10 + n % 1000, total: (10 + n % 1000) * 1.06, seller: '销售方' + (n % 700) + '有限公司', buyer: '本单位有限公司', fileName: '发票' + n + '.pdf' }`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let app = await launch();
try {
  const filling = Date.now();
  for (let from = 0; from < total; from += CHUNK) {
    await app.evaluate(`const generated = ${generated};
      const invoices = Array.from({ length: Math.min(args[1], args[2] - args[0]) }, (_, i) => generated(args[0] + i));
      await window.App.SaveGeneratedFile('fill.xlsx', '', 'xlsx', { ledger: { batch: '批次' + args[0] / args[1], invoices } });
      return true;`, [from, CHUNK, total]);
  }
  const filled = Date.now() - filling;
  await app.close();
  app = await launch();
  // The page opened the ledger (and checked it) at its start.
  await app.waitFor("return !document.getElementById('ledger-button').hidden", { timeout: 60000 });
  const lookUps = [];
  const records = [];
  for (let run = 0; run < runs; run += 1) {
    const [lookUp, record] = await app.evaluate(`const generated = ${generated};
      const keys = Array.from({ length: args[0] }, (_, i) => {
        const n = i % 2 === 0 ? (i * 7919 + args[1] * 31) % args[2] : args[2] + 1000000 + args[1] * args[0] + i;
        const { kind, code, number } = generated(n);
        return { kind, code, number };
      });
      let t = performance.now();
      await window.App.LookUpLedger(keys);
      const lookUp = performance.now() - t;
      const invoices = Array.from({ length: args[0] }, (_, i) => generated(args[2] + 2000000 + args[1] * args[0] + i));
      const recorded = new Promise((resolve) => window.shell.on('app:ledger:recorded', resolve));
      t = performance.now();
      await window.App.SaveGeneratedFile('bench.xlsx', '', 'xlsx', { ledger: { batch: '基准', invoices } });
      await recorded;
      return [lookUp, performance.now() - t];`, [BATCH, run, total]);
    lookUps.push(lookUp);
    records.push(record);
  }
  const bytes = statSync(join(data, 'omvex-invoice-print', 'ledger.sqlite3')).size;
  console.log(`ledger of ${total} invoices (${(bytes / 1e6).toFixed(1)} MB), filled through the bridge in ${filled} ms`);
  console.log(`look-up of ${BATCH} invoices (page to host and back): median ${median(lookUps).toFixed(1)} ms, slowest ${Math.max(...lookUps).toFixed(1)} ms (${runs} runs)`);
  console.log(`record of ${BATCH} invoices (an output's call until recorded): median ${median(records).toFixed(1)} ms, slowest ${Math.max(...records).toFixed(1)} ms (${runs} runs)`);
} finally {
  await app.close();
  rmSync(work, { recursive: true, force: true });
}
