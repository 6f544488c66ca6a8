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
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const composeSource = ['src/constants.js', 'src/sheets/compose.js']
  .map((file) => readFileSync(join(sourceDir, 'frontend', file), 'utf8').replace(/^export /gm, ''))
  .join('\n');

// Mean darkness (255 - grey) and redness of each square cell of `mm`
// millimetres over an A4 raster (RGB or RGBA), whatever its resolution. Runs
// in node on poppler's renders and in the page on the composed sheets.
function cellMeans(data, width, height, channels, cols, rows) {
  const dark = new Float64Array(cols * rows);
  const red = new Float64Array(cols * rows);
  const count = new Float64Array(cols * rows);
  for (let y = 0; y < height; y += 1) {
    const row = Math.floor((y * rows) / height) * cols;
    for (let x = 0; x < width; x += 1) {
      const i = (y * width + x) * channels;
      const r = data[i];
      const g = data[i + 1];
      const b = data[i + 2];
      const c = row + Math.floor((x * cols) / width);
      dark[c] += 255 - (r + g + b) / 3;
      red[c] += Math.max(0, r - (g + b) / 2);
      count[c] += 1;
    }
  }
  const mean = (sums) => Array.from(sums, (v, k) => Math.round(v / count[k]));
  return { cols, rows, dark: mean(dark), red: mean(red) };
}

// Cells of 3 mm: poppler and pdf.js draw glyphs differently (the real
// invoices do not embed their fonts and each engine substitutes its own;
// anti-aliasing and image smoothing differ too). On correct pages a cell
// differed by up to 46 levels of darkness and 30 of redness; a wrong slot or
// turn, a page 2 mm off, a missing invoice or a missing seal changed some
// cell by 82 or more (measured by editing the sheets: two real invoices
// swapped, shifted, a slot blanked, a seal's red taken out).
const CELL_MM = 3;
const TOLERANCE = 60;

// The full-size sheets the page composes for its own outputs, each drawn on
// its A4 page as the page's PDF writer places it, reduced to cells.
async function outputSheetCells() {
  await app.execute(`window.__sheetCells = null;
    const [composeSource, cellSource, mm] = arguments;
    (async () => {
      const lib = new Function(composeSource + '; return { createConstants, placeOnA4 };')();
      const cellMeans = new Function('return ' + cellSource)();
      const constants = lib.createConstants();
      const { sheets, release } = await window.__ovTestHooks.composeOutputSheets();
      try {
        const out = [];
        for (const sheet of sheets) {
          const image = new Image();
          image.src = sheet.src;
          await image.decode();
          const place = lib.placeOnA4(sheet.orientation, image.naturalWidth, image.naturalHeight, constants);
          const landscape = place.pageWidth > place.pageHeight;
          const canvas = document.createElement('canvas');
          canvas.width = landscape ? constants.COMPOSE_LANDSCAPE_PAGE_WIDTH : constants.COMPOSE_PAGE_WIDTH;
          canvas.height = landscape ? constants.COMPOSE_LANDSCAPE_PAGE_HEIGHT : constants.COMPOSE_PAGE_HEIGHT;
          const k = canvas.width / place.pageWidth;
          const g = canvas.getContext('2d', { willReadFrequently: true });
          g.fillStyle = '#fff';
          g.fillRect(0, 0, canvas.width, canvas.height);
          g.imageSmoothingQuality = 'high';
          g.drawImage(image, place.x * k, place.y * k, place.width * k, place.height * k);
          const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
          const cells = cellMeans(data, canvas.width, canvas.height, 4, Math.round(place.pageWidth / mm), Math.round(place.pageHeight / mm));
          // One byte a value: a small answer through the driver.
          const bytes = (values) => btoa(String.fromCharCode(...values));
          out.push({ ...cells, dark: bytes(cells.dark), red: bytes(cells.red) });
          canvas.width = 0;
        }
        return out;
      } finally {
        release();
      }
    })().then((v) => { window.__sheetCells = JSON.stringify(v); }, (e) => { window.__sheetCells = JSON.stringify({ error: String(e && e.message || e) }); });
    return true;`, [composeSource, cellMeans.toString(), CELL_MM]);
  const result = JSON.parse(await app.waitFor('return window.__sheetCells', { timeout: 180000 }));
  assert.equal(result.error, undefined);
  const values = (text) => Array.from(Buffer.from(text, 'base64'));
  return result.map((sheet) => ({ ...sheet, dark: values(sheet.dark), red: values(sheet.red) }));
}

function compareToSheets(sheets, file) {
  assert.equal(pdfPages(file).pages, sheets.length, `${file}: one page per sheet`);
  sheets.forEach((sheet, i) => {
    const page = pdfPageCells(file, i + 1, sheet.cols, sheet.rows);
    for (const measure of ['dark', 'red']) {
      let worst = 0;
      let at = 0;
      sheet[measure].forEach((value, k) => {
        const difference = Math.abs(value - page[measure][k]);
        if (difference > worst) [worst, at] = [difference, k];
      });
      const [x, y] = [(at % sheet.cols) * CELL_MM, Math.floor(at / sheet.cols) * CELL_MM];
      assert.ok(worst <= TOLERANCE, `page ${i + 1}: ${measure} of the cell at ${x}, ${y} mm is ${page[measure][at]}, `
        + `on the sheet ${sheet[measure][at]}`);
    }
  });
}

// Page `number` of a PDF as poppler draws it, reduced to the same cells.
function pdfPageCells(file, number, cols, rows) {
  const ppm = execFileSync('pdftoppm', ['-f', String(number), '-l', String(number), '-r', '150', file], { maxBuffer: 64 << 20 });
  // "P6\nw h\n255\n" then the bytes.
  let at = 0;
  for (let fields = 0; fields < 4; at += 1) if (ppm[at] === 0x0a || ppm[at] === 0x20) fields += 1;
  const [width, height] = ppm.subarray(0, at).toString().split(/\s+/).slice(1, 3).map(Number);
  return cellMeans(ppm.subarray(at), width, height, 3, cols, rows);
}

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
