// The merged PDF and the spreadsheet made by the toolbar buttons, read back:
// the PDF with poppler (pdfinfo, pdfimages, pdftoppm), the spreadsheet with
// SheetJS. Chromium runs at UTC+8 so that the two file-name dates can differ.

process.env.TZ = 'Asia/Shanghai';

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { promisify } from 'node:util';
import { PNG } from 'pngjs';
import * as XLSX from 'xlsx';
import { pixelsOutsideNeighbourhood } from '../../src/import/pdf-drawing-check.js';
import { getCalls, openPage, pageErrors, resolveDeferred } from './harness.mjs';
import {
  fileRecord,
  importFiles,
  largeCanvases,
  liveObjectUrls,
  loadFromTestData,
  outputSheetSources,
  pendingPrint,
  pngOf,
  qrInvoicePng,
  setLayout,
  solid,
  topBanded,
  trackCanvases,
  trackObjectUrls,
  waitForSheets,
} from './sheet-fixtures.mjs';

const run = promisify(execFile);
// The geometry and drawing code, run in the page on its own canvas: the
// literal composition the sheets of the download must equal.
const composeModule = [
  await readFile(new URL('../../src/constants.js', import.meta.url), 'utf8'),
  await readFile(new URL('../../src/sheets/compose.js', import.meta.url), 'utf8'),
].join('\n');
const workDir = await mkdtemp(join(tmpdir(), 'sheet-output-'));
after(() => rm(workDir, { recursive: true, force: true }));

const A4_PORTRAIT = '595.28 x 841.89 pts (A4)';
const A4_LANDSCAPE = '841.89 x 595.28 pts (A4)';

function bandedInvoices(count, width = 700, height = 450) {
  const files = {};
  for (let i = 0; i < count; i += 1) {
    files[`f${i}.png`] = fileRecord(`f${i}.png`, topBanded(width, height, [200, 30, 30], [20, 40 + 40 * i, 200]));
  }
  return files;
}

// The print double stays pending, so a test can read the full-size sheets
// from the print copy (after its download: a print keeps the toolbar busy).
async function openWith(files, app = {}) {
  const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: pendingPrint, ...app }, data: { files } });
  return page;
}

async function outputSheetPngs(page) {
  return Promise.all((await outputSheetSources(page)).map((src) => pngOf(page, src)));
}

async function savedFile(page, folder) {
  await page.waitForFunction((dir) => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === dir), folder, { timeout: 120000 });
  const call = (await getCalls(page, 'SaveGeneratedFile')).find((c) => c.args[2] === folder);
  const [name, content] = call.args;
  assert.match(content, /^[A-Za-z0-9+/]*={0,2}$/, 'standard base64 with padding');
  return { name, bytes: Buffer.from(content, 'base64') };
}

async function downloadPdf(page, label) {
  await page.click('#download-button');
  const { name, bytes } = await savedFile(page, 'pdf');
  const file = join(workDir, `${label}.pdf`);
  await writeFile(file, bytes);
  return { name, file };
}

async function pdfPages(file) {
  const { stdout } = await run('pdfinfo', ['-f', '1', '-l', '999', file]);
  const count = Number(/^Pages:\s+(\d+)/m.exec(stdout)[1]);
  const sizes = [...stdout.matchAll(/^Page\s+\d+ size:\s+(.+)$/gm)].map((m) => m[1].trim());
  return { count, sizes };
}

async function embeddedImages(file, label) {
  const prefix = join(workDir, `${label}-img`);
  await run('pdfimages', ['-png', file, prefix]);
  const names = (await readdir(workDir)).filter((n) => n.startsWith(`${label}-img`)).sort();
  return Promise.all(names.map(async (n) => PNG.sync.read(await readFile(join(workDir, n)))));
}

async function renderPage(file, label, pageNumber, width, height) {
  const prefix = join(workDir, `${label}-page`);
  await run('pdftoppm', ['-png', '-f', String(pageNumber), '-l', String(pageNumber), '-singlefile', '-scale-to-x', String(width), '-scale-to-y', String(height), file, prefix]);
  return PNG.sync.read(await readFile(`${prefix}.png`));
}

// How two RGB(A) bitmaps differ: size, count of differing pixels, largest
// channel difference, first differing place.
function rgbDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width}x${a.height} vs ${b.width}x${b.height}`;
  let count = 0;
  let largest = 0;
  let first = null;
  for (let i = 0; i < a.data.length; i += 4) {
    const d = Math.max(...[0, 1, 2].map((c) => Math.abs(a.data[i + c] - b.data[i + c])));
    if (!d) continue;
    count += 1;
    largest = Math.max(largest, d);
    first ||= [(i / 4) % a.width, Math.floor(i / 4 / a.width)];
  }
  return count ? `${count} pixels differ, by up to ${largest}, first at ${first}` : 'same';
}

function sameRgb(a, b) {
  if (a.width !== b.width || a.height !== b.height) return false;
  for (let i = 0; i < a.data.length; i += 4) {
    if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2]) return false;
  }
  return true;
}

// Rendered pages are compared with pixelsOutsideNeighbourhood: pixels that lie
// outside the range of the sheet's own pixels within one pixel of the same
// place (and 2 levels). The page is
// 595.28 x 841.89 pt and the sheet 3508 x 4961 px, whose proportions differ by
// 6e-5, so poppler resamples: rows at colour edges come out blended with their
// neighbours. Anything beyond such a one-pixel blend counts.

test('dual: one portrait A4 page per sheet, the embedded images equal the sheets, the render matches them', async () => {
  const files = bandedInvoices(3);
  const page = await openWith(files);
  await importFiles(page, ['f0.png', 'f1.png', 'f2.png'], 2);
  const { name, file } = await downloadPdf(page, 'dual');
  assert.match(name, /^电子发票合并打印-\d{4}-\d{2}-\d{2}\.pdf$/);
  assert.deepEqual(await pdfPages(file), { count: 2, sizes: [A4_PORTRAIT, A4_PORTRAIT] });

  const sheets = await literalSheets(page, 'dual', files);
  const images = await embeddedImages(file, 'dual');
  assert.equal(images.length, 2);
  images.forEach((image, i) => assert.ok(sameRgb(image, sheets[i]), `embedded image ${i + 1} equals its sheet pixel for pixel`));

  const rendered = await renderPage(file, 'dual', 2, 3508, 4961);
  assert.equal(pixelsOutsideNeighbourhood(sheets[1], rendered), 0);
  assert.equal(await page.textContent('#download-button span'), '下载PDF');
  assert.deepEqual(pageErrors(page), []);
});

test('sheets encoded as RGBA PNG (as WebKitGTK encodes every canvas) still go into the PDF pixel for pixel', async () => {
  const page = await openPage({
    app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: pendingPrint },
    data: { files: bandedInvoices(2) },
    init: () => {
      // The page's own canvases only: no image workers.
      window.OffscreenCanvas = undefined;
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (type, options) {
        return getContext.call(this, type, options ? { ...options, alpha: true } : options);
      };
    },
  });
  await importFiles(page, ['f0.png', 'f1.png'], 1);
  const { file } = await downloadPdf(page, 'rgba');
  const [sheet] = await outputSheetPngs(page);
  assert.equal(sheet.colorType, 6, 'the sheet is an RGBA PNG here');
  assert.deepEqual(await pdfPages(file), { count: 1, sizes: [A4_PORTRAIT] });
  const [image] = await embeddedImages(file, 'rgba');
  assert.ok(sameRgb(image, sheet), 'embedded image equals the sheet');
});

// Sheets composed the literal way: the invoice images (drawn 1:1 into their
// page bitmaps at this size) drawn on a document canvas in queue order,
// encoded by the browser.
async function literalSheets(page, layout, files) {
  const encoded = await page.evaluate(async ([source, layoutMode, pngs]) => {
    const compose = await import(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const constants = compose.createConstants();
    const geometry = compose.sheetGeometry(layoutMode, constants);
    const images = await Promise.all(pngs.map(async (base64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      return image;
    }));
    const out = [];
    for (const group of compose.groupIntoSheets(images, geometry.slots.length)) {
      const canvas = document.createElement('canvas');
      canvas.width = geometry.width;
      canvas.height = geometry.height;
      compose.drawSheet(canvas.getContext('2d', { alpha: false, willReadFrequently: true }), geometry, group, true);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      out.push(btoa(text));
    }
    return out;
  }, [composeModule, layout, Object.values(files).map((record) => record.content)]);
  return encoded.map((base64) => PNG.sync.read(Buffer.from(base64, 'base64')));
}

for (const [layout, count, size] of [['dual', 3, [700, 450]], ['quad', 5, [450, 700]]]) {
  test(`${layout}: the merged PDF holds, pixel for pixel, the sheets composed on the page's own canvas`, async () => {
    const files = bandedInvoices(count, ...size);
    const page = await openPage({ app: { LoadInvoiceFiles: loadFromTestData }, data: { files } });
    await setLayout(page, layout);
    await importFiles(page, Object.keys(files));
    await waitForSheets(page, 2, layout === 'quad' ? 'landscape' : 'portrait');
    const expected = await literalSheets(page, layout, files);
    const { file } = await downloadPdf(page, `literal-${layout}`);
    const images = await embeddedImages(file, `literal-${layout}`);
    assert.equal(images.length, expected.length);
    images.forEach((image, i) => assert.equal(rgbDifference(image, expected[i]), 'same', `page ${i + 1} equals the literal sheet`));
    assert.deepEqual(pageErrors(page), []);
  });
}

test('quad: landscape A4 pages, rendered back like the sheets', async () => {
  const page = await openWith(bandedInvoices(5, 450, 700));
  await setLayout(page, 'quad');
  await importFiles(page, Object.keys(bandedInvoices(5)));
  await waitForSheets(page, 2, 'landscape');
  const { file } = await downloadPdf(page, 'quad');
  assert.deepEqual(await pdfPages(file), { count: 2, sizes: [A4_LANDSCAPE, A4_LANDSCAPE] });
  const [sheet] = await outputSheetPngs(page);
  const rendered = await renderPage(file, 'quad', 1, 4961, 3508);
  assert.equal(pixelsOutsideNeighbourhood(sheet, rendered), 0);
});

test('single: each page image whole, undistorted and centred on a portrait page', async () => {
  const files = { 'wide.png': fileRecord('wide.png', solid(700, 350, [200, 30, 30])) };
  const page = await openWith(files);
  await setLayout(page, 'single');
  await importFiles(page, ['wide.png'], 1);
  const { file } = await downloadPdf(page, 'single');
  assert.deepEqual(await pdfPages(file), { count: 1, sizes: [A4_PORTRAIT] });
  const [image] = await embeddedImages(file, 'single');
  const [sheet] = await outputSheetPngs(page);
  assert.deepEqual([sheet.width, sheet.height], [700, 350], 'the output takes the page image itself');
  assert.ok(sameRgb(image, sheet), 'the page image is embedded pixel for pixel');
  // 210 mm wide -> 105 mm high, centred: rows 96..200 of a 210 x 297 render.
  const rendered = await renderPage(file, 'single', 1, 210, 297);
  const redRows = [];
  for (let y = 0; y < 297; y += 1) {
    const i = (y * 210 + 105) * 4;
    if (rendered.data[i] > 150 && rendered.data[i + 1] < 100) redRows.push(y);
  }
  assert.ok(Math.abs(redRows[0] - 96) <= 1 && Math.abs(redRows.at(-1) - 200) <= 1, `rows ${redRows[0]}..${redRows.at(-1)}`);
  const left = (105 * 210 + 1) * 4;
  assert.ok(rendered.data[left] > 150 && rendered.data[left + 1] < 100, 'full width');
});

test('the download keeps its sheets while a rebuild replaces them', async () => {
  const page = await openWith(bandedInvoices(4));
  await importFiles(page, ['f0.png', 'f1.png', 'f2.png', 'f3.png'], 2);
  await page.evaluate(() => {
    document.getElementById('download-button').click();
    const select = document.getElementById('layout-select');
    select.value = 'single';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const saved = await savedFile(page, 'pdf');
  const file = join(workDir, 'held.pdf');
  await writeFile(file, saved.bytes);
  assert.deepEqual(await pdfPages(file), { count: 2, sizes: [A4_PORTRAIT, A4_PORTRAIT] });
  assert.equal(await page.locator('.global-notice.is-error').count(), 0);
  await waitForSheets(page, 4, 'portrait');
});

test('no full-size sheet outlives its output, and a clear releases every page and sheet', async () => {
  const page = await openPage({
    app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: pendingPrint },
    data: { files: bandedInvoices(4) },
    init: `(${trackObjectUrls})(); (${trackCanvases})();`,
  });
  await importFiles(page, ['f0.png', 'f1.png', 'f2.png', 'f3.png'], 2);
  const shown = new Set(await liveObjectUrls(page));
  assert.equal(shown.size, 4 + 2, 'four page images and two light sheets');

  await downloadPdf(page, 'released');
  await page.waitForFunction(() => !document.getElementById('download-button').disabled);
  assert.deepEqual(new Set(await liveObjectUrls(page)), shown, 'the PDF leaves no object URL behind');
  assert.equal(await largeCanvases(page), 0, 'nor a full-size canvas');

  const printed = await outputSheetSources(page);
  let live = await liveObjectUrls(page);
  assert.ok(printed.every((src) => live.includes(src) && !shown.has(src)), 'the print copy shows sheets made for it');
  await resolveDeferred(page, 'print-1', null);
  await page.waitForFunction(() => document.getElementById('print-root').childElementCount === 0);
  await page.waitForFunction((n) => window.__liveObjectUrls.size === n, shown.size);
  assert.deepEqual(new Set(await liveObjectUrls(page)), shown, 'the print leaves no object URL behind');
  assert.equal(await largeCanvases(page), 0);

  await page.click('#clear-button');
  await page.waitForFunction(() => document.getElementById('page-count').textContent === '共 0 页');
  live = await liveObjectUrls(page);
  assert.ok(live.length === 4 && live.every((src) => shown.has(src)), 'the sheets go at once; the four page images stay while 撤销 can bring them back');
  // The undo lapses after its notice.
  await page.waitForFunction(() => window.__liveObjectUrls.size === 0, null, { timeout: 60000 });
  live = await liveObjectUrls(page);
  assert.deepEqual(live, [], 'then a clear has released every page image and sheet');
  assert.equal(await page.locator('#page-list img').count(), 0);
  assert.deepEqual(pageErrors(page), []);
});

test('a refused save shows the host message and clears the busy label', async () => {
  const page = await openWith(bandedInvoices(1), { SaveGeneratedFile: () => { throw '保存文件失败: 磁盘已满'; } });
  await importFiles(page, ['f0.png'], 1);
  await page.click('#download-button');
  await page.waitForSelector('.global-notice.is-error');
  assert.equal(await page.textContent('.global-notice.is-error'), '保存文件失败: 磁盘已满');
  assert.equal(await page.textContent('#download-button span'), '下载PDF');
  assert.equal(await page.isDisabled('#download-button'), false);
});

test('spreadsheet: sheet 发票统计 and 汇总, the eight columns first, the printed-text ones and the tickets\' after them, numeric amounts in 0.00, real dates; local date and grouped total in the name, UTC date in the PDF name', async () => {
  const payload = (type, number, amount) => `01,${type},044001900111,${number},${amount},20260301,12345678901234567890,`;
  const files = {
    'a.png': fileRecord('a.png', qrInvoicePng(payload('10', '00000001', '100'))),
    'b.png': fileRecord('b.png', qrInvoicePng(payload('03', '00000002', '2000.5'))),
    'plain.png': fileRecord('plain.png', solid(400, 300, [240, 240, 240])),
  };
  const page = await openWith(files);
  // 2026-03-04 17:30 UTC is already 5 March in Shanghai.
  await page.clock.setFixedTime(new Date('2026-03-04T17:30:00Z'));
  await importFiles(page, ['a.png', 'b.png', 'plain.png'], 2);
  await page.waitForFunction(() => document.getElementById('recognized-count').textContent === '2');

  await page.click('#export-data-button');
  const { name, bytes } = await savedFile(page, 'xlsx');
  assert.equal(name, '2026年03月05日_总额2,100.50元_发票统计.xlsx');
  // Said where it went, until dismissed; a host that cannot show files gets
  // no buttons for it.
  await page.waitForSelector('.global-notice.is-success');
  assert.deepEqual(await page.$eval('.global-notice.is-success', (n) => [
    n.querySelector('.notice-text').textContent, n.querySelector('.notice-note').textContent, n.querySelectorAll('.notice-action').length,
  ]), [`已保存：${name}`, '位于 /tmp/out', 0]);
  const book = XLSX.read(bytes, { type: 'buffer', cellNF: true });
  assert.deepEqual(book.SheetNames, ['发票统计', '汇总']);
  const sheet = book.Sheets['发票统计'];
  // The invoice date as a day number shown yyyy-mm-dd: 2026-03-01.
  const day = 46082;
  const rows = XLSX.utils.sheet_to_json(sheet, { header: 1, defval: null });
  assert.deepEqual(rows[0], [
    '备注', '文件名', '发票类型', '发票代码', '发票号码', '金额', '开票日期', '校验码',
    '税额', '价税合计', '销售方名称', '销售方识别号', '购买方名称', '购买方识别号', '识别来源',
    '乘车人/旅客', '证件号', '车次/航班', '出发地', '到达地', '出行日期', '出发时间', '座位等级', '车厢座位', '承运人',
    '电子客票号', '票价', '燃油附加费', '民航发展基金', '其他税费', '不含税金额', '签名', '签名人', '抬头核对',
  ]);
  const byName = Object.fromEntries(rows.slice(1).map((row) => [row[1], row]));
  // No ticket cells, no signature (this host checks none), no buyer check (no own units set).
  const noTicket = Array(19).fill('');
  // Scans have no text layer: only the source of their fields is added.
  assert.deepEqual(byName['a.png'], ['', 'a.png', '增值税电子普通发票', '044001900111', '00000001', 100, day, '12345678901234567890', '', '', '', '', '', '', 'QR', ...noTicket]);
  assert.deepEqual(byName['b.png'].slice(2, 6), ['03', '044001900111', '00000002', 2000.5]);
  assert.deepEqual(byName['plain.png'], ['', 'plain.png', '', '', '', '', '', '', '', '', '', '', '', '', '', ...noTicket]);
  const amountCells = rows.slice(1).map((_, i) => sheet[`F${i + 2}`]);
  assert.deepEqual(amountCells.map((cell) => cell.t).sort(), ['n', 'n', 's']);
  assert.deepEqual(amountCells.filter((cell) => cell.t === 'n').map((cell) => cell.z), ['0.00', '0.00']);
  assert.equal(sheet.G2.z, 'yyyy-mm-dd');
  assert.ok(sheet['!autofilter']);
  assert.equal(await page.textContent('#export-data-button span'), '导出表格');

  await page.click('#download-button');
  const pdf = await savedFile(page, 'pdf');
  assert.equal(pdf.name, '电子发票合并打印-2026-03-04.pdf');
});

const realInvoices = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../shared/fixtures/real-invoices');

test('a real invoice keeps its red seal in the merged PDF', { skip: !existsSync(realInvoices) && `no real invoices at ${realInvoices}` }, async () => {
  const name = 'didi.pdf';
  const content = (await readFile(join(realInvoices, name))).toString('base64');
  const page = await openWith({ [name]: fileRecord(name, content, 'application/pdf') });
  await importFiles(page, [name], 1);
  const { file } = await downloadPdf(page, 'real');
  assert.deepEqual(await pdfPages(file), { count: 1, sizes: [A4_PORTRAIT] });
  const rendered = await renderPage(file, 'real', 1, 1240, 1754);
  let red = 0;
  for (let i = 0; i < rendered.data.length; i += 4) {
    const [r, g, b] = [rendered.data[i], rendered.data[i + 1], rendered.data[i + 2]];
    if (r > 180 && g < 110 && b < 110) red += 1;
  }
  assert.ok(red > 500, `red seal pixels: ${red}`);
});
