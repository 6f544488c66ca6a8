// The print is the document: whatever the preview's zoom, the printed file
// (the test build's print to file) holds the merged PDF's pages, page for
// page at the same scale, on both host routes: handed over as it is (a
// printer that takes PDF) and drawn page by page (one that does not). The
// batch has a summary sheet and invoices whose QR codes and seals sit at
// their edges, which a zoomed print cut off.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';
import { assertCellsAlike, pdfCells, printToFile } from './sheet-cells.mjs';

const { qrInvoicePdf, payloadOf, signatureSealPdf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));

const work = mkdtempSync(join(tmpdir(), 'ov-print-zoom-'));
const printed = join(work, 'printed.pdf');
const invoices = join(work, 'invoices');
let app;

mkdirSync(invoices);
for (let i = 1; i <= 3; i += 1) {
  const pdf = await qrInvoicePdf(payloadOf({ number: `3000000${i}`, date: `2024030${i}` }));
  writeFileSync(join(invoices, `inv${i}.pdf`), Buffer.from(pdf, 'base64'));
}
writeFileSync(join(invoices, 'seal.pdf'), Buffer.from(signatureSealPdf(), 'base64'));

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

// Both files come from one merged document: handed over, the cells were
// equal; drawn again by poppler onto cairo, anti-aliased edges moved a cell
// by up to 11 levels (measured at each zoom). A print cut or shrunk by a
// zoom moves whole invoices' edges: cells of 100 and more.
const TOLERANCE = 24;

async function setZoom(percent) {
  for (let i = 0; i < 30; i += 1) {
    const shown = Number.parseInt(await app.execute("return document.getElementById('zoom-text').textContent;"), 10);
    if (shown === percent) return;
    const button = shown < percent ? 'zoom-in' : 'zoom-out';
    await app.execute(`document.getElementById('${button}').click(); return true;`);
  }
  assert.fail(`the zoom never read ${percent}%`);
}

async function saveMerged() {
  const dir = app.savedDir('pdf');
  rmSync(dir, { recursive: true, force: true });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor(`return !document.getElementById('download-button').disabled
    && document.querySelector('.global-notice.is-success') !== null`, { timeout: 120000 });
  await app.execute("document.querySelectorAll('.global-notice .notice-close').forEach((b) => b.click()); return true;");
  const names = readdirSync(dir);
  assert.equal(names.length, 1);
  return join(dir, names[0]);
}

for (const [route, env] of [['handed over', {}], ['drawn page by page', { OV_TEST_PRINT_DRAW: '1' }]]) {
  test(`${route}: the printed pages are the merged PDF's at zoom 50 %, 100 % and 200 %`, async () => {
    await app?.close();
    app = await launchApp({ cwd: work, env: { ...env, OV_TEST_PRINT_TO_FILE: printed } });
    await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[invoices]]);
    await app.waitFor("return document.getElementById('upload-sub').textContent === '已上传4/4个文件'", { timeout: 120000 });
    await app.execute(`const toggle = document.getElementById('print-summary-toggle');
      toggle.checked = true; toggle.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
    await app.waitFor(`return document.getElementById('page-count').textContent === '共 3 页'
      && !document.getElementById('print-button').disabled`, { timeout: 120000 });
    for (const zoom of [50, 100, 200]) {
      await setZoom(zoom);
      const merged = pdfCells(await saveMerged());
      assert.equal(merged.length, 3, 'the summary sheet and two dual sheets');
      assertCellsAlike(pdfCells(await printToFile(app, printed)), merged, TOLERANCE, `${route}, zoom ${zoom} %`);
    }
    await app.close();
    app = null;
  });
}
