// Railway tickets and air itineraries in Chromium, with real pdf.js and
// jsQR: the QR code where a ticket has it, the XBRL instance the PDF embeds
// or the OFD attaches (on the image workers' route and on the page's own),
// the trip under the row, the ticket figure and the spreadsheet's columns.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as XLSX from 'xlsx';
import { getCalls, openPage, pageErrors } from './harness.mjs';
import { dropAndWait, fileRecord, loadFromTestData, readRows } from './invoice-fixtures.mjs';
import { RAILWAY_TICKET, railwayTicketOfd, railwayXbrl, ticketPdf } from '../support/ticket-fixtures.mjs';

const pdfRecord = (name, options) => fileRecord(name, ticketPdf(options).bytes.toString('base64'), 'application/pdf');
const ofdRecord = (name, options) => fileRecord(name, Buffer.from(railwayTicketOfd(options).bytes).toString('base64'), 'application/ofd');

const FILES = {
  'train.pdf': pdfRecord('train.pdf', {}),
  'train-bare.pdf': pdfRecord('train-bare.pdf', { fields: { number: '25117000000012340001' }, xml: null }),
  'train-damaged.pdf': pdfRecord('train-damaged.pdf', { fields: { number: '25117000000012340002' }, xml: railwayXbrl({ number: '25117000000012340002' }).slice(0, 500) }),
  'train-no-qr.pdf': pdfRecord('train-no-qr.pdf', { fields: { number: '25117000000012340003', train: 'D301' }, payload: null }),
  'air.pdf': pdfRecord('air.pdf', { kind: 'air' }),
  'train.ofd': ofdRecord('train.ofd', { fields: { number: '25117000000012340004', train: 'G7' } }),
  'train-unlisted.ofd': ofdRecord('train-unlisted.ofd', { fields: { number: '25117000000012340005', train: 'G9' }, attach: 'unlisted' }),
  'train-bare.ofd': ofdRecord('train-bare.ofd', { fields: { number: '25117000000012340006' }, attach: 'none' }),
};

// Every row with its second lines.
async function rowsWithLines(page) {
  const lines = await page.$$eval('#queue .queue-item', (rows) => rows.map((row) => ({
    trip: row.querySelector('.trip-line')?.textContent ?? null,
    tripTitle: row.querySelector('.trip-line')?.getAttribute('title') ?? null,
    source: row.querySelector('.source-line')?.textContent ?? null,
  })));
  return (await readRows(page)).map((row, index) => ({ ...row, ...lines[index] }));
}

async function exportedRows(page) {
  await page.click('#export-data-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'xlsx'), null, { timeout: 120000 });
  const [call] = (await getCalls(page, 'SaveGeneratedFile')).filter((c) => c.args[2] === 'xlsx');
  const book = XLSX.read(Buffer.from(call.args[1], 'base64'), { type: 'buffer' });
  return XLSX.utils.sheet_to_json(book.Sheets['发票统计'], { defval: null });
}

test('tickets with and without their data, as PDF and OFD: rows, trip lines, the ticket figure and the spreadsheet', async () => {
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files: FILES } });
  await dropAndWait(page, Object.keys(FILES));
  const byName = Object.fromEntries((await rowsWithLines(page)).map((row) => [row.name, row]));
  const view = (name) => {
    const { type, number, date, amount, status, trip, source, warning } = byName[name];
    return { type, number, date, amount, status, trip, source, warning };
  };
  const train = { type: '火车票', date: '2025-11-03', amount: '553.00元', status: '正常', warning: null };
  assert.deepEqual(view('train.pdf'), { ...train, number: '345678', trip: 'G1234 北京南→上海虹桥 2025-11-03 张三', source: null });
  assert.match(byName['train.pdf'].tripTitle, /证件号：1101011990\*\*\*\*1234/);
  assert.match(byName['train.pdf'].tripTitle, /座位：二等座 05车12A号/);
  assert.deepEqual(view('train-bare.pdf'), { ...train, number: '340001', trip: null, source: '仅二维码：文件未附客票数据' });
  assert.equal(view('train-damaged.pdf').trip, null);
  assert.match(view('train-damaged.pdf').source, /^仅二维码：客票数据无法读取: rai_issuer_25117000000012340002\.xml: /);
  assert.deepEqual(view('train-no-qr.pdf'), { ...train, number: '340003', trip: 'D301 北京南→上海虹桥 2025-11-03 张三', source: null });
  assert.deepEqual(view('air.pdf'), {
    type: '机票', number: '005678', date: '2025-11-06', amount: '1,680.00元', status: '正常', warning: null, source: null,
    trip: 'CA1501 北京首都→上海虹桥 2025-11-04 / MU5102 上海虹桥→北京首都 2025-11-06 李四',
  });
  assert.deepEqual(view('train.ofd'), { ...train, number: '340004', trip: 'G7 北京南→上海虹桥 2025-11-03 张三', source: null });
  assert.equal(view('train-unlisted.ofd').trip, 'G9 北京南→上海虹桥 2025-11-03 张三');
  assert.deepEqual(view('train-bare.ofd'), { ...train, number: '340006', trip: null, source: '仅二维码：文件未附客票数据' });

  // Tickets are summed apart from the invoices: eight of them.
  assert.equal(await page.textContent('#ticket-count'), '8');
  assert.equal(await page.textContent('#ticket-amount'), `${(553 * 7 + 1680).toLocaleString('en-US', { minimumFractionDigits: 2 })}元`);
  assert.equal(await page.textContent('#normal-count'), '0');

  const sheet = Object.fromEntries((await exportedRows(page)).map((row) => [row['文件名'], row]));
  assert.deepEqual(
    ['发票类型', '金额', '价税合计', '税额', '购买方名称', '识别来源', '乘车人/旅客', '车次/航班', '出发地', '到达地', '出行日期', '出发时间', '座位等级', '车厢座位', '票价', '不含税金额']
      .map((column) => sheet['train.pdf'][column]),
    ['电子发票(铁路电子客票)', 553, 553, 45.66, '北京买方科技有限公司', '客票数据', '张三', 'G1234', '北京南', '上海虹桥', '2025-11-03', '08:00', '二等座', '05车12A号', 553, 507.34],
  );
  assert.deepEqual(['识别来源', '乘车人/旅客', '价税合计'].map((column) => sheet['train-bare.pdf'][column]), ['QR（无客票数据）', '', 553]);
  assert.equal(sheet['train-damaged.pdf']['识别来源'], 'QR（客票数据无法读取）');
  assert.deepEqual(['车次/航班', '出行日期', '燃油附加费', '民航发展基金', '价税合计', '税额'].map((column) => sheet['air.pdf'][column]),
    ['CA1501 / MU5102', '2025-11-04 / 2025-11-06', 80, 100, 1680, 130.46]);
  assert.equal(sheet['train.ofd']['识别来源'], '客票数据');
  assert.deepEqual(pageErrors(page), []);
});

test('drawn on the page\'s own thread, a ticket PDF gives the same trip', async () => {
  // The image workers refuse PDFs: the page draws them itself.
  const init = () => {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.task && message.task.kind === 'pdf') message.task.kind = 'refused';
      return post.call(this, message, ...rest);
    };
  };
  const files = { 'train.pdf': FILES['train.pdf'], 'air.pdf': FILES['air.pdf'] };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init });
  await dropAndWait(page, Object.keys(files));
  const rows = await rowsWithLines(page);
  assert.deepEqual(rows.map((row) => [row.name, row.type, row.number, row.trip]), [
    ['train.pdf', '火车票', RAILWAY_TICKET.number.slice(-6), 'G1234 北京南→上海虹桥 2025-11-03 张三'],
    ['air.pdf', '机票', '005678', 'CA1501 北京首都→上海虹桥 2025-11-04 / MU5102 上海虹桥→北京首都 2025-11-06 李四'],
  ]);
  assert.deepEqual(pageErrors(page), []);
});

test('a ticket\'s own XML: drawn and read alone, and one row with the ticket\'s PDF that carries no instance', async () => {
  const xmlRecord = (name, text) => fileRecord(name, Buffer.from(text, 'utf8').toString('base64'), 'application/xml');
  const alone = '25117000000012340007';
  const paired = '25117000000012340008';
  const files = {
    'rai_issuer_alone.xml': xmlRecord('rai_issuer_alone.xml', railwayXbrl({ number: alone, train: 'K11' })),
    'paired.pdf': pdfRecord('paired.pdf', { fields: { number: paired }, xml: null }),
    'rai_issuer_paired.xml': xmlRecord('rai_issuer_paired.xml', railwayXbrl({ number: paired, train: 'G21' })),
  };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files } });
  await dropAndWait(page, Object.keys(files));
  const rows = (await rowsWithLines(page)).map(({ name, type, number, amount, status, trip, source, warning }) => ({ name, type, number, amount, status, trip, source, warning }));
  assert.deepEqual(rows, [
    { name: 'rai_issuer_alone.xml', type: '火车票', number: '340007', amount: '553.00元', status: '正常', trip: 'K11 北京南→上海虹桥 2025-11-03 张三', source: null, warning: null },
    { name: 'paired.pdf', type: '火车票', number: '340008', amount: '553.00元', status: '正常', trip: 'G21 北京南→上海虹桥 2025-11-03 张三', source: '同一发票 2 个文件：PDF、XML', warning: null },
  ]);
  assert.equal(await page.textContent('#ticket-count'), '2');
  const sheet = Object.fromEntries((await exportedRows(page)).map((row) => [row['文件名'], row]));
  assert.deepEqual(['发票类型', '价税合计', '税额', '识别来源', '车次/航班'].map((column) => sheet['paired.pdf'][column]),
    ['电子发票(铁路电子客票)', 553, 45.66, '客票数据', 'G21']);
  assert.deepEqual(['发票类型', '价税合计', '识别来源', '车次/航班'].map((column) => sheet['rai_issuer_alone.xml'][column]),
    ['电子发票(铁路电子客票)', 553, '客票数据', 'K11']);
  assert.deepEqual(pageErrors(page), []);
});
