// The merged PDF and the print written by the host from the page's sheet
// plan (the invoices' own pages as vectors), through the real app: the saved
// file and the printed file (the test build's print-to-file hook) have the
// same pages, the invoice numbers are text, the print copy never enters the
// page, and each page holds what the full-size sheet that the page composes
// for its own outputs shows (same invoices, places, turns and seals), within
// what tells poppler's drawing from pdf.js's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, existsSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';
import { compareToSheets, outputSheetCells as outputSheetCellsOf, pdfPages, readable } from './sheet-cells.mjs';

const { qrInvoicePdf, qrInvoicePng, payloadOf, realInvoices, signatureSealPdf } = await import(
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
    // Each narrower than the one before, so each sits its own way in its slot
    // and two swapped invoices show.
    const pdf = await qrInvoicePdf(payloadOf({ number, date: `2024020${i}` }), { width: 680 - 70 * i });
    writeFileSync(join(dir, `inv${i}.pdf`), Buffer.from(pdf, 'base64'));
  }
  // A seal (a signature widget's appearance) and nothing else.
  writeFileSync(join(dir, 'seal.pdf'), Buffer.from(signatureSealPdf(), 'base64'));
  writeFileSync(join(dir, 'photo.jpg'), sidewaysPhoto());
  // An image invoice (a portrait scan, turned in "quad").
  writeFileSync(join(dir, 'scan.png'), Buffer.from(qrInvoicePng(payloadOf({ number: '20000009' }), { width: 560, height: 900 }), 'base64'));
  fileCount = 7;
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

// A photo taken sideways: stored 300 x 200 with its dark corner top-left,
// EXIF orientation 6, so it shows 200 x 300 with the corner top-right.
function sidewaysPhoto() {
  const jpeg = execFileSync('convert', ['-size', '300x200', 'xc:#c8c8c8', '-fill', 'black', '-draw', 'rectangle 0,0 99,65', 'jpeg:-']);
  // APP1 "Exif": a big-endian TIFF header, IFD0 holding Orientation (SHORT) = 6.
  const exif = Buffer.from([0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, 0, exif.length + 2]), exif]);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

const outputSheetCells = () => outputSheetCellsOf(app);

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
  await waitUntil(() => readable(printed), 'the printed file');
  assert.equal(await app.execute('return window.__printCopySeen;'), false, 'no print copy in the page');
  return pdfPages(printed);
}

const sheetsOf = (perSheet) => Math.ceil(fileCount / perSheet);

for (const [layout, perSheet, size] of [['dual', 2, [595, 842]], ['quad', 4, [842, 595]], ['single', 1, [595, 842]]]) {
  test(`${layout}: the merged PDF and the print hold the sheets' invoices in their places, invoice numbers as text`, async () => {
    await chooseLayout(layout, sheetsOf(perSheet));
    const merged = await saveMerged();
    const saved = pdfPages(merged);
    assert.equal(saved.pages, sheetsOf(perSheet));
    for (const s of saved.sizes) assert.deepEqual(s, size);
    const text = execFileSync('pdftotext', [merged, '-']).toString();
    // The generated invoices carry their title as text; the real ones their numbers.
    assert.equal(text.split('Invoice test page 1').length - 1, 4);
    for (const n of numbers) assert.ok(text.includes(n), `${n} is text in the merged PDF`);
    const sheets = await outputSheetCells();
    compareToSheets(sheets, merged);
    const printedPages = await print();
    assert.deepEqual(printedPages, saved);
    compareToSheets(sheets, printed);
  });
}

// The host reads the invoices again from their files; one changed or gone
// since the drop goes out as it was imported (the page sends its bytes).
test('invoices changed or removed on disk after the drop go out as they were imported', async () => {
  const dir = join(work, 'invoices');
  writeFileSync(join(dir, 'inv1.pdf'), 'no longer an invoice');
  rmSync(join(dir, 'photo.jpg'));
  await chooseLayout('dual', sheetsOf(2));
  const merged = await saveMerged();
  assert.equal(pdfPages(merged).pages, sheetsOf(2));
  const text = execFileSync('pdftotext', [merged, '-']).toString();
  assert.equal(text.split('Invoice test page 1').length - 1, 4);
  compareToSheets(await outputSheetCells(), merged);
});
