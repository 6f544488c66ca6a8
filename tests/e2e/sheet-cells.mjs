// The sheets the page composes for its own outputs and the pages of a PDF
// the host wrote or printed, each reduced to the mean darkness and redness
// of small square cells of the A4 page, so that what two engines drew, or
// one engine drew twice, can be compared. Shared by the end-to-end tests.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { sourceDir, waitUntil } from './harness.mjs';

const composeSource = ['src/constants.js', 'src/sheets/compose.js']
  .map((file) => readFileSync(join(sourceDir, 'frontend', file), 'utf8').replace(/^export /gm, ''))
  .join('\n');

// Mean darkness (255 - grey) and redness of each square cell of `mm`
// millimetres over an A4 raster (RGB or RGBA), whatever its resolution. Runs
// in node on poppler's renders and in the page on the composed sheets.
export function cellMeans(data, width, height, channels, cols, rows) {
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
export const CELL_MM = 3;
export const TOLERANCE = 60;

// The full-size sheets the page composes for its own outputs, each drawn on
// its A4 page as the page's PDF writer places it, reduced to cells.
export async function outputSheetCells(app) {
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

export function compareToSheets(sheets, file) {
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
export function pdfPageCells(file, number, cols, rows) {
  const ppm = execFileSync('pdftoppm', ['-f', String(number), '-l', String(number), '-r', '150', file], { maxBuffer: 64 << 20 });
  // "P6\nw h\n255\n" then the bytes.
  let at = 0;
  for (let fields = 0; fields < 4; at += 1) if (ppm[at] === 0x0a || ppm[at] === 0x20) fields += 1;
  const [width, height] = ppm.subarray(0, at).toString().split(/\s+/).slice(1, 3).map(Number);
  return cellMeans(ppm.subarray(at), width, height, 3, cols, rows);
}

export function pdfPages(file) {
  const info = execFileSync('pdfinfo', ['-l', '999', file]).toString();
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const sizes = [...info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Math.round(+m[1]), Math.round(+m[2])]);
  return { pages, sizes };
}

export function readable(file) {
  try {
    return existsSync(file) && pdfPages(file).pages > 0;
  } catch {
    return false;
  }
}

// Every page of a PDF reduced to cells, as many as its size in points holds.
export function pdfCells(file) {
  const { sizes } = pdfPages(file);
  const perCell = (72 / 25.4) * CELL_MM;
  return sizes.map(([width, height], i) => pdfPageCells(file, i + 1, Math.round(width / perCell), Math.round(height / perCell)));
}

// Two sets of pages (sheets or PDF pages) hold the same drawing, cell by
// cell within `tolerance` levels.
export function assertCellsAlike(actual, expected, tolerance, label) {
  assert.equal(actual.length, expected.length, `${label}: the number of pages`);
  expected.forEach((page, i) => {
    assert.deepEqual([actual[i].cols, actual[i].rows], [page.cols, page.rows], `${label}: the size of page ${i + 1}`);
    for (const measure of ['dark', 'red']) {
      const worst = Math.max(...page[measure].map((value, k) => Math.abs(value - actual[i][measure][k])));
      assert.ok(worst <= tolerance, `${label}: ${measure} of page ${i + 1} differs by ${worst}`);
    }
  });
}

// Clicks 一键打印 and waits until the test build's print to `file` is there
// to read (the hook has written it once the call settled).
export async function printToFile(app, file) {
  rmSync(file, { force: true });
  await app.execute("document.getElementById('print-button').click(); return true;");
  await app.waitFor("return !document.getElementById('print-button').disabled", { timeout: 120000 });
  await waitUntil(() => readable(file), `the print in ${file}`);
  return file;
}
