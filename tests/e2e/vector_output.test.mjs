// The merged PDF and the print written by the host from the page's sheet
// plan (the invoices' own pages as vectors), through the real app: the saved
// file and the printed file (the test build's print-to-file hook) have the
// same pages, the invoice numbers are text, and the print copy never enters
// the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, existsSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { qrInvoicePdf, qrInvoicePng, payloadOf, realInvoices } = await import(
  join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs')
);

const work = mkdtempSync(join(tmpdir(), 'ov-vector-'));
const printed = join(work, 'printed.pdf');
const numbers = [];
let fileCount = 0;
let app;

before(async () => {
  app = await launchApp({ cwd: work, env: { OV_TEST_PRINT_TO_FILE: printed } });
  const dir = join(work, 'invoices');
  mkdirSync(dir);
  for (let i = 1; i <= 4; i += 1) {
    const number = `2000000${i}`;
    writeFileSync(join(dir, `inv${i}.pdf`), Buffer.from(await qrInvoicePdf(payloadOf({ number, date: `2024020${i}` })), 'base64'));
  }
  // An image invoice (a portrait scan, turned in "quad").
  writeFileSync(join(dir, 'scan.png'), Buffer.from(qrInvoicePng(payloadOf({ number: '20000009' }), { width: 560, height: 900 }), 'base64'));
  fileCount = 5;
  const real = realInvoices();
  if (real) {
    for (const name of Object.keys(real.files).slice(0, 4)) {
      copyFileSync(join(real.dir, name), join(dir, `real-${name}`));
      numbers.push(real.payloads[name].split(',')[3]);
      fileCount += 1;
    }
  }
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[dir]]);
  await app.waitFor(`return document.getElementById('upload-sub').textContent === '已上传${fileCount}/${fileCount}个文件'`, { timeout: 120000 });
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function pdfPages(file) {
  const info = execFileSync('pdfinfo', ['-l', '999', file]).toString();
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const sizes = [...info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Math.round(+m[1]), Math.round(+m[2])]);
  return { pages, sizes };
}

function readable(file) {
  try {
    return existsSync(file) && pdfPages(file).pages > 0;
  } catch {
    return false;
  }
}

async function chooseLayout(value, sheets) {
  await app.execute(`const s = document.getElementById('layout-select');
    s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true })); return true;`, [value]);
  await app.waitFor(`return document.getElementById('page-count').textContent === '共 ${sheets} 页'
    && !document.getElementById('print-button').disabled`, { timeout: 120000 });
}

async function saveMerged() {
  const dir = app.savedDir('pdf');
  rmSync(dir, { recursive: true, force: true });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor(`return !document.getElementById('download-button').disabled`, { timeout: 120000 });
  const names = existsSync(dir) ? readdirSync(dir) : [];
  assert.deepEqual(names, [`电子发票合并打印-${new Date().toISOString().slice(0, 10)}.pdf`]);
  return join(dir, names[0]);
}

async function print() {
  rmSync(printed, { force: true });
  await app.execute(`window.__printCopySeen = false;
    new MutationObserver(() => { if (document.getElementById('print-root').children.length) window.__printCopySeen = true; })
      .observe(document.getElementById('print-root'), { childList: true });
    document.getElementById('print-button').click(); return true;`);
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
  for (let i = 0; i < 100 && !readable(printed); i += 1) await sleep(100);
  assert.equal(await app.execute('return window.__printCopySeen;'), false, 'no print copy in the page');
  return pdfPages(printed);
}

const sheetsOf = (perSheet) => Math.ceil(fileCount / perSheet);

for (const [layout, perSheet, size] of [['dual', 2, [595, 842]], ['quad', 4, [842, 595]], ['single', 1, [595, 842]]]) {
  test(`${layout}: the printed pages equal the merged PDF's, whose invoice numbers are text`, async () => {
    await chooseLayout(layout, sheetsOf(perSheet));
    const merged = await saveMerged();
    const saved = pdfPages(merged);
    assert.equal(saved.pages, sheetsOf(perSheet));
    for (const s of saved.sizes) assert.deepEqual(s, size);
    const text = execFileSync('pdftotext', [merged, '-']).toString();
    // The generated invoices carry their title as text; the real ones their numbers.
    assert.equal(text.split('Invoice test page 1').length - 1, 4);
    for (const n of numbers) assert.ok(text.includes(n), `${n} is text in the merged PDF`);
    const printedPages = await print();
    assert.deepEqual(printedPages, saved);
  });
}
