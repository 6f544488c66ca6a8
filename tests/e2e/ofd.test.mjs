// OFD invoices in the real binary: a dropped folder's .ofd files are read by
// the host (application/ofd), drawn by WebKitGTK's canvas and recognised, one
// from its invoice data, one only from the QR code on its drawn page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { ofdInvoice } = await import(join(sourceDir, 'frontend/tests/support/ofd-fixtures.mjs'));

let app;
const dir = mkdtempSync(join(tmpdir(), 'ofd-e2e-'));

before(async () => {
  app = await launchApp();
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('a folder of OFD invoices is read, drawn and recognised in the real app', async () => {
  writeFileSync(join(dir, 'a-data.ofd'), ofdInvoice({ data: 'attachment', fields: { number: '11110001' } }).bytes);
  writeFileSync(join(dir, 'b-qr.OFD'), ofdInvoice({ data: 'none', seal: 'ofd', embeddedFont: true, fields: { number: '11110002', date: '20240201' } }).bytes);
  writeFileSync(join(dir, 'notes.txt'), 'not an invoice');

  const records = await app.evaluate('return (await window.App.LoadInvoiceFiles(args[0])).map((r) => [r.name, r.mimeType]);', [[dir]]);
  assert.deepEqual(records, [['a-data.ofd', 'application/ofd'], ['b-qr.OFD', 'application/ofd']]);

  await app.waitFor("return document.getElementById('queue') !== null");
  // The embedded font is loaded beside the drawing, not into the page's own
  // font set (which would lay the whole queue out again).
  await app.execute(`window.__pageFonts = 0;
    const add = document.fonts.add.bind(document.fonts);
    document.fonts.add = (face) => { window.__pageFonts += 1; return add(face); };
    window.__ovShellDrop(10, 10, arguments[0]); return true;`, [[dir]]);
  await app.waitFor(`
    const line = document.getElementById('upload-sub');
    return line && line.textContent === '已上传2/2个文件' ? true : false;`, { timeout: 120000 });
  const rows = await app.execute(`return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
      row.querySelector('.queue-cell.name').textContent,
      row.querySelector('.queue-cell.number').textContent,
      row.querySelector('.queue-cell.date').textContent,
      row.querySelector('.queue-cell.status').textContent,
      row.querySelector('.source-line')?.textContent ?? null,
      row.querySelector('.error-line')?.textContent ?? null]);`);
  assert.deepEqual(rows, [
    ['a-data.ofd', '110001', '2024-01-31', '正常', '识别自OFD发票数据', null],
    ['b-qr.OFD', '110002', '2024-02-01', '正常', '识别自二维码', null],
  ]);
  assert.equal(await app.execute('return window.__pageFonts;'), 0);
});
