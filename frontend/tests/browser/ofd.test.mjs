// OFD invoices in Chromium: generated packages (classic and fully digital
// layouts, embedded and named fonts, a template, seals as PNG and as OFD
// pictures, the QR code as an image object, with and without invoice data,
// damaged ones) and the shared real invoices: drawn page images, rows,
// recognition source, and their place in the merged PDF and the print copy.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { getCalls, openPage, pageErrors } from './harness.mjs';
import {
  TEXT_INVOICE_DEFAULTS, countLivePageCanvases, dropAndWait, fileRecord, loadFromTestData, readRows, recordObjectUrls, textInvoiceRuns,
} from './invoice-fixtures.mjs';
import { pngOf } from './sheet-fixtures.mjs';
import { convertedOfd, ofdInvoice, ofdWithBoxFont, realOfdDir } from '../support/ofd-fixtures.mjs';
import { withPart } from '../support/hostile-ofd.mjs';

const run = promisify(execFile);
const workDir = await mkdtemp(join(tmpdir(), 'ofd-test-'));
after(() => rm(workDir, { recursive: true, force: true }));

// Pixels per mm of a page drawn at 3 px per point.
const PX_PER_MM = (3 * 72) / 25.4;

function record(name, bytes) {
  return fileRecord(name, Buffer.from(bytes).toString('base64'), 'application/ofd');
}

// Log lines "[tag] name" -> second value, for the tags given.
function logLines(page, tags) {
  const lines = Object.fromEntries(tags.map((tag) => [tag, {}]));
  page.on('console', async (message) => {
    const [head, value] = message.args();
    if (!head) return;
    const text = await head.jsonValue().catch(() => '');
    for (const tag of tags) {
      if (typeof text === 'string' && text.startsWith(`[${tag}] `)) lines[tag][text.slice(tag.length + 3)] = await value?.jsonValue();
    }
  });
  return lines;
}

// One invoice per sheet, so the page count names the pages imported (the
// select is hidden while the queue is empty).
function singleLayout(page) {
  return page.evaluate(() => {
    const select = document.getElementById('layout-select');
    select.value = 'single';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

// Drops one file and gives back its row and, when it was drawn, its first
// page image (the first object URL the import makes and keeps: the reader's
// own, made to learn an image's size, are let go at once; a failed file
// makes none, the sheets rebuilt after it do).
async function importOne(page, name) {
  const before = await page.evaluate(() => window.__objectUrls.created.length);
  await dropAndWait(page, [name]);
  const url = await page.evaluate((n) => window.__objectUrls.created.slice(n).find((made) => !window.__objectUrls.revoked.includes(made)), before);
  const row = (await readRows(page)).find((r) => r.name === name);
  const source = await page.$$eval('#queue .queue-item', (rows, n) => {
    const item = rows.find((r) => r.querySelector('.queue-cell.name').textContent === n);
    return item.querySelector('.source-line')?.textContent ?? null;
  }, name);
  return { row, source, image: url && !row.error ? await pngOf(page, url) : null };
}

// Pixels of a box in mm that satisfy `test`.
function count(image, box, test, margin = 0) {
  const x0 = Math.max(0, Math.floor((box.x - margin) * PX_PER_MM));
  const y0 = Math.max(0, Math.floor((box.y - margin) * PX_PER_MM));
  const x1 = Math.min(image.width, Math.ceil((box.x + box.w + margin) * PX_PER_MM));
  const y1 = Math.min(image.height, Math.ceil((box.y + box.h + margin) * PX_PER_MM));
  let n = 0;
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      const i = (y * image.width + x) * 4;
      if (test(image.data[i], image.data[i + 1], image.data[i + 2])) n += 1;
    }
  }
  return n;
}
const isRed = (r, g, b) => r > 180 && g < 110 && b < 110;
const isDark = (r, g, b) => r < 110 && g < 110 && b < 110;
const whole = (image) => ({ x: 0, y: 0, w: image.width / PX_PER_MM, h: image.height / PX_PER_MM });

function decodeQrIn(image, box) {
  const x0 = Math.floor((box.x - 2) * PX_PER_MM);
  const y0 = Math.floor((box.y - 2) * PX_PER_MM);
  const w = Math.ceil((box.w + 4) * PX_PER_MM);
  const h = Math.ceil((box.h + 4) * PX_PER_MM);
  const crop = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y += 1) crop.set(image.data.subarray(((y0 + y) * image.width + x0) * 4, ((y0 + y) * image.width + x0 + w) * 4), y * w * 4);
  return jsQR(crop, w, h)?.data ?? null;
}

// What the drawn page must show: the QR code where the image object is, the
// seal's red only inside the stamp's box, ink inside every text box and
// (almost) none in the band around it (narrower than the gap between boxes).
function assertDrawn(made, image, label) {
  assert.deepEqual([image.width, image.height], [1785, 1190], label);
  assert.equal(decodeQrIn(image, made.qrBox), made.payload, `${label}: QR code`);
  const redInside = count(image, made.sealBox, isRed);
  const redAll = count(image, whole(image), isRed);
  assert.ok(redInside > 0.4 * made.sealBox.w * made.sealBox.h * PX_PER_MM * PX_PER_MM * 0.78, `${label}: seal red ${redInside}`);
  assert.ok(redAll - redInside < 50, `${label}: red outside the stamp ${redAll - redInside}`);
  for (const box of made.textBoxes) {
    const inside = count(image, box, isDark);
    const around = count(image, box, isDark, 0.8) - inside;
    assert.ok(inside > 60, `${label}: ink in ${JSON.stringify(box)}: ${inside}`);
    assert.ok(around < inside * 0.05, `${label}: ink around ${JSON.stringify(box)}: ${around} (inside ${inside})`);
  }
}

test('generated OFD invoices: drawn pages, recognition from data or QR code, damaged packages', async () => {
  const cases = {
    'classic-data.ofd': { made: ofdInvoice({ layout: 'classic', data: 'attachment', seal: 'png' }), source: '识别自OFD发票数据' },
    'digital-tags.ofd': { made: ofdInvoice({ layout: 'digital', data: 'tags', seal: 'ofd', embeddedFont: true }), source: '识别自OFD发票数据' },
    'classic-qr.ofd': {
      made: ofdInvoice({ layout: 'classic', data: 'none', seal: 'ofd', embeddedFont: true, fields: { number: '87654321', date: '20240215' } }),
      source: '识别自二维码',
    },
    // The QR code as classic invoice producers store it: a JBIG2 file, and
    // the bare segments of the embedded form.
    'classic-jbig2.ofd': {
      made: ofdInvoice({ layout: 'classic', data: 'none', qrImage: 'jbig2', fields: { number: '11223344', date: '20240301' } }),
      source: '识别自二维码',
    },
    'classic-jbig2-segments.ofd': {
      made: ofdInvoice({ layout: 'classic', data: 'none', qrImage: 'jbig2-segments', fields: { number: '55667788', type: '20' } }),
      source: '识别自二维码',
    },
    // Fonts beside Doc_0/, named by a PublicRes.xml without a BaseLoc.
    'digital-beside.ofd': { made: ofdInvoice({ layout: 'digital', data: 'tags', embeddedFont: true, fontsBeside: true, fields: { number: '24440000000099887766' } }), source: '识别自OFD发票数据' },
  };
  const broken = {
    'damaged.ofd': ofdInvoice({ broken: 'zip' }).bytes,
    'missing-page.ofd': ofdInvoice({ broken: 'page' }).bytes,
  };
  const files = {
    ...Object.fromEntries(Object.entries(cases).map(([name, c]) => [name, record(name, c.made.bytes)])),
    ...Object.fromEntries(Object.entries(broken).map(([name, bytes]) => [name, record(name, bytes)])),
  };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init: recordObjectUrls });
  await singleLayout(page);
  const log = logLines(page, ['发票数据识别成功', '二维码识别成功', '二维码识别失败', '预览生成失败']);

  const expectedRows = {
    'classic-data.ofd': { type: '普票', number: '345678', date: '2024-01-31', amount: '100.50元', status: '正常' },
    'digital-tags.ofd': { type: '普票', number: '345678', date: '2024-01-31', amount: '100.50元', status: '正常' },
    'classic-qr.ofd': { type: '普票', number: '654321', date: '2024-02-15', amount: '100.50元', status: '正常' },
    'classic-jbig2.ofd': { type: '普票', number: '223344', date: '2024-03-01', amount: '100.50元', status: '正常' },
    'classic-jbig2-segments.ofd': { type: '专票', number: '667788', date: '2024-01-31', amount: '100.50元', status: '正常' },
    'digital-beside.ofd': { type: '普票', number: '887766', date: '2024-01-31', amount: '100.50元', status: '正常' },
  };
  const drawnImages = {};
  for (const [name, { made, source }] of Object.entries(cases)) {
    const { row, source: shown, image } = await importOne(page, name);
    drawnImages[name] = image;
    const { type, number, date, amount, status } = row;
    assert.deepEqual({ type, number, date, amount, status }, expectedRows[name], name);
    assert.equal(row.error, null, name);
    assert.equal(shown, source, name);
    assertDrawn(made, image, name);
  }
  assert.equal(log['发票数据识别成功']['classic-data.ofd'], cases['classic-data.ofd'].made.payload);
  // The title runs under the seal: the seal's red multiplied over its brown
  // ink leaves it legible (darker than either), as a stamp on paper does.
  {
    const image = drawnImages['classic-data.ofd'];
    const inkUnderSeal = (r, g, b) => r > 90 && r < 175 && g < 40 && b < 40;
    assert.ok(count(image, cases['classic-data.ofd'].made.sealBox, inkUnderSeal) > 100, 'the title under the seal');
  }
  assert.equal(log['二维码识别成功']['classic-qr.ofd'], cases['classic-qr.ofd'].made.payload);
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 6 页', null, { timeout: 60000 });

  for (const [name, message] of [
    ['damaged.ofd', /^预览失败：OFD文件解压失败: .+/],
    ['missing-page.ofd', /^预览失败：OFD文件缺少部件: Doc_0\/Pages\/Page_0\/Content\.xml$/],
  ]) {
    const { row } = await importOne(page, name);
    assert.match(row.error, message, name);
    assert.equal(row.status, '未识别', name);
    assert.match(log['预览生成失败'][name], /^OFD文件/);
    assert.equal(log['二维码识别失败'][name], '缺少可识别的页面图像');
  }
  // The damaged files add no page to the sheets.
  await page.waitForFunction(() => document.getElementById('file-count').textContent === '8', null, { timeout: 60000 });
  assert.equal(await page.textContent('#page-count'), '共 6 页');
  assert.deepEqual(pageErrors(page), []);
});

test('a long OFD is drawn with a bounded number of pages waiting for their PNGs', async () => {
  const pages = 12;
  const bytes = withPart(ofdInvoice().bytes, 'Doc_0/Document.xml', (xml) => xml.replace(/<ofd:Pages>.*<\/ofd:Pages>/,
    `<ofd:Pages>${'<ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/>'.repeat(pages)}</ofd:Pages>`));
  const files = { 'long.ofd': record('long.ofd', bytes) };
  // A page canvas lives until its page's PNG is written.
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init: countLivePageCanvases });
  await singleLayout(page);
  await dropAndWait(page, ['long.ofd']);
  await page.waitForFunction((n) => document.getElementById('page-count').textContent === `共 ${n} 页`, pages, { timeout: 60000 });
  const rows = await readRows(page);
  assert.deepEqual(rows.map((row) => [row.name, row.number, row.status]), [['long.ofd', '345678', '正常']]);
  const most = await page.evaluate(() => window.__canvases.most);
  assert.ok(most >= 1 && most <= 3, `page canvases alive at once: ${most}`);
  assert.deepEqual(pageErrors(page), []);
});

test('OFD pages go into the merged PDF and the print copy like any page, a JBIG2 QR code with them', async () => {
  const made = ofdInvoice({ data: 'attachment', qrImage: 'jbig2' });
  const files = { 'a.ofd': record('a.ofd', made.bytes) };
  const page = await openPage({
    app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: '() => window.__defer("print")' },
    data: { files },
    init: recordObjectUrls,
  });
  await dropAndWait(page, ['a.ofd']);
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 1 页', null, { timeout: 60000 });

  await page.click('#print-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'PrintPreviewWindow'));
  const printed = await page.$$eval('#print-root img', (images) => images.map((image) => image.getAttribute('src')));
  assert.equal(printed.length, 1);
  const sheet = await pngOf(page, printed[0]);
  assert.equal(jsQR(new Uint8ClampedArray(sheet.data), sheet.width, sheet.height)?.data, made.payload, 'the QR code is on the printed sheet');
  await page.evaluate(() => window.__resolveDeferred('print', null));

  await page.click('#download-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'pdf'), null, { timeout: 120000 });
  const [call] = (await getCalls(page, 'SaveGeneratedFile')).filter((c) => c.args[2] === 'pdf');
  const file = join(workDir, 'merged.pdf');
  await writeFile(file, Buffer.from(call.args[1], 'base64'));
  const { stdout } = await run('pdfinfo', [file]);
  assert.match(stdout, /^Pages:\s+1$/m);
  await run('pdftoppm', ['-png', '-r', '100', '-singlefile', file, join(workDir, 'merged')]);
  const rendered = PNG.sync.read(await readFile(join(workDir, 'merged.png')));
  assert.ok(count(rendered, { x: 0, y: 0, w: rendered.width / PX_PER_MM, h: rendered.height / PX_PER_MM }, isRed) > 200, 'the seal is in the merged PDF');
  assert.equal(jsQR(new Uint8ClampedArray(rendered.data), rendered.width, rendered.height)?.data, made.payload, 'the QR code is in the merged PDF');
});

const REAL = realOfdDir();

test('the real OFD invoices: drawn with text, lines, QR code and seal; recognised from their own data', { skip: !REAL && '../shared/fixtures/ofd is not beside this checkout' }, async () => {
  const names = ['invoice-sample.ofd', 'invoice-999.ofd'];
  const files = {};
  const originals = {};
  for (const name of names) {
    const bytes = await readFile(join(REAL, name));
    files[name] = record(name, bytes);
    // The expected fields, read straight from the package's original_invoice.xml.
    const { unzipSync, strFromU8 } = await import('fflate');
    const xml = strFromU8(unzipSync(new Uint8Array(bytes))['Doc_0/Attachs/original_invoice.xml']);
    const tag = (local) => new RegExp(`<fp:${local}>([^<]*)</fp:${local}>`).exec(xml)[1].trim();
    const digits = tag('IssueDate').replace(/\D/g, '');
    originals[name] = {
      number: tag('InvoiceNo').slice(-6),
      date: `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6, 8)}`,
      // The 价税合计 leads the amount cell; the QR code's amount before tax stands small under it.
      amount: `${Number(tag('TaxInclusiveTotalAmount')).toLocaleString('en-US', { minimumFractionDigits: 2 })}元`,
      qr: `不含税 ${Number(tag('TaxExclusiveTotalAmount')).toLocaleString('en-US', { minimumFractionDigits: 2 })}`,
      graphCode: tag('GraphCode'),
    };
  }
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init: recordObjectUrls });
  await singleLayout(page);
  for (const name of names) {
    const { row, source, image } = await importOne(page, name);
    const expected = originals[name];
    assert.deepEqual([row.number, row.date, row.amount, row.qr, row.status, row.type],
      [expected.number, expected.date, expected.amount, expected.qr, '正常', '普票'], name);
    assert.equal(source, '识别自OFD发票数据', name);
    assert.deepEqual([image.width, image.height], [1785, 1190], name);
    // The QR code of the drawn page holds the data's own GraphCode.
    assert.equal(decodeQrIn(image, { x: 6, y: 2, w: 26, h: 26 }), expected.graphCode, `${name}: QR code`);
    // The seal (an OFD picture) inside its stamp annotation 90 8 30 20.
    const stamp = { x: 90, y: 8, w: 30, h: 20 };
    const redInside = count(image, stamp, isRed);
    assert.ok(redInside > 2000, `${name}: seal red ${redInside}`);
    assert.ok(count(image, whole(image), isRed) - redInside < 100, `${name}: red outside the stamp`);
    // Template lines (brown) across the table, and the seller's name as text.
    const isBrown = (r, g, b) => r > 120 && r < 200 && g > 50 && g < 120 && b < 80;
    assert.ok(count(image, { x: 10, y: 29.5, w: 190, h: 1 }, isBrown) > 1000, `${name}: frame line`);
    assert.ok(count(image, { x: 36, y: 104, w: 40, h: 5 }, isDark) > 200, `${name}: seller name`);
  }
  // invoice-999 has five pages, all on the sheets.
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 6 页', null, { timeout: 60000 });
  assert.deepEqual(pageErrors(page), []);
});

test('a converted OFD without data: its fields read from its text objects, its masked picture no block over the title', async () => {
  const f = TEXT_INVOICE_DEFAULTS.digital;
  // A line set in a font narrower than any installed one: its Boundary is
  // half a size per character, which the installed fonts overrun.
  const narrow = ['MWMWMWMWMWMWMWMW', 30, 360, 9, 0.5];
  const made = convertedOfd([...textInvoiceRuns('digital', f), narrow]);
  const files = { 'converted.ofd': record('converted.ofd', made.bytes) };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init: recordObjectUrls });
  const { row, image } = await importOne(page, 'converted.ofd');
  // The fully digital kind by its title: the row's amount is the total.
  assert.deepEqual([row.type, row.number, row.date, row.amount, row.status], ['普票', '101796', '2024-12-05', '106.00元', '正常']);
  assert.equal(row.error, null);
  // The mask keeps a tenth of the red picture; the title under it is drawn.
  const inBar = count(image, made.barBox, isRed);
  const inTitle = count(image, made.titleBox, isRed);
  assert.ok(inBar > 0.5 * made.barBox.w * made.barBox.h * PX_PER_MM * PX_PER_MM, `red bar ${inBar}`);
  assert.ok(inTitle - inBar < 0.05 * inBar, `red beyond the mask: ${inTitle - inBar}`);
  const rest = { ...made.titleBox, x: made.barBox.x + made.barBox.w, w: made.titleBox.w - made.barBox.w };
  assert.ok(count(image, rest, isDark) > 500, 'the title is drawn, not covered');
  // Every line inside its Boundary, the narrow one narrowed to it.
  const narrowBox = made.boxes[made.boxes.length - 1];
  const beyond = { x: narrowBox.x + narrowBox.w + 0.3, y: narrowBox.y, w: 20, h: narrowBox.h };
  assert.ok(count(image, narrowBox, isDark) > 300, 'the narrow line is drawn');
  assert.equal(count(image, beyond, isDark), 0, 'nothing of it past its Boundary');
  assert.deepEqual(pageErrors(page), []);
});

test('a two-page classic invoice whose fields exist only in an XBRL instance of the inv taxonomy', async () => {
  const made = ofdInvoice({ data: 'xbrl', qr: false, goodsList: true, figures: { net: '300.00', tax: '18.00', total: '318.00' }, fields: { amount: '300.00' } });
  const files = { 'two-pages.ofd': record('two-pages.ofd', made.bytes) };
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files }, init: recordObjectUrls });
  await singleLayout(page);
  const { row, source } = await importOne(page, 'two-pages.ofd');
  // The 价税合计 leads the amount cell.
  assert.deepEqual([row.type, row.number, row.date, row.amount, row.status], ['普票', '345678', '2024-01-31', '318.00元', '正常']);
  assert.equal(source, '识别自OFD发票数据');
  // Both pages, the goods list's too, go to the sheets.
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 2 页', null, { timeout: 60000 });
  assert.deepEqual(pageErrors(page), []);
});

test('an embedded subset font the engine refuses draws the glyphs CGTransform names from its own outlines', async () => {
  // Two glyphs 1 (a box 10 × 8 mm at this size), the text "一一": drawn from
  // an installed font it would be two thin strokes.
  const bytes = ofdWithBoxFont('1 1');
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files: { 'subset.ofd': record('subset.ofd', bytes) } }, init: recordObjectUrls });
  const { row, image } = await importOne(page, 'subset.ofd');
  assert.equal(row.status, '正常');
  for (const x of [30, 42]) {
    const glyph = { x: x + 0.3, y: 61.3, w: 9.4, h: 7.4 };
    assert.ok(count(image, glyph, isDark) > 0.9 * glyph.w * glyph.h * PX_PER_MM * PX_PER_MM, `glyph at ${x} mm`);
  }
  // Nothing between the two boxes (10 mm wide, 12 mm apart).
  assert.ok(count(image, { x: 40.4, y: 61, w: 1.2, h: 7 }, isDark) < 30, 'the gap');
  assert.deepEqual(pageErrors(page), []);
});
