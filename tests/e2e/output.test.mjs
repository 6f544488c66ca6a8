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
    env: { OV_TEST_PRINT_TO_FILE: printed, HOME: home, XDG_CONFIG_HOME: config },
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

test('the download button writes the merged PDF into "pdf" in the tool\'s folder below the documents folder', async () => {
  await waitForLayout('dual', 3);
  await app.execute("document.getElementById('download-button').click(); return true;");
  const dir = savedInto('pdf');
  await app.waitFor("return document.getElementById('download-button').textContent.includes('下载PDF') && !document.getElementById('download-button').disabled", { timeout: 120000 });
  const names = existsSync(dir) ? readdirSync(dir) : [];
  const today = new Date().toISOString().slice(0, 10);
  assert.deepEqual(names, [`电子发票合并打印-${today}.pdf`]);
  const { pages, sizes } = pdfPages(join(dir, names[0]));
  assert.equal(pages, 3);
  for (const s of sizes) assert.deepEqual(s, [595, 842]);
  assert.equal(existsSync(join(work, 'pdf')), false, 'nothing is saved into the working directory');
});

test('the export writes the spreadsheet, in an image worker, into "xlsx" with the total in its name', async () => {
  await app.execute(`window.__tasks = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message && message.task) window.__tasks.push(message.task.kind);
      return post.call(this, message, ...rest);
    };
    document.getElementById('export-data-button').click(); return true;`);
  const dir = savedInto('xlsx');
  await app.waitFor("return !document.getElementById('export-data-button').disabled", { timeout: 60000 });
  await waitUntil(() => existsSync(dir) && readdirSync(dir).length > 0, 'the saved spreadsheet');
  const names = readdirSync(dir);
  assert.equal(names.length, 1);
  assert.match(names[0], /^\d{4}年\d{2}月\d{2}日_总额502\.50元_发票统计\.xlsx$/);
  assert.equal(existsSync(join(work, 'xlsx')), false, 'nothing is saved into the working directory');
  assert.deepEqual(await app.execute('return window.__tasks;'), ['xlsx']);
  const book = XLSX.read(readFileSync(join(dir, names[0])));
  assert.deepEqual(book.SheetNames, ['发票统计']);
  const rows = XLSX.utils.sheet_to_json(book.Sheets['发票统计']);
  assert.equal(rows.length, await app.execute("return document.querySelectorAll('#queue .queue-item').length;"));
  const amounts = rows.map((row) => row['金额']).filter((amount) => typeof amount === 'number');
  assert.equal(Math.round(amounts.reduce((sum, amount) => sum + amount, 0) * 100), 50250);
});
