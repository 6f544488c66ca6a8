// Import of one fully digital invoice given only as XML in the real app
// (WebKitGTK under Xvfb): the host reads the file, the page reads the XML,
// draws its page (PNG written) and fills its row. Timed inside the page from
// the drop until its row leaves "处理中", and until the preview shows its
// sheet. A measurement: nothing asserted.
//
//   node tests/e2e/bench/xml-import.bench.mjs [rounds=5] [file.xml]
//
// Without a file: a generated special invoice with three items.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp } from '../harness.mjs';
import { clearQueue, idleBeforeDrop, timeDrop } from './drop-timing.mjs';
import { xmlInvoice } from '../../../frontend/tests/support/xml-invoice-fixtures.mjs';

const rounds = Math.max(1, Number(process.argv[2]) || 5);
const dir = await mkdtemp(join(tmpdir(), 'xml-bench-'));
let file = process.argv[3] || '';
if (!file) {
  file = join(dir, 'generated.xml');
  await writeFile(file, xmlInvoice({
    kind: '31',
    net: '4197.17',
    tax: '251.83',
    total: '4449.00',
    items: [
      { name: '*信息技术服务*软件开发服务', model: 'V1', unit: '项', quantity: '1', unitPrice: '3000.00', amount: '3000.00', taxRate: '0.06', tax: '180.00' },
      { name: '*信息技术服务*运维服务', unit: '月', quantity: '2', unitPrice: '500.00', amount: '1000.00', taxRate: '0.06', tax: '60.00' },
      { name: '*印刷品*资料', unit: '本', quantity: '10', unitPrice: '19.717', amount: '197.17', taxRate: '0.06', tax: '11.83' },
    ],
  }));
}

const app = await launchApp();
try {
  await app.waitFor("return document.getElementById('queue') !== null");
  const rows = [];
  for (let round = 1; round <= rounds; round += 1) {
    await idleBeforeDrop();
    const times = await timeDrop(app, file, { untilSheets: true, timeout: 120000 });
    const status = await app.execute("return document.querySelector('#queue .queue-cell.status').textContent");
    rows.push({ round, file: file.split('/').pop(), status, importMs: Math.round(times.imported), sheetsMs: Math.round(times.composed) });
    await clearQueue(app);
  }
  console.table(rows);
  const median = (key) => rows.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(rows.length / 2)];
  console.log(`real app (WebKitGTK): import + drawn page of ${rows[0].file}, median ${median('importMs')} ms; sheets shown after ${median('sheetsMs')} ms (first round includes warm-up: ${rows[0].importMs} ms)`);
} finally {
  await app.close();
  await rm(dir, { recursive: true, force: true });
}
