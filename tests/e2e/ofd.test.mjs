// OFD invoices in the real binary: a dropped folder's .ofd files are read by
// the host (application/ofd), drawn by WebKitGTK's canvas and recognised, one
// from its invoice data, two only from the QR code on its drawn page (one of
// them a JBIG2 image), one converted from a PDF from the text it draws. Then
// the files that carry data beside their page in both formats: railway
// tickets and an air itinerary, their XBRL instance read from a PDF's
// embedded files (where WebKitGTK's image workers draw the PDF) and from an
// OFD's attachments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { convertedOfd, ofdInvoice } = await import(join(sourceDir, 'frontend/tests/support/ofd-fixtures.mjs'));
const { TEXT_INVOICE_DEFAULTS, textInvoiceRuns } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { railwayTicketOfd, ticketPdf } = await import(join(sourceDir, 'frontend/tests/support/ticket-fixtures.mjs'));

const frontendRequire = createRequire(join(sourceDir, 'frontend', 'package.json'));
const jsQR = frontendRequire('jsqr');
const { PNG } = frontendRequire('pngjs');

let app;
const dir = mkdtempSync(join(tmpdir(), 'ofd-e2e-'));
const jbig2Invoice = ofdInvoice({ data: 'none', qrImage: 'jbig2', fields: { number: '11110003', date: '20240202', type: '20' } });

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
  // The QR code as classic invoice producers store it, a JBIG2 file: decoded
  // by pdf.js's decoder on its worker in WebKitGTK.
  writeFileSync(join(dir, 'c-jbig2.ofd'), jbig2Invoice.bytes);
  // Converted from a PDF: no data, no QR code, its fields in its text.
  writeFileSync(join(dir, 'd-converted.ofd'), convertedOfd(textInvoiceRuns('digital', TEXT_INVOICE_DEFAULTS.digital)).bytes);
  writeFileSync(join(dir, 'notes.txt'), 'not an invoice');

  const records = await app.evaluate('return (await window.App.LoadInvoiceFiles(args[0])).map((r) => [r.name, r.mimeType, r.skipped ?? null]);', [[dir]]);
  assert.deepEqual(records, [['a-data.ofd', 'application/ofd', null], ['b-qr.OFD', 'application/ofd', null], ['c-jbig2.ofd', 'application/ofd', null],
    ['d-converted.ofd', 'application/ofd', null], ['notes.txt', '', '不支持的文件类型']]);

  await app.waitFor("return document.getElementById('queue') !== null");
  // The embedded font is loaded beside the drawing, not into the page's own
  // font set (which would lay the whole queue out again).
  await app.execute(`window.__pageFonts = 0;
    const add = document.fonts.add.bind(document.fonts);
    document.fonts.add = (face) => { window.__pageFonts += 1; return add(face); };
    window.__ovShellDrop(10, 10, arguments[0]); return true;`, [[dir]]);
  await app.waitFor(`
    const line = document.getElementById('upload-sub');
    return line && line.textContent === '已上传 4 个，跳过 1 个' ? true : false;`, { timeout: 120000 });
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
    ['c-jbig2.ofd', '110003', '2024-02-02', '正常', '识别自二维码', null],
    // The status cell carries the tag of what the row was read from.
    ['d-converted.ofd', '101796', '2024-12-05', '正常文本', null, null],
  ]);
  assert.equal(await app.execute('return window.__pageFonts;'), 0);
});

test('the JBIG2 QR code is in the merged PDF the host writes, and reads', async () => {
  await app.execute(`const s = document.getElementById('layout-select');
    s.value = 'single'; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
  await app.waitFor(`return document.getElementById('page-count').textContent === '共 4 页'
    && !document.getElementById('download-button').disabled`, { timeout: 120000 });
  const saved = app.savedDir('pdf');
  rmSync(saved, { recursive: true, force: true });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor(`return !document.getElementById('download-button').disabled`, { timeout: 120000 });
  const names = existsSync(saved) ? readdirSync(saved) : [];
  assert.equal(names.length, 1);
  // The third sheet holds the third row, the JBIG2 invoice.
  const out = join(dir, 'sheet-3');
  execFileSync('pdftoppm', ['-png', '-r', '150', '-f', '3', '-l', '3', '-singlefile', join(saved, names[0]), out]);
  const sheet = PNG.sync.read(readFileSync(`${out}.png`));
  assert.equal(jsQR(new Uint8ClampedArray(sheet.data), sheet.width, sheet.height)?.data, jbig2Invoice.payload);
});

test('railway tickets and an air itinerary show their trip in the real app', async () => {
  const tickets = join(dir, 'tickets');
  mkdirSync(tickets);
  writeFileSync(join(tickets, 'a-train.pdf'), ticketPdf({}).bytes);
  writeFileSync(join(tickets, 'b-air.pdf'), ticketPdf({ kind: 'air' }).bytes);
  writeFileSync(join(tickets, 'c-train.ofd'), railwayTicketOfd({ fields: { number: '25117000000012340004', train: 'G7' } }).bytes);
  writeFileSync(join(tickets, 'd-train-bare.pdf'), ticketPdf({ fields: { number: '25117000000012340001' }, xml: null }).bytes);
  await app.execute("document.getElementById('clear-button').click(); window.__ovShellDrop(10, 10, arguments[0]); return true;", [[tickets]]);
  await app.waitFor(`
    const line = document.getElementById('upload-sub');
    return line && line.textContent === '已上传4/4个文件' ? true : false;`, { timeout: 120000 });
  const rows = await app.execute(`return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
      row.querySelector('.queue-cell.name').textContent,
      row.querySelector('.queue-cell.type').textContent,
      row.querySelector('.trip-line')?.textContent ?? row.querySelector('.source-line')?.textContent ?? null]);`);
  assert.deepEqual(rows.sort((a, b) => a[0].localeCompare(b[0])), [
    ['a-train.pdf', '火车票', 'G1234 北京南→上海虹桥 2025-11-03 张三'],
    ['b-air.pdf', '机票', 'CA1501 北京首都→上海虹桥 2025-11-04 / MU5102 上海虹桥→北京首都 2025-11-06 李四'],
    ['c-train.ofd', '火车票', 'G7 北京南→上海虹桥 2025-11-03 张三'],
    ['d-train-bare.pdf', '火车票', '仅二维码：文件未附客票数据'],
  ]);
  assert.equal(await app.execute("return document.getElementById('ticket-count').textContent;"), '4');
});
