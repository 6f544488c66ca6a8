// A PDF over its kind's limit (256 MB) in the real app: its row says so and
// offers "仍然导入"; clicked, the host serves the file all the same and the
// page reads it a part at a time, so the invoice comes in as its own row
// while the web process stays within its budget. The file is sparse (an
// invoice, 300 MB of NULs, which PDF reads as white space, and an update
// section pointing back at the invoice's own cross-reference), so it takes
// no disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { payloadOf, textInvoicePdf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { residentByKind } = await import(join(sourceDir, 'bench/processes.mjs'));

const MB = 1024 * 1024;
const BUDGET_BYTES = 1024 * MB;
const NAME = 'scan-300mb.pdf';

let app;
const dir = mkdtempSync(join(tmpdir(), 'import-anyway-e2e-'));

before(async () => {
  app = await launchApp();
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

// `pdf` (bytes of a PDF with a cross-reference table or stream) written with
// `gap` bytes of NULs after it and an update section whose trailer names the
// same catalog and points back at the original cross-reference.
function writePaddedPdf(path, pdf, gap) {
  const text = pdf.toString('latin1');
  const previous = Number([...text.matchAll(/startxref\s+(\d+)/g)].at(-1)[1]);
  const root = /\/Root\s+(\d+\s+\d+\s+R)/.exec(text)[1];
  const size = Number(/\/Size\s+(\d+)/.exec(text)[1]);
  const at = pdf.length + gap;
  const update = Buffer.from(`\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size ${size} /Root ${root} /Prev ${previous} >>\nstartxref\n${at + 1}\n%%EOF\n`, 'latin1');
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, pdf, 0, pdf.length, 0);
    writeSync(fd, update, 0, update.length, at);
  } finally {
    closeSync(fd);
  }
}

const rowScript = `const row = [...document.querySelectorAll('#queue .queue-item')]
    .find((item) => item.querySelector('.queue-cell.name').textContent === arguments[0]);
  return row ? {
    status: row.querySelector('.queue-cell.status .status-text').textContent,
    number: row.querySelector('.queue-cell.number').textContent,
    failure: row.querySelector('.error-line')?.textContent ?? null,
    anyway: row.querySelector('.anyway-btn')?.textContent ?? null,
  } : null;`;

test('a PDF over its limit is a failed row offering 仍然导入, which imports it page by page within the budget', async () => {
  const number = '22220061';
  const pdf = Buffer.from(textInvoicePdf({ qr: payloadOf({ number, code: '031001900111', amount: '1000.00' }), fields: { number } }), 'base64');
  writePaddedPdf(join(dir, NAME), pdf, 300 * MB);

  await app.execute('window.__ovShellDrop(10, 10, arguments[0]); return true;', [[join(dir, NAME)]]);
  await app.waitFor(`const row = (() => { ${rowScript} })(); return row && row.status !== '处理中';`.replace('arguments[0]', JSON.stringify(NAME)), { timeout: 60000 });
  const refused = await app.execute(rowScript, [NAME]);
  assert.equal(refused.failure, '预览失败：文件过大（256 MB）：发票文件通常小于 10 MB');
  assert.equal(refused.anyway, '仍然导入');

  const web = () => residentByKind({ web: (cmd) => cmd.includes('WebKitWebProcess') }).web;
  let peak = web();
  const sampler = setInterval(() => {
    peak = Math.max(peak, web());
  }, 100);
  try {
    await app.execute(`[...document.querySelectorAll('#queue .queue-item')]
      .find((item) => item.querySelector('.queue-cell.name').textContent === arguments[0])
      .querySelector('.anyway-btn').click(); return true;`, [NAME]);
    await app.waitFor(`const row = (() => { ${rowScript} })(); return row && !row.failure && row.status !== '处理中';`
      .replace('arguments[0]', JSON.stringify(NAME)), { timeout: 180000, interval: 100 });
  } finally {
    clearInterval(sampler);
  }
  const rows = await app.execute("return document.querySelectorAll('#queue .queue-item').length;");
  assert.equal(rows, 1, 'the imported row takes the failed one\'s place');
  const imported = await app.execute(rowScript, [NAME]);
  assert.equal(imported.failure, null);
  assert.equal(imported.anyway, null);
  assert.equal(imported.number, number.slice(-6));
  console.log(`# ${NAME}: the web process at most ${Math.round(peak / MB)} MB while it was imported`);
  assert.ok(peak < BUDGET_BYTES, `the web process reached ${Math.round(peak / MB)} MB`);
});
