// Import + recognition time of one one-page OFD invoice in the real app
// (WebKitGTK under Xvfb): the file is dropped through the host's drop entry,
// the host reads it, the page draws and recognises it. Timed inside the page
// from the drop until its row leaves "处理中". A measurement: nothing asserted.
// Any single invoice file can be given, so a one-page PDF measured in the
// same minutes gives the figure to compare with on a busy machine.
//
//   node tests/e2e/bench/ofd-import.bench.mjs [rounds=5] [file.ofd]
//
// Without a file: the shared invoice-sample.ofd when it is beside the
// repository, else a generated classic invoice.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from '../harness.mjs';
import { clearQueue, timeDrop } from './drop-timing.mjs';
import { ofdInvoice } from '../../../frontend/tests/support/ofd-fixtures.mjs';

const rounds = Math.max(1, Number(process.argv[2]) || 5);
const shared = join(sourceDir, '..', 'shared', 'fixtures', 'ofd', 'invoice-sample.ofd');
const dir = await mkdtemp(join(tmpdir(), 'ofd-bench-'));
let file = process.argv[3] || (existsSync(shared) ? shared : '');
if (!file) {
  file = join(dir, 'generated.ofd');
  await writeFile(file, ofdInvoice({ embeddedFont: true }).bytes);
}

const app = await launchApp();
try {
  await app.waitFor("return document.getElementById('queue') !== null");
  const rows = [];
  for (let round = 1; round <= rounds; round += 1) {
    const times = await timeDrop(app, file, { timeout: 120000 });
    const status = await app.execute("return document.querySelector('#queue .queue-cell.status').textContent");
    rows.push({ round, file: file.split('/').pop(), status, importMs: Math.round(times.imported) });
    await clearQueue(app);
  }
  console.table(rows);
  const ms = rows.map((r) => r.importMs).sort((a, b) => a - b);
  console.log(`real app (WebKitGTK): import + recognition of ${rows[0].file}, median ${ms[Math.floor(ms.length / 2)]} ms (first round includes warm-up: ${rows[0].importMs} ms)`);
} finally {
  await app.close();
  await rm(dir, { recursive: true, force: true });
}
