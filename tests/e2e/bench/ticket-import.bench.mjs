// Import + recognition time of one railway ticket PDF with its XBRL instance
// embedded, in the real app (WebKitGTK under Xvfb), beside the same ticket
// without the instance and a one-page classic invoice PDF measured in the
// same minutes (the figures to compare with on a busy machine). Each file is
// dropped through the host's drop entry; timed inside the page from the drop
// until its row leaves "处理中". A measurement: nothing asserted.
//
//   node tests/e2e/bench/ticket-import.bench.mjs [rounds=5]
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from '../harness.mjs';
import { clearQueue, idleBeforeDrop, timeDrop } from './drop-timing.mjs';

const { ticketPdf } = await import(join(sourceDir, 'frontend/tests/support/ticket-fixtures.mjs'));
const { payloadOf, qrInvoicePdf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));

const rounds = Math.max(1, Number(process.argv[2]) || 5);
const dir = await mkdtemp(join(tmpdir(), 'ticket-bench-'));
const files = {
  'ticket-with-xbrl.pdf': ticketPdf({}).bytes,
  'ticket-qr-only.pdf': ticketPdf({ xml: null }).bytes,
  'classic-invoice.pdf': Buffer.from(await qrInvoicePdf(payloadOf({ number: '12345678' })), 'base64'),
};
for (const [name, bytes] of Object.entries(files)) await writeFile(join(dir, name), bytes);

const app = await launchApp();
try {
  await app.waitFor("return document.getElementById('queue') !== null");
  const rows = [];
  for (let round = 1; round <= rounds; round += 1) {
    for (const name of Object.keys(files)) {
      await idleBeforeDrop();
      const times = await timeDrop(app, join(dir, name), { timeout: 120000 });
      const shown = await app.execute(`const row = document.querySelector('#queue .queue-item');
        return [row.querySelector('.queue-cell.type').textContent, row.querySelector('.trip-line')?.textContent ?? row.querySelector('.source-line')?.textContent ?? ''];`);
      rows.push({ round, file: name, type: shown[0], line: shown[1], importMs: Math.round(times.imported) });
      await clearQueue(app);
    }
  }
  console.table(rows);
  for (const name of Object.keys(files)) {
    const ms = rows.filter((row) => row.file === name).map((row) => row.importMs).sort((a, b) => a - b);
    console.log(`real app (WebKitGTK): import + recognition of ${name}, median ${ms[Math.floor(ms.length / 2)]} ms over ${ms.length} rounds (first: ${rows.find((row) => row.file === name).importMs} ms)`);
  }
} finally {
  await app.close();
  await rm(dir, { recursive: true, force: true });
}
