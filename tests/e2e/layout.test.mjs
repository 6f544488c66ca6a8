// The automatic layout per kind, cut lines, the summary sheet and the picked
// rows through the real app: the preview's groups and sheet counts, and the
// merged PDF and the print (the test build's print-to-file hook) holding the
// same pages, compared with the full-size sheets the page composes for its
// outputs. The settings survive a restart of the app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';
import { compareToSheets, outputSheetCells, pdfPages, readable } from './sheet-cells.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const XLSX = createRequire(join(sourceDir, 'frontend/package.json'))('xlsx');

const work = mkdtempSync(join(tmpdir(), 'ov-layout-'));
const printed = join(work, 'printed.pdf');
// Kept across the two launches: the settings file lives here.
const configHome = join(work, 'config');
const invoices = join(work, 'invoices');
let app;

// In queue order (dates ascending, the scan last): invoices, train tickets,
// an air ticket and a scan without a code. Amounts that are totals (fully
// digital invoices, tickets) add up to 1 363.50 yuan.
const BATCH = [
  ['vat-1.pdf', { type: '01', number: '10000001', amount: '100.00', date: '20240301' }],
  ['train-1.pdf', { type: '51', number: '51000001', amount: '50.50', date: '20240302' }],
  ['digital-1.pdf', { type: '32', number: '24110000000000000001', amount: '212.00', date: '20240303' }],
  ['train-2.pdf', { type: '51', number: '51000002', amount: '50.50', date: '20240304' }],
  ['air-1.pdf', { type: '61', number: '61000001', amount: '1000.00', date: '20240305' }],
  ['vat-2.pdf', { type: '04', number: '10000002', amount: '100.00', date: '20240306' }],
  ['train-3.pdf', { type: '51', number: '51000003', amount: '50.50', date: '20240307' }],
];
const FILE_COUNT = BATCH.length + 1;

before(async () => {
  mkdirSync(invoices);
  for (const [name, fields] of BATCH) {
    writeFileSync(join(invoices, name), Buffer.from(await qrInvoicePdf(payloadOf(fields)), 'base64'));
  }
  writeFileSync(join(invoices, 'zz-scan.png'), execFileSync('convert', ['-size', '600x800', 'xc:#e8e8e8', '-fill', '#606060', '-draw', 'rectangle 60,60 540,200', 'png:-']));
  app = await launch();
  await drop();
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});


function launch() {
  return launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed, XDG_CONFIG_HOME: configHome } });
}

async function drop() {
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[invoices]]);
  await app.waitFor(`return document.getElementById('upload-sub').textContent === '已上传${FILE_COUNT}/${FILE_COUNT}个文件'`, { timeout: 120000 });
}

async function waitForSheets(count) {
  await app.waitFor(`return document.getElementById('page-count').textContent === '共 ${count} 页'
    && document.querySelectorAll('#page-list .a4-paper').length === ${count}
    && !document.getElementById('print-button').disabled`, { timeout: 120000 });
}

// A control of the page changed as the user changes it.
async function change(selector, value) {
  await app.execute(`const el = document.querySelector(arguments[0]);
    if (el.type === 'checkbox') el.checked = arguments[1]; else el.value = arguments[1];
    el.dispatchEvent(new Event('change', { bubbles: true })); return true;`, [selector, value]);
}

const groupLabels = () => app.execute("return [...document.querySelectorAll('#page-list .page-group-label')].map((n) => n.textContent);");
const orientations = () => app.execute("return [...document.querySelectorAll('#page-list .a4-paper')].map((n) => n.dataset.orientation);");

async function saveMerged() {
  const dir = app.savedDir('pdf');
  rmSync(dir, { recursive: true, force: true });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor("return !document.getElementById('download-button').disabled", { timeout: 120000 });
  const names = existsSync(dir) ? readdirSync(dir) : [];
  assert.equal(names.length, 1);
  return join(dir, names[0]);
}

async function print() {
  rmSync(printed, { force: true });
  await app.execute("document.getElementById('print-button').click(); return true;");
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
  await waitUntil(() => readable(printed), 'the printed file');
  return pdfPages(printed);
}

// The dash operators of every Flate stream of a PDF ("[a b] 0 d").
function dashOperators(file) {
  const bytes = readFileSync(file);
  const found = [];
  let at = 0;
  for (;;) {
    const start = bytes.indexOf('stream', at, 'latin1');
    if (start < 0) break;
    const dataStart = bytes[start + 6] === 0x0d ? start + 8 : start + 7;
    const end = bytes.indexOf('endstream', dataStart, 'latin1');
    if (end < 0) break;
    try {
      const text = inflateSync(bytes.subarray(dataStart, end)).toString('latin1');
      found.push(...(text.match(/\[[\d. ]+\] 0 d/g) || []));
    } catch {
      // Not a Flate stream (images pass through as they are).
    }
    at = end + 9;
  }
  return found;
}

// Along the middle line of a dual page (y = 421 pt) as poppler draws it:
// how often ink and paper alternate.
function changesAlongDualLine(file, pageNumber) {
  const ppm = execFileSync('pdftoppm', ['-f', String(pageNumber), '-l', String(pageNumber), '-r', '72', '-gray', file]);
  let at = 0;
  for (let fields = 0; fields < 4; at += 1) if (ppm[at] === 0x0a || ppm[at] === 0x20) fields += 1;
  const [width] = ppm.subarray(0, at).toString().split(/\s+/).slice(1, 3).map(Number);
  const row = ppm.subarray(at + 421 * width, at + 422 * width);
  let changes = 0;
  for (let x = 16; x < width - 16; x += 1) if ((row[x] < 235) !== (row[x - 1] < 235)) changes += 1;
  return changes;
}

const PORTRAIT = [595, 842];
const LANDSCAPE = [842, 595];

test('按类型自动排版: kinds in queue order with the default choices; the merged PDF and the print hold the preview\'s pages, cut lines dashed', async () => {
  assert.equal(await app.execute("return document.getElementById('layout-select').value;"), 'dual');
  await waitForSheets(4);
  await change('#layout-select', 'auto');
  await waitForSheets(5);
  assert.deepEqual(await groupLabels(), ['发票 · 2张/页 · 共 2 页', '火车票 · 4张/页 · 共 1 页', '机票 · 4张/页 · 共 1 页', '未识别 · 1张/页 · 共 1 页']);
  assert.deepEqual(await orientations(), ['portrait', 'portrait', 'landscape', 'landscape', 'portrait']);
  assert.equal(await app.execute("return document.getElementById('cut-lines-toggle').checked;"), true);

  const merged = await saveMerged();
  const saved = pdfPages(merged);
  assert.deepEqual(saved.sizes, [PORTRAIT, PORTRAIT, LANDSCAPE, LANDSCAPE, PORTRAIT]);
  const sheets = await outputSheetCells(app);
  compareToSheets(sheets, merged);
  // Cut lines: the dual and quad sheets' lines dashed, in the content streams.
  assert.equal(dashOperators(merged).length, 4);
  assert.ok(changesAlongDualLine(merged, 1) > 60);

  const logged = app.logs.join('').length;
  assert.deepEqual(await print(), saved);
  compareToSheets(sheets, printed);
  assert.ok(changesAlongDualLine(printed, 1) > 60, 'dashes on the printed page');
  assert.equal(dashOperators(printed).length, 4, 'dashed strokes in the print too');
  // A printer that takes PDF is handed the document as it is, not its pages
  // drawn again.
  const lines = app.logs.join('').slice(logged);
  assert.match(lines, /打印: 文档原样交给打印机/);
  assert.doesNotMatch(lines, /打印: 逐页绘制/);
});

test('changed per-kind choices and cut lines off: other groups and counts, solid dividers in every output', async () => {
  await change('#kind-layouts select[data-kind="train"]', 'single');
  await change('#kind-layouts select[data-kind="invoice"]', 'quad');
  await change('#cut-lines-toggle', false);
  await waitForSheets(6);
  assert.deepEqual(await groupLabels(), ['发票 · 4张/页 · 共 1 页', '火车票 · 1张/页 · 共 3 页', '机票 · 4张/页 · 共 1 页', '未识别 · 1张/页 · 共 1 页']);
  const merged = await saveMerged();
  assert.deepEqual(pdfPages(merged).sizes, [LANDSCAPE, PORTRAIT, PORTRAIT, PORTRAIT, LANDSCAPE, PORTRAIT]);
  assert.deepEqual(dashOperators(merged), []);
  const sheets = await outputSheetCells(app);
  compareToSheets(sheets, merged);
  assert.deepEqual(await print(), pdfPages(merged));
  compareToSheets(sheets, printed);
  assert.deepEqual(dashOperators(printed), [], 'solid lines in the print too');
});

test('打印汇总表: a first page listing the batch with totals, capital amount words and sign-off boxes, as text in the merged PDF and the print', async () => {
  await change('#print-summary-toggle', true);
  await waitForSheets(7);
  assert.equal((await groupLabels())[0], '汇总表 · 共 1 页');
  const merged = await saveMerged();
  assert.equal(pdfPages(merged).pages, 7);
  const text = execFileSync('pdftotext', ['-f', '1', '-l', '1', '-layout', merged, '-']).toString();
  for (const expected of ['发票报销汇总表', '序号', '发票号码', '价税合计', '10000001', '24110000000000000001', '51000003',
    '人民币壹仟叁佰陆拾叁元伍角', '¥1,363.50', '报销人', '部门', '审核', '日期', '火车票', '机票', '未识别', 'zz-scan.png']) {
    assert.ok(text.includes(expected), `"${expected}" is text on the summary page`);
  }
  const fonts = execFileSync('pdffonts', [merged]).toString();
  assert.match(fonts, /\+NotoSansCJK\S*\s.*\byes\s+yes\b/, 'a subset of the CJK font, embedded');
  compareToSheets(await outputSheetCells(app), merged);
  const printedPages = await print();
  assert.equal(printedPages.pages, 7);
  assert.ok(execFileSync('pdftotext', ['-f', '1', '-l', '1', printed, '-']).toString().includes('发票报销汇总表'));
});

test('a selection of 3 rows: the sheets, the merged PDF, the print and the spreadsheet take those 3', async () => {
  await change('#print-summary-toggle', false);
  await change('#layout-select', 'dual');
  await waitForSheets(4);
  await app.execute(`const row = (name) => [...document.querySelectorAll('#queue .queue-item')].find((r) => r.textContent.includes(name));
    row('vat-1.pdf').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    row('air-1.pdf').dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
    row('vat-2.pdf').dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
    return true;`);
  await app.waitFor("return document.getElementById('output-scope-text').textContent === '已选 3 张'");
  await waitForSheets(2);
  const merged = await saveMerged();
  assert.equal(pdfPages(merged).pages, 2);
  const text = execFileSync('pdftotext', [merged, '-']).toString();
  assert.equal(text.split('Invoice test page 1').length - 1, 3);
  assert.equal((await print()).pages, 2);

  const dir = app.savedDir('xlsx');
  rmSync(dir, { recursive: true, force: true });
  await app.execute("document.getElementById('export-data-button').click(); return true;");
  await app.waitFor("return !document.getElementById('export-data-button').disabled", { timeout: 60000 });
  await waitUntil(() => existsSync(dir) && readdirSync(dir).length > 0, 'the saved spreadsheet');
  const [name] = readdirSync(dir);
  assert.match(name, /_总额1,200\.00元_/);
  const book = XLSX.read(readFileSync(join(dir, name)));
  const rows = XLSX.utils.sheet_to_json(book.Sheets['发票统计']);
  assert.deepEqual(rows.map((r) => r['文件名']), ['vat-1.pdf', 'air-1.pdf', 'vat-2.pdf']);
});

test('the layout settings survive a restart', async () => {
  // Leave the automatic layout with its changed choices and the summary on.
  await app.execute("document.getElementById('output-scope-clear').click(); return true;");
  await change('#layout-select', 'auto');
  await change('#print-summary-toggle', true);
  await waitForSheets(7);
  // Written a moment after the last change.
  const file = join(configHome, 'ov_auth', 'sheet_settings.json');
  await waitUntil(() => existsSync(file) && JSON.parse(readFileSync(file, 'utf8')).printSummary, 'the settings file');
  await app.close();
  app = await launch();
  await app.waitFor("return document.getElementById('layout-select').value === 'auto'");
  assert.deepEqual(await app.execute(`return [...document.querySelectorAll('#kind-layouts select')].map((s) => s.dataset.kind + ':' + s.value)
    .concat([document.getElementById('cut-lines-toggle').checked, document.getElementById('print-summary-toggle').checked]);`),
  ['invoice:quad', 'train:single', 'air:quad', 'unrecognised:single', false, true]);
  await drop();
  await waitForSheets(7);
  assert.deepEqual((await groupLabels())[1], '发票 · 4张/页 · 共 1 页');
});
