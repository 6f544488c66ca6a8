// The automatic layout per kind, cut lines, the summary sheet, the kept
// layout settings and the outputs of a selection, in Chromium through the
// scripted bridge (no host PDF methods: the page's own routes). The real
// host's merged PDF and print are checked in tests/e2e/layout.test.mjs.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';
import * as XLSX from 'xlsx';
import { getCalls, openPage, pageErrors } from './harness.mjs';
import { payloadOf } from './invoice-fixtures.mjs';
import {
  fileRecord,
  importFiles,
  loadFromTestData,
  near,
  outputSheetSources,
  pendingPrint,
  qrInvoicePng,
  readSheet,
  setLayout,
  solid,
  waitForSheets,
} from './sheet-fixtures.mjs';

const run = promisify(execFile);
const workDir = await mkdtemp(join(tmpdir(), 'layout-browser-'));
after(() => rm(workDir, { recursive: true, force: true }));

// A mixed batch in queue order (kept by sorting nothing away: all dated
// alike): VAT and fully digital invoices, train and air tickets and a scan
// without a code.
function mixedFiles() {
  const invoice = (name, type, number) => [name, fileRecord(name, qrInvoicePng(payloadOf({ type, number, amount: '100.00', date: '20240301' })))];
  return Object.fromEntries([
    invoice('vat-1.png', '01', '10000001'),
    invoice('digital-1.png', '32', '24110000000000000001'),
    invoice('train-1.png', '51', '51000001'),
    invoice('train-2.png', '51', '51000002'),
    invoice('air-1.png', '61', '61000001'),
    invoice('vat-2.png', '04', '10000002'),
    invoice('train-3.png', '51', '51000003'),
    ['scan.png', fileRecord('scan.png', solid(600, 800, [235, 235, 235]))],
  ]);
}

// The settings the page saved last, kept in the test's own store, and given
// back by LoadSheetSettings to the next page: a restart.
const keptSettings = {
  LoadSheetSettings: '() => window.__testData.kept ?? null',
  SaveSheetSettings: '(settings) => { window.__savedSettings = settings; return null; }',
};

function openWith(files, { kept = null, app = {} } = {}) {
  return openPage({
    app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: pendingPrint, ...keptSettings, ...app },
    data: { files, kept },
  });
}

async function groupLabels(page) {
  return page.$$eval('#page-list .page-group-label', (nodes) => nodes.map((n) => n.textContent));
}

// The settings the page saved last, once they hold `expected` (a save
// follows a change by a moment, so an earlier change's may still be there).
async function savedSettings(page, expected) {
  await page.waitForFunction((want) => {
    const saved = window.__savedSettings;
    if (!saved) return false;
    return !want || Object.entries(want).every(([key, value]) => JSON.stringify(saved[key]) === JSON.stringify(value));
  }, expected, { timeout: 10000 });
  return page.evaluate(() => window.__savedSettings);
}

test('automatic layout: groups by kind in queue order, default and changed per-kind choices, kept across a restart', async () => {
  const files = mixedFiles();
  const page = await openWith(files);
  assert.equal(await page.inputValue('#layout-select'), 'dual', 'two per sheet at first start');
  await importFiles(page, Object.keys(files), 4);
  await setLayout(page, 'auto');
  // Invoices 3 at 2 a sheet, train tickets 3 at 4, the air ticket alone, the scan whole.
  await waitForSheets(page, 5);
  assert.deepEqual(await groupLabels(page), ['发票 · 2张/页 · 共 2 页', '火车票 · 4张/页 · 共 1 页', '机票 · 4张/页 · 共 1 页', '未识别 · 1张/页 · 共 1 页']);
  const orientations = await page.$$eval('#page-list .a4-paper', (nodes) => nodes.map((n) => n.dataset.orientation));
  assert.deepEqual(orientations, ['portrait', 'portrait', 'landscape', 'landscape', 'portrait']);

  // Tickets one per sheet from the popover beside the select.
  await page.click('#layout-settings-button');
  assert.equal(await page.isVisible('#layout-settings'), true);
  await page.selectOption('#kind-layouts select[data-kind="train"]', 'single');
  await page.selectOption('#kind-layouts select[data-kind="invoice"]', 'quad');
  await waitForSheets(page, 6);
  assert.deepEqual(await groupLabels(page), ['发票 · 4张/页 · 共 1 页', '火车票 · 1张/页 · 共 3 页', '机票 · 4张/页 · 共 1 页', '未识别 · 1张/页 · 共 1 页']);
  const saved = await savedSettings(page, { kindLayouts: { invoice: 'quad', train: 'single', air: 'quad', unrecognised: 'single' } });
  assert.deepEqual(saved, {
    layoutMode: 'auto',
    kindLayouts: { invoice: 'quad', train: 'single', air: 'quad', unrecognised: 'single' },
    cutLines: null,
    printSummary: false,
  });

  // The next start reads them back: the same sheets from the same files.
  const again = await openWith(files, { kept: saved });
  await again.waitForFunction(() => document.getElementById('layout-select').value === 'auto');
  assert.equal(await again.textContent('.custom-select-trigger--layout .trigger-value'), '按类型自动排版');
  await importFiles(again, Object.keys(files), 6);
  assert.deepEqual(await groupLabels(again), await groupLabels(page));
  assert.equal(await again.inputValue('#kind-layouts select[data-kind="invoice"]'), 'quad');

  // The three layouts, chosen again, are as ever: no groups.
  await setLayout(again, 'quad');
  await waitForSheets(again, 2, 'landscape');
  assert.deepEqual(await groupLabels(again), []);
  assert.deepEqual(pageErrors(page), []);
  assert.deepEqual(pageErrors(again), []);
});

// Along the dual sheet's line (y 2481, x 68..3440): how often the colour
// changes between line and white, and which colours it shows.
// With `shown`, the preview's own smaller bitmap, at the same places scaled.
async function alongTheLine(page, { shown = false } = {}) {
  const scale = shown ? (await readSheet(page, 0, { shown })).width / 3508 : 1;
  const xs = Array.from({ length: 336 }, (_, i) => Math.round((80 + i * 10) * scale));
  const sheet = await readSheet(page, 0, { shown, points: xs.map((x) => [x, Math.round(2481 * scale)]) });
  let changes = 0;
  const white = (c) => c.every((v) => v > 245);
  sheet.colours.forEach((c, i) => {
    if (i && white(c) !== white(sheet.colours[i - 1])) changes += 1;
  });
  return { changes, inked: sheet.colours.filter((c) => !white(c)) };
}

// The page's own merged PDF (jsPDF), saved through the button: the file.
async function savedPdf(page, name) {
  const before = (await getCalls(page, 'SaveGeneratedFile')).filter((c) => c.args[2] === 'pdf').length;
  await page.click('#download-button');
  await page.waitForFunction((n) => window.__calls.filter((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'pdf').length > n, before, { timeout: 120000 });
  const pdf = (await getCalls(page, 'SaveGeneratedFile')).filter((c) => c.args[2] === 'pdf').at(-1);
  const file = join(workDir, name);
  await writeFile(file, Buffer.from(pdf.args[1], 'base64'));
  return file;
}

// Along the middle line of a portrait dual page (about 421 pt down) as
// poppler draws the PDF at 72 dpi: how often ink and paper alternate, on the
// row of the line (the sheet's bitmap puts it a pixel up or down).
async function changesAlongPdfLine(file) {
  const { stdout } = await run('pdftoppm', ['-f', '1', '-l', '1', '-r', '72', '-gray', file], { encoding: 'buffer', maxBuffer: 1 << 24 });
  let at = 0;
  for (let fields = 0; fields < 4; at += 1) if (stdout[at] === 0x0a || stdout[at] === 0x20) fields += 1;
  const [width] = stdout.subarray(0, at).toString().split(/\s+/).slice(1, 3).map(Number);
  let most = 0;
  for (let y = 418; y <= 424; y += 1) {
    const row = stdout.subarray(at + y * width, at + (y + 1) * width);
    let changes = 0;
    for (let x = 16; x < width - 16; x += 1) if ((row[x] < 235) !== (row[x - 1] < 235)) changes += 1;
    most = Math.max(most, changes);
  }
  return most;
}

test('cut lines: dashed and darker when on (by default in the automatic layout), the solid divider when off', async () => {
  const files = { 'a.png': fileRecord('a.png', solid(300, 200, [255, 0, 0])), 'b.png': fileRecord('b.png', solid(300, 200, [0, 0, 255])) };
  const page = await openWith(files);
  await importFiles(page, ['a.png', 'b.png'], 1);
  assert.equal(await page.isChecked('#cut-lines-toggle'), false, 'off in the three layouts');
  const plain = await alongTheLine(page);
  assert.equal(plain.changes, 0);
  assert.ok(plain.inked.every((c) => near(c, [0xd0, 0xd5, 0xdd])));
  await page.evaluate(() => window.__resolveDeferred('print-1', null));
  await page.waitForFunction(() => !document.getElementById('print-button').disabled);
  assert.ok(await changesAlongPdfLine(await savedPdf(page, 'solid.pdf')) <= 4, 'the solid divider in the page\'s own PDF');

  const solidShown = await page.evaluate(() => document.querySelector('#page-list img')?.getAttribute('src'));
  await page.click('#layout-settings-button');
  await page.check('#cut-lines-toggle');
  await page.waitForFunction(() => window.__savedSettings && window.__savedSettings.cutLines === true);
  // The one sheet is one sheet before and after: the new drawing is told by
  // its bitmap.
  await page.waitForFunction((before) => {
    const img = document.querySelector('#page-list img');
    return img && img.getAttribute('src') !== before && img.complete && img.naturalWidth > 0;
  }, solidShown, { timeout: 30000 });
  await waitForSheets(page, 1);
  // The first print's copy goes at its clean-up; reading before then would
  // take its bitmaps, released meanwhile.
  await page.waitForFunction(() => document.querySelectorAll('#print-root img').length === 0, null, { timeout: 30000 });
  const cut = await alongTheLine(page);
  // About 3 mm on, 2 mm off over 200 mm of line.
  assert.ok(cut.changes > 60, `${cut.changes} changes along the cut line`);
  assert.ok(cut.inked.every((c) => near(c, [0x98, 0xa2, 0xb3], 3)), 'the cut lines\' grey');
  // The preview itself shows the dashes too, on its own smaller bitmap.
  const shown = await readSheet(page, 0, { shown: true, points: [] });
  assert.ok(shown.width < 3508);
  const onScreen = await alongTheLine(page, { shown: true });
  assert.ok(onScreen.changes > 40, `${onScreen.changes} changes along the preview's cut line`);
  // And the page's own PDF, the route without the host's writer.
  await page.evaluate(() => window.__resolveDeferred('print-2', null));
  await page.waitForFunction(() => !document.getElementById('print-button').disabled);
  const dashes = await changesAlongPdfLine(await savedPdf(page, 'cut.pdf'));
  assert.ok(dashes > 60, `${dashes} changes along the cut line of the page's own PDF`);
  assert.deepEqual(pageErrors(page), []);
});

test('summary sheet: first in the preview and the print; several pages for a long batch', async () => {
  const files = {};
  for (let i = 0; i < 46; i += 1) {
    const name = `inv-${String(i).padStart(2, '0')}.png`;
    files[name] = fileRecord(name, qrInvoicePng(payloadOf({ type: '04', number: String(20000000 + i), amount: '12.50', date: '20240301' }), 450, 280));
  }
  const page = await openWith(files, { kept: { layoutMode: 'quad', printSummary: true } });
  await page.waitForFunction(() => document.getElementById('print-summary-toggle').checked);
  await importFiles(page, Object.keys(files));
  // 46 rows: two summary pages (45 rows a page), then 12 quad sheets.
  await waitForSheets(page, 14);
  assert.deepEqual(await groupLabels(page), ['汇总表 · 共 2 页']);
  const orientations = await page.$$eval('#page-list .a4-paper', (nodes) => nodes.map((n) => n.dataset.orientation));
  assert.deepEqual(orientations.slice(0, 3), ['portrait', 'portrait', 'landscape']);
  // The full-size summary page of the outputs: its title drawn on its
  // baseline (58 pt from the top), centred over the table.
  const pixelsPerPoint = 3508 / 595.28;
  const first = await readSheet(page, 0, { scans: [{ axis: 'x', at: Math.round(56 * pixelsPerPoint), from: 0, to: 3508 }] });
  assert.deepEqual([first.width, first.height], [3508, 4961]);
  const [left, right] = first.extents[0];
  assert.ok(left !== null, 'the title is drawn');
  assert.ok(Math.abs((left + right) / 2 - ((70 + 561.28) / 2) * pixelsPerPoint) < 40, `title centred: ${left}..${right}`);
  assert.equal((await outputSheetSources(page)).length, 14);
  assert.deepEqual(pageErrors(page), []);
});

test('a selection of 3 of 10 rows: the sheets, the print, the PDF and the spreadsheet take those 3; the filters narrow them too', async () => {
  const files = {};
  for (let i = 0; i < 10; i += 1) {
    const name = `row-${i}.png`;
    files[name] = fileRecord(name, qrInvoicePng(payloadOf({ type: '10', number: String(30000000 + i), amount: `${i + 1}.00`, date: `202403${String(10 + i)}` })));
  }
  files['odd.png'] = fileRecord('odd.png', solid(600, 800, [240, 240, 240]));
  const page = await openWith(files);
  await importFiles(page, Object.keys(files), 6);
  assert.equal(await page.isHidden('#output-scope'), true);
  const row = (name) => page.locator('#queue .queue-item', { hasText: name });
  await row('row-2.png').click();
  await row('row-4.png').click({ modifiers: ['Control'] });
  await row('row-3.png').click({ modifiers: ['Control'] });
  await page.waitForFunction(() => document.getElementById('output-scope-text').textContent === '已选 3 张');
  assert.equal(await page.locator('#queue .queue-item.selected').count(), 3);
  // The note lies over nothing: each tab, control and column head is what
  // a click at its middle reaches.
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(
    '.invoice-tab:not([hidden]), #output-scope, .toolbar-actions .tool-btn, .list-toolbar .custom-select-trigger, .queue-head-cell',
  )].filter((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return !(hit && element.contains(hit));
  }).map((element) => element.textContent.trim())), []);
  await waitForSheets(page, 2);
  assert.equal((await outputSheetSources(page)).length, 2, 'the print copy');
  await page.evaluate(() => window.__resolveDeferred('print-1', null));
  await page.waitForFunction(() => !document.getElementById('print-button').disabled);

  await page.click('#export-data-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'xlsx'), null, { timeout: 60000 });
  const xlsx = (await getCalls(page, 'SaveGeneratedFile')).find((c) => c.args[2] === 'xlsx');
  assert.match(xlsx.args[0], /_总额12\.00元_/, 'the total of the three');
  const book = XLSX.read(Buffer.from(xlsx.args[1], 'base64'));
  const rows = XLSX.utils.sheet_to_json(book.Sheets[book.SheetNames[0]]);
  assert.deepEqual(rows.map((r) => r['文件名']), ['row-2.png', 'row-3.png', 'row-4.png']);

  await page.click('#download-button');
  await page.waitForFunction(() => window.__calls.some((c) => c.method === 'SaveGeneratedFile' && c.args[2] === 'pdf'), null, { timeout: 120000 });
  const pdf = (await getCalls(page, 'SaveGeneratedFile')).find((c) => c.args[2] === 'pdf');
  const file = join(workDir, 'selection.pdf');
  await writeFile(file, Buffer.from(pdf.args[1], 'base64'));
  assert.match((await run('pdfinfo', [file])).stdout, /^Pages:\s+2$/m);

  // Shift-click: the range from the last clicked row; Ctrl+A in the list: all shown.
  await row('row-6.png').click({ modifiers: ['Shift'] });
  await page.waitForFunction(() => document.getElementById('output-scope-text').textContent === '已选 4 张');
  await page.keyboard.press('Control+a');
  await page.waitForFunction(() => document.getElementById('output-scope-text').textContent === '已选 11 张');
  await page.click('#output-scope-clear');
  assert.equal(await page.isHidden('#output-scope'), true);
  await waitForSheets(page, 6);

  // No selection: the filter tab narrows the outputs (the unrecognised scan alone).
  await page.locator('.invoice-tab').nth(2).click();
  await page.waitForFunction(() => document.getElementById('output-scope-text').textContent === '已选 1 张');
  await waitForSheets(page, 1);
  await page.locator('.invoice-tab').nth(0).click();
  await waitForSheets(page, 6);
  assert.equal(await page.isHidden('#output-scope'), true);
  assert.deepEqual(pageErrors(page), []);
});
