// The printed text of PDF invoices in Chromium, with real pdf.js and jsQR:
// recognition from the text when the QR code cannot be read, the QR/text
// cross-check, the tax-inclusive figures in the queue and the spreadsheet
// columns, on generated invoices of both layouts and on the real ones.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import * as XLSX from 'xlsx';
import { getCalls, openPage, pageErrors } from './harness.mjs';
import {
  dropAndWait,
  fileRecord,
  loadFromTestData,
  payloadOf,
  qrInvoicePng,
  readRows,
  realInvoices,
  textInvoicePdf,
} from './invoice-fixtures.mjs';

const EXPECTED = JSON.parse(readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/real-invoice-fields.json'), 'utf8'));

const pdf = (name, options) => fileRecord(name, textInvoicePdf(options), 'application/pdf');

// Log lines with a tag, as { tag: { name: value } }.
function tagLog(page) {
  const lines = {};
  page.on('console', async (message) => {
    const [head, value] = message.args();
    const text = head ? await head.jsonValue().catch(() => '') : '';
    const match = typeof text === 'string' ? /^\[([^\]]+)\] (.*)$/.exec(text) : null;
    if (!match) return;
    (lines[match[1]] ||= {})[match[2]] = value ? await value.jsonValue().catch(() => null) : null;
  });
  return lines;
}

async function openWith(files) {
  return openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files } });
}

async function exportedRows(page) {
  await page.click('#export-data-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'xlsx'), null, { timeout: 120000 });
  const [call] = (await getCalls(page, 'SaveGeneratedFile')).filter((c) => c.args[2] === 'xlsx');
  const book = XLSX.read(Buffer.from(call.args[1], 'base64'), { type: 'buffer' });
  return { name: call.args[0], rows: XLSX.utils.sheet_to_json(book.Sheets['发票统计'], { defval: null }) };
}

test('invoices whose QR code cannot be read are recognised from their text, in both layouts', async () => {
  const files = {
    'classic.pdf': pdf('classic.pdf', { layout: 'classic' }),
    'digital.pdf': pdf('digital.pdf', { layout: 'digital' }),
    // Same layout, but the number cannot be read: nothing to recognise it by.
    'no-number.pdf': pdf('no-number.pdf', { layout: 'classic', fields: { number: '' } }),
    'scan.png': fileRecord('scan.png', qrInvoicePng(payloadOf({ number: '77770001', amount: '10.00' }))),
  };
  const page = await openWith(files);
  const log = tagLog(page);
  await dropAndWait(page, Object.keys(files));

  const rows = Object.fromEntries((await readRows(page)).map((row) => [row.name, row]));
  assert.deepEqual(
    ['classic.pdf', 'digital.pdf'].map((name) => {
      const { number, date, amount, status, tag, qr, warning, type } = rows[name];
      return { name, number, date, amount, status, tag, qr, warning, type };
    }),
    [
      // Classic: the 价税合计 leads, the pre-tax sum (as its QR code would
      // carry) small under it.
      { name: 'classic.pdf', number: '345678', date: '2024-01-31', amount: '1,060.00元', status: '正常', tag: '文本', qr: '不含税 1,000.00', warning: null, type: '普票' },
      // Fully digital: the amount is the total.
      { name: 'digital.pdf', number: '101796', date: '2024-12-05', amount: '106.00元', status: '正常', tag: '文本', qr: null, warning: null, type: '普票' },
    ],
  );
  assert.equal(rows['no-number.pdf'].status, '未识别');
  assert.equal(rows['no-number.pdf'].tag, null);
  // A scan has no text layer: recognised by its code, as before.
  assert.deepEqual([rows['scan.png'].status, rows['scan.png'].tag, rows['scan.png'].qr], ['正常', null, null]);

  assert.deepEqual(Object.keys(log['票面文字识别成功'] || {}).sort(), ['classic.pdf', 'digital.pdf']);
  assert.equal(log['票面文字识别成功']['classic.pdf'], '10,031001900111,12345678,1000,2024-01-31');
  assert.equal(log['票面文字识别失败']['no-number.pdf'], '票面未识别到发票号码');
  assert.equal(log['二维码识别失败']['classic.pdf'], '未识别到发票二维码');

  // The QR-kind figures as before; the tax-inclusive one beside them, which
  // the scan (no printed total) does not enter.
  assert.equal(await page.textContent('#recognized-count'), '3');
  assert.equal(await page.textContent('#recognized-amount'), '1,116.00元');
  assert.equal(await page.textContent('#tax-inclusive-amount'), '1,166.00元');
  assert.equal(await page.getAttribute('#tax-inclusive-amount', 'title'), null);
  assert.equal(await page.locator('.summary-item', { has: page.locator('#tax-inclusive-amount') }).getAttribute('title'), '另有1张未读到价税合计，未计入');

  const { name, rows: sheet } = await exportedRows(page);
  assert.match(name, /_总额1,116\.00元_/, 'the file name keeps the QR-kind total');
  const byName = Object.fromEntries(sheet.map((row) => [row['文件名'], row]));
  assert.deepEqual(
    ['税额', '价税合计', '销售方名称', '销售方识别号', '购买方名称', '购买方识别号', '识别来源'].map((column) => byName['digital.pdf'][column]),
    [6, 106, '江苏卖方有限公司', '91320000MA1N000003', '北京买方有限公司', '91110108MA01GUF37R', '文本'],
  );
  assert.equal(byName['digital.pdf']['发票类型'], '电子发票(普通发票)');
  assert.equal(byName['classic.pdf']['金额'], 1000);
  assert.equal(byName['scan.png']['识别来源'], 'QR');
  assert.equal(byName['no-number.pdf']['识别来源'], '');
  assert.deepEqual(pageErrors(page), []);
});

test('a QR code that disagrees with the printed text shows a warning line; the QR value stands', async () => {
  const files = {
    // Type 10 carries the pre-tax amount: 1060 is the printed total, not 1000.
    'amount.pdf': pdf('amount.pdf', { layout: 'classic', qr: payloadOf({ code: '031001900111', number: '12345678', amount: '1060.00', date: '20240131' }) }),
    'number.pdf': pdf('number.pdf', { layout: 'digital', fields: { number: '24322000000489101797' }, qr: payloadOf({ type: '32', code: '', number: '24322000000489101796', amount: '106.00', date: '20241205', check: '' }) }),
    'agree.pdf': pdf('agree.pdf', { layout: 'classic', fields: { number: '12345679' }, qr: payloadOf({ code: '031001900111', number: '12345679', amount: '1000.00', date: '20240131' }) }),
  };
  const page = await openWith(files);
  const log = tagLog(page);
  await dropAndWait(page, Object.keys(files));
  const rows = Object.fromEntries((await readRows(page)).map((row) => [row.name, row]));
  assert.deepEqual(
    Object.keys(files).map((name) => [name, rows[name].amount, rows[name].number, rows[name].tag, rows[name].warning, rows[name].qr]),
    [
      ['amount.pdf', '1,060.00元', '345678', null, '票面与二维码不一致：金额 票面1000.00，二维码1060.00', null],
      ['number.pdf', '106.00元', '101796', null, '票面与二维码不一致：发票号码 票面24322000000489101797，二维码24322000000489101796', null],
      ['agree.pdf', '1,060.00元', '345679', null, null, '不含税 1,000.00'],
    ],
  );
  assert.deepEqual(Object.keys(log['票面核对不一致'] || {}).sort(), ['amount.pdf', 'number.pdf']);
  const warning = page.locator('.queue-item[data-file-id] .warn-line').first();
  assert.equal(await warning.getAttribute('title'), await warning.textContent());
  assert.deepEqual(pageErrors(page), []);
});

test('the real invoices give their printed total, tax and parties, in the queue and the spreadsheet', async (t) => {
  const real = realInvoices();
  if (!real) {
    t.skip('../shared/fixtures/real-invoices is not in this checkout; the generated invoices above cover the code paths');
    return;
  }
  const page = await openWith(real.files);
  await dropAndWait(page, Object.keys(real.files));
  const { rows } = await exportedRows(page);
  const columns = (row) => ({
    税额: row['税额'], 价税合计: row['价税合计'], 销售方名称: row['销售方名称'], 销售方识别号: row['销售方识别号'],
    购买方名称: row['购买方名称'], 购买方识别号: row['购买方识别号'], 识别来源: row['识别来源'],
  });
  const got = Object.fromEntries(rows.map((row) => [row['文件名'], columns(row)]));
  const expected = Object.fromEntries(Object.entries(EXPECTED).map(([name, e]) => [name, {
    税额: Number(e.taxText), 价税合计: Number(e.totalText), 销售方名称: e.sellerName, 销售方识别号: e.sellerTaxId,
    购买方名称: e.buyerName, 购买方识别号: e.buyerTaxId, 识别来源: 'QR',
  }]));
  assert.deepEqual(got, expected);
  const rowsShown = await readRows(page);
  assert.equal(rowsShown.filter((row) => row.warning !== null).length, 0, 'QR and text agree on every real invoice');
  const sum = Object.values(EXPECTED).reduce((total, e) => total + Math.round(Number(e.totalText) * 100), 0) / 100;
  assert.equal(await page.textContent('#tax-inclusive-amount'), `${sum.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}元`);
  assert.deepEqual(pageErrors(page), []);
});
