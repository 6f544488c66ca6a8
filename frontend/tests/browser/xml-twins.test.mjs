// Fully digital invoices as XML, one invoice in several files (twins) and
// files the host could not read, in Chromium with a scripted host: rows,
// the page drawn from an XML, sheets, print copy and spreadsheet.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pngOf } from './sheet-fixtures.mjs';
import * as XLSX from 'xlsx';
import { getCalls, openPage, pageErrors } from './harness.mjs';
import {
  dropAndWait, fileRecord, loadFromTestData, payloadOf, qrInvoicePdf, readRows, recordObjectUrls,
} from './invoice-fixtures.mjs';
import { ofdInvoice } from '../support/ofd-fixtures.mjs';
import { gbkBytes, xmlInvoice } from '../support/xml-invoice-fixtures.mjs';

const NUMBER_A = '24320000000489101796';
const NUMBER_B = '24440000000000000002';
const FIGURES = { net: '4197.17', tax: '251.83', total: '4449.00', words: '肆仟肆佰肆拾玖圆整' };

const xmlRecord = (name, text) => fileRecord(name, Buffer.from(text, 'utf8').toString('base64'), 'application/xml');

function singleLayout(page) {
  return page.evaluate(() => {
    const select = document.getElementById('layout-select');
    select.value = 'single';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

function waitForPages(page, count) {
  return page.waitForFunction((n) => document.getElementById('page-count').textContent === `共 ${n} 页`, count, { timeout: 120000 });
}

function sourceLines(page) {
  return page.$$eval('#queue .queue-item', (rows) => rows.map((row) => ({
    line: row.querySelector('.source-line')?.textContent ?? null,
    files: row.querySelector('.queue-cell.name').getAttribute('title'),
  })));
}

async function spreadsheetRows(page) {
  await page.click('#export-data-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'xlsx'), null, { timeout: 120000 });
  const call = (await getCalls(page, 'SaveGeneratedFile')).filter((c) => c.args[2] === 'xlsx').pop();
  const book = XLSX.read(Buffer.from(call.args[1], 'base64'));
  return XLSX.utils.sheet_to_json(book.Sheets[book.SheetNames[0]], { defval: '' });
}

// Pixels of the drawn page in the frame's brown, and in the grey of the mark.
function inkOf(image, test, box = { x: 0, y: 0, w: image.width, h: image.height }) {
  let n = 0;
  for (let y = box.y; y < box.y + box.h; y += 1) {
    for (let x = box.x; x < box.x + box.w; x += 1) {
      const i = (y * image.width + x) * 4;
      if (test(image.data[i], image.data[i + 1], image.data[i + 2])) n += 1;
    }
  }
  return n;
}
const isBrown = (r, g, b) => r > 120 && r < 190 && g > 50 && g < 110 && b < 70;
const isGrey = (r, g, b) => r > 100 && r < 200 && Math.abs(r - g) < 8 && Math.abs(g - b) < 8;

test('XML invoices are recognised and drawn; others, and what the host could not read, fail on their rows', async () => {
  const files = {
    'special.xml': xmlRecord('special.xml', xmlInvoice({ kind: '31', number: NUMBER_A, issued: '2024-12-05 10:00:00', ...FIGURES })),
    'ordinary.xml': xmlRecord('ordinary.xml', xmlInvoice({
      kind: '32',
      root: 'einvoice',
      number: NUMBER_B,
      issued: '2025-01-02 08:00:00',
      net: '300.00',
      tax: '9.00',
      total: '309.00',
      items: [
        { name: '*运输服务*客运服务费', quantity: '1', unitPrice: '300', amount: '300.00', taxRate: '0.03', tax: '9.00' },
        { name: '*预付卡*充值', amount: '0.00', taxRate: '*', tax: '*' },
      ],
    })),
    'other.xml': xmlRecord('other.xml', '<?xml version="1.0"?><Invoice><EIid>1</EIid></Invoice>'),
    'broken.zip': { name: 'broken.zip', mimeType: 'application/zip', error: '读取压缩包失败: Not a zip archive' },
  };
  const page = await openPage({
    app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: '() => window.__defer("print")' },
    data: { files },
    init: recordObjectUrls,
  });
  await singleLayout(page);
  await dropAndWait(page, ['special.xml']);
  const drawnUrl = await page.evaluate(() => window.__objectUrls.created[0]);
  await dropAndWait(page, ['ordinary.xml', 'other.xml', 'broken.zip']);

  const rows = (await readRows(page)).map(({ name, type, number, date, amount, status, error, qr }) => ({ name, type, number, date, amount, status, error, qr }));
  assert.deepEqual(rows, [
    { name: 'special.xml', type: '专票', number: '101796', date: '2024-12-05', amount: '4,449.00元', status: '正常', error: null, qr: null },
    { name: 'ordinary.xml', type: '普票', number: '000002', date: '2025-01-02', amount: '309.00元', status: '正常', error: null, qr: null },
    { name: 'other.xml', type: '--', number: '--', date: '--', amount: '--', status: '未识别', error: '预览失败：不是数电发票XML: 根元素为 <Invoice>，应为 <EInvoice>', qr: null },
    { name: 'broken.zip', type: '--', number: '--', date: '--', amount: '--', status: '未识别', error: '预览失败：读取压缩包失败: Not a zip archive', qr: null },
  ]);
  assert.deepEqual((await sourceLines(page)).map((row) => row.line), ['识别自XML发票数据', '识别自XML发票数据', null, null]);

  // The drawn page: a 210 × 140 mm page at the PDF pages' resolution, the
  // frame in the invoice's brown, the small grey mark at the top left.
  const drawn = await pngOf(page, drawnUrl);
  assert.deepEqual([drawn.width, drawn.height], [1785, 1190]);
  assert.ok(inkOf(drawn, isBrown) > 20000, `frame and labels drawn: ${inkOf(drawn, isBrown)}`);
  assert.ok(inkOf(drawn, isGrey, { x: 40, y: 20, w: 300, h: 60 }) > 200, 'the mark "据XML数据生成"');
  await waitForPages(page, 2);

  // It prints like any page.
  await page.click('#print-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'PrintPreviewWindow'));
  assert.equal(await page.$$eval('#print-root img', (images) => images.length), 2);
  await page.evaluate(() => window.__resolveDeferred('print', null));

  const sheet = await spreadsheetRows(page);
  assert.deepEqual(
    sheet.map((row) => [row['文件名'], row['发票类型'], row['发票号码'], row['金额'], row['税额'], row['价税合计'], row['销售方名称'], row['购买方识别号'], row['识别来源']]),
    [
      ['special.xml', '电子发票(增值税专用发票)', NUMBER_A, 4449, 251.83, 4449, '测试销售方有限公司', '91110000MA0TEST02Y', 'XML数据'],
      ['ordinary.xml', '电子发票(普通发票)', NUMBER_B, 309, 9, 309, '测试销售方有限公司', '91110000MA0TEST02Y', 'XML数据'],
      ['other.xml', '', '', '', '', '', '', '', ''],
      ['broken.zip', '', '', '', '', '', '', '', ''],
    ],
  );
  assert.deepEqual(pageErrors(page), []);
});

test('one invoice as PDF, OFD and XML is one row drawn from the PDF with the XML\'s fields; a second PDF of it is a duplicate', async () => {
  const qr = payloadOf({ type: '31', code: '', number: NUMBER_A, amount: '4449.00', date: '20241205', check: '' });
  const files = {
    'a.xml': xmlRecord('a.xml', xmlInvoice({ kind: '31', number: NUMBER_A, issued: '2024-12-05 10:00:00', ...FIGURES })),
    'a.ofd': fileRecord('a.ofd', Buffer.from(ofdInvoice({
      layout: 'digital', data: 'customdata', figures: FIGURES, fields: { type: '31', number: NUMBER_A, amount: '4449.00', date: '20241205' },
    }).bytes).toString('base64'), 'application/ofd'),
    'a.pdf': fileRecord('a.pdf', await qrInvoicePdf(qr), 'application/pdf'),
    'b.pdf': fileRecord('b.pdf', await qrInvoicePdf(payloadOf({ number: '87654321' })), 'application/pdf'),
    'copy.pdf': fileRecord('copy.pdf', await qrInvoicePdf(qr), 'application/pdf'),
  };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files } });
  await singleLayout(page);
  // The XML comes first: the row still shows the PDF. The batch's end sorts
  // by date (b.pdf is of January).
  await dropAndWait(page, ['a.xml', 'a.ofd', 'a.pdf', 'b.pdf']);
  let rows = await readRows(page);
  assert.deepEqual(rows.map(({ name, type, amount, status, qr, warning }) => ({ name, type, amount, status, qr, warning })), [
    { name: 'b.pdf', type: '普票', amount: '100.50元', status: '正常', qr: null, warning: null },
    { name: 'a.pdf', type: '专票', amount: '4,449.00元', status: '正常', qr: null, warning: null },
  ]);
  assert.deepEqual((await sourceLines(page))[1], { line: '识别自XML发票数据 · 同一发票 3 个文件：PDF、OFD、XML', files: 'a.pdf\na.ofd\na.xml' });
  // One invoice, one slot: two pages in the single layout.
  await waitForPages(page, 2);
  const sheet = await spreadsheetRows(page);
  assert.deepEqual(sheet.map((row) => [row['文件名'], row['金额'], row['税额'], row['价税合计'], row['识别来源']]), [
    ['b.pdf', 100.5, '', '', 'QR'],
    ['a.pdf', 4449, 251.83, 4449, 'XML数据'],
  ]);

  // A second PDF of the same invoice is a file of a format the row has.
  await dropAndWait(page, ['copy.pdf']);
  rows = await readRows(page);
  assert.deepEqual(rows.map((row) => [row.name, row.status]), [['b.pdf', '正常'], ['a.pdf', '重复'], ['copy.pdf', '重复']]);

  // Removing the row removes the invoice with all its files.
  await page.click(`#queue .queue-item[data-file-id="${rows[1].id}"] .remove-btn`);
  await waitForPages(page, 2);
  assert.deepEqual((await readRows(page)).map((row) => [row.name, row.status]), [['b.pdf', '正常'], ['copy.pdf', '正常']]);
  assert.deepEqual(pageErrors(page), []);
});

test('an XML written as other producers do (GBK, a blank line first, the number only under TaxSupervisionInfo, blocks wrapped) is one row with its PDF', async () => {
  const number = '24320000000489109999';
  const text = xmlInvoice({ kind: '31', number, issued: '2024-12-05 10:00:00', ...FIGURES, omit: ['EIid'], encoding: 'GBK', wrapItems: 'IssuItemInformations', wrapParty: 'Detail' })
    .replace(/<Header>/, '<Invoice><Header>').replace(/<\/EInvoice>$/, '</Invoice></EInvoice>');
  const files = {
    'gbk.xml': fileRecord('gbk.xml', Buffer.from(new Uint8Array([0x0d, 0x0a, ...gbkBytes(text)])).toString('base64'), 'application/xml'),
    'gbk.pdf': fileRecord('gbk.pdf', await qrInvoicePdf(payloadOf({ type: '31', code: '', number, amount: '4449.00', date: '20241205', check: '' })), 'application/pdf'),
  };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files } });
  await dropAndWait(page, ['gbk.xml', 'gbk.pdf']);
  const rows = await readRows(page);
  assert.deepEqual(rows.map(({ name, type, number: shown, amount, status, warning }) => ({ name, type, shown, amount, status, warning })), [
    { name: 'gbk.pdf', type: '专票', shown: '109999', amount: '4,449.00元', status: '正常', warning: null },
  ]);
  assert.deepEqual((await sourceLines(page))[0], { line: '识别自XML发票数据 · 同一发票 2 个文件：PDF、XML', files: 'gbk.pdf\ngbk.xml' });
  const sheet = await spreadsheetRows(page);
  assert.deepEqual(sheet.map((row) => [row['文件名'], row['税额'], row['销售方名称'], row['购买方识别号']]), [
    ['gbk.pdf', 251.83, '测试销售方有限公司', '91110000MA0TEST02Y'],
  ]);
  assert.deepEqual(pageErrors(page), []);
});
