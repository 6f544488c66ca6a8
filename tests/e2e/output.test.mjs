// Output from the real binary: a host-started print written headlessly to a
// PDF file (test builds), the merged PDF and the spreadsheet saved into the
// tool's folder below the documents folder (never the working directory);
// all read back with poppler.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, saveFolderName, waitUntil } from './harness.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const XLSX = createRequire(join(sourceDir, 'frontend/package.json'))('xlsx');

const work = mkdtempSync(join(tmpdir(), 'ov-output-'));
const printed = join(work, 'printed.pdf');
let app;

// A desktop that names its documents folder, as a Chinese one does.
const home = join(work, 'home');
const config = join(work, 'config');
const savedInto = (target) => join(home, '文档', saveFolderName, target);

before(async () => {
  mkdirSync(home);
  mkdirSync(config);
  writeFileSync(join(config, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/文档"\n');
  app = await launchApp({
    cwd: work,
    // A bus nobody listens on: no file manager, whatever the machine has.
    env: { OV_TEST_PRINT_TO_FILE: printed, HOME: home, XDG_CONFIG_HOME: config, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(work, 'no-bus')}` },
  });
  const dir = join(work, 'invoices');
  mkdirSync(dir);
  for (let i = 1; i <= 5; i += 1) {
    const pdf = await qrInvoicePdf(payloadOf({ number: `1000000${i}`, date: `2024010${i}` }));
    writeFileSync(join(dir, `inv${i}.pdf`), Buffer.from(pdf, 'base64'));
  }
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[dir]]);
  await app.waitFor("return document.getElementById('upload-sub').textContent === '已上传5/5个文件'", { timeout: 90000 });
});

after(async () => {
  await app?.close();
});


function pdfPages(file) {
  const info = execFileSync('pdfinfo', ['-l', '999', file]).toString();
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const sizes = [...info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Math.round(+m[1]), Math.round(+m[2])]);
  return { pages, sizes };
}

async function waitForLayout(value, sheets) {
  await app.execute(`const s = document.getElementById('layout-select');
    s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`, [value]);
  await app.waitFor(`return document.getElementById('page-count').textContent === '共 ${sheets} 页'
    && !document.getElementById('print-button').disabled`, { timeout: 90000 });
}

async function printToFile() {
  rmSync(printed, { force: true });
  await app.execute("document.getElementById('print-button').click(); return true;");
  await waitUntil(() => existsSync(printed) && pdfPagesSafe(printed), 'the printed file');
  // The print copy goes away one second after the call settles.
  await app.waitFor("return document.getElementById('print-root').children.length === 0", { timeout: 30000 });
  return pdfPages(printed);
}

function pdfPagesSafe(file) {
  try {
    return pdfPages(file).pages > 0;
  } catch {
    return false;
  }
}

test('printing three dual sheets gives three A4 portrait pages', async () => {
  await waitForLayout('dual', 3);
  const { pages, sizes } = await printToFile();
  assert.equal(pages, 3);
  for (const s of sizes) assert.deepEqual(s, [595, 842]);
});

test('printing quad sheets gives A4 landscape pages', async () => {
  await waitForLayout('quad', 2);
  const { pages, sizes } = await printToFile();
  assert.equal(pages, 2);
  for (const s of sizes) assert.deepEqual(s, [842, 595]);
});

// Every save says so until dismissed, with the file's name; a second save
// on the same day keeps the first file.
async function savedNotices() {
  return app.execute(`return [...document.querySelectorAll('.global-notice.is-success')].map((n) => ({
    text: n.querySelector('.notice-text')?.textContent,
    buttons: [...n.querySelectorAll('.notice-action')].map((b) => b.textContent),
  }));`);
}

async function dismissNotices() {
  await app.execute("document.querySelectorAll('.global-notice .notice-close').forEach((b) => b.click()); return true;");
  await app.waitFor("return !document.querySelector('.global-notice:not(.is-leaving)')", { timeout: 10000 });
}

test('the download button writes the merged PDF into "pdf" in the tool\'s folder below the documents folder; a second save keeps the first', async () => {
  await waitForLayout('dual', 3);
  await dismissNotices();
  const dir = savedInto('pdf');
  const today = new Date().toISOString().slice(0, 10);
  const names = [`电子发票合并打印-${today}.pdf`, `电子发票合并打印-${today} (2).pdf`];
  for (let i = 1; i <= 2; i += 1) {
    await app.execute("document.getElementById('download-button').click(); return true;");
    await app.waitFor(`return document.querySelectorAll('.global-notice.is-success').length === ${i}`, { timeout: 120000 });
  }
  assert.deepEqual(readdirSync(dir).sort(), [...names].sort());
  for (const name of names) {
    const { pages, sizes } = pdfPages(join(dir, name));
    assert.equal(pages, 3);
    for (const s of sizes) assert.deepEqual(s, [595, 842]);
  }
  assert.deepEqual(await savedNotices(), names.map((name) => ({ text: `已保存：${name}`, buttons: ['打开文件夹', '打开文件'] })));
  assert.equal(existsSync(join(work, 'pdf')), false, 'nothing is saved into the working directory');
  // No file manager on this display: the folder cannot be shown, and no
  // other program opens instead; the notice says so and stays.
  await app.execute("document.querySelector('.global-notice.is-success .notice-action').click(); return true;");
  await app.waitFor("return document.querySelector('.global-notice.is-error')?.textContent === '打开文件夹失败: 没有可用的文件管理器'", { timeout: 30000 });
  assert.equal((await savedNotices()).length, 2);
  await dismissNotices();
});

// openpyxl (Debian's python3) reads back what the host wrote.
function readBook(file) {
  return JSON.parse(execFileSync('/usr/bin/python3', [join(sourceDir, 'tests/workbook/read_xlsx.py'), file]).toString());
}

test('the export writes the spreadsheet on the host into "xlsx" with the total in its name: fitted widths, bold frozen header with filters, 0.00 amounts, real dates, 汇总', async () => {
  await dismissNotices();
  await app.execute(`window.__tasks = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.task) window.__tasks.push(message.task.kind);
      return post.call(this, message, ...rest);
    };
    document.getElementById('export-data-button').click(); return true;`);
  const dir = savedInto('xlsx');
  // The notice comes once the host has written the file.
  await app.waitFor("return document.querySelectorAll('.global-notice.is-success').length === 1", { timeout: 60000 });
  const names = readdirSync(dir);
  assert.equal(names.length, 1);
  assert.match(names[0], /^\d{4}年\d{2}月\d{2}日_总额502\.50元_发票统计\.xlsx$/);
  assert.deepEqual(await savedNotices(), [{ text: `已保存：${names[0]}`, buttons: ['打开文件夹', '打开文件'] }]);
  assert.equal(existsSync(join(work, 'xlsx')), false, 'nothing is saved into the working directory');
  assert.deepEqual(await app.execute('return window.__tasks;'), [], 'the host writes it, not a worker');

  const book = XLSX.read(readFileSync(join(dir, names[0])));
  assert.deepEqual(book.SheetNames, ['发票统计', '汇总']);
  const rows = XLSX.utils.sheet_to_json(book.Sheets['发票统计']);
  assert.equal(rows.length, await app.execute("return document.querySelectorAll('#queue .queue-item').length;"));
  const amounts = rows.map((row) => row['金额']).filter((amount) => typeof amount === 'number');
  assert.equal(Math.round(amounts.reduce((sum, amount) => sum + amount, 0) * 100), 50250);

  const [list, summary] = readBook(join(dir, names[0])).sheets;
  const header = list.rows[0].map((cell) => cell.v);
  assert.deepEqual(header.slice(0, 8), ['备注', '文件名', '发票类型', '发票代码', '发票号码', '金额', '开票日期', '校验码']);
  assert.equal(list.freeze, 'A2');
  assert.match(list.filter, new RegExp(`^A1:[A-Z]+${rows.length + 1}$`));
  assert.ok(list.headerBold.every(Boolean));
  const column = (title) => header.indexOf(title);
  for (const row of list.rows.slice(1)) {
    assert.equal(row[column('金额')].fmt, '0.00');
    assert.match(row[column('开票日期')].v.date, /^2024-01-0\d$/);
    assert.equal(row[column('开票日期')].fmt, 'yyyy-mm-dd');
    // Each check code and number whole in its column.
    assert.ok(list.widths[column('校验码')] >= String(row[column('校验码')].v ?? '').length);
    assert.ok(list.widths[column('文件名')] >= String(row[column('文件名')].v).length);
  }
  assert.equal(summary.name, '汇总');
  assert.deepEqual(summary.rows[0].map((cell) => cell.v), ['类型', '张数', '金额', '税额', '价税合计']);
  const total = summary.rows.find((row) => row[0].v === '合计');
  assert.equal(total[1].v, 5);
  const words = summary.rows.find((row) => row[0].v === '价税合计（大写）');
  assert.equal(typeof words[1].v, 'string');
  assert.ok(words[1].v.endsWith('元') || words[1].v.includes('元'));
});
