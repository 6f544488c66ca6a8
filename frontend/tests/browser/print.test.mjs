// Printing through the print-only copy: blocks, page rule, the zoom that
// never reaches it, shortcuts,
// the clean-up a second after the host call settles, and the sheets it holds.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { baseUrl, getCalls, openPage, pageErrors, rejectDeferred, resolveDeferred } from './harness.mjs';
import { assertCellsAlike, pdfCells } from '../../../tests/e2e/sheet-cells.mjs';
import {
  fileRecord,
  importFiles,
  liveObjectUrls,
  loadFromTestData,
  pendingPrint,
  setLayout,
  sheetSources,
  solid,
  trackObjectUrls,
  waitForSheets,
} from './sheet-fixtures.mjs';

function invoices(count) {
  const files = {};
  for (let i = 0; i < count; i += 1) files[`f${i}.png`] = fileRecord(`f${i}.png`, solid(300, 200, [30 * i, 90, 160]));
  return files;
}

// With `clock`, the page runs on a test clock (flowing until paused), so the
// clean-up timer can be stepped exactly.
async function openWith(count, { clock = false, ...extra } = {}) {
  const files = invoices(count);
  const page = await openPage({
    app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: pendingPrint },
    data: { files },
    init: trackObjectUrls,
    ...extra,
    navigate: !clock,
  });
  if (clock) {
    await page.clock.install();
    await page.goto(`${await baseUrl()}/`, { waitUntil: 'load' });
  }
  return { page, names: Object.keys(files) };
}

async function pauseClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

// On a paused clock: moves it on in animation-frame steps until the print call
// `n` has been made (the print waits for a frame before calling the host).
async function stepToPrintCall(page, n) {
  for (let frames = 0; frames < 600; frames += 1) {
    if ((await getCalls(page, 'PrintPreviewWindow')).length >= n) return;
    await page.clock.runFor(16);
  }
  assert.fail(`print call ${n} was not made`);
}

function printCopy(page) {
  return page.evaluate(() => ({
    rules: document.getElementById('print-page-style').textContent,
    printing: document.body.classList.contains('printing'),
    blocks: [...document.querySelectorAll('#print-root > div')].map((block) => ({
      orientation: block.dataset.orientation,
      style: block.getAttribute('style'),
      box: block.firstElementChild.getAttribute('style'),
      image: block.querySelector('img').getAttribute('style'),
      src: block.querySelector('img').getAttribute('src'),
    })),
  }));
}

async function waitForPrintCall(page, n) {
  await page.waitForFunction((count) => window.__calls.filter((c) => c.method === 'PrintPreviewWindow').length >= count, n);
}

test('three dual sheets give three blocks, the first two with a page break, on A4 portrait', async () => {
  const { page, names } = await openWith(6, { clock: true });
  await importFiles(page, names, 3);
  const shown = await sheetSources(page);
  await page.click('#print-button');
  await waitForPrintCall(page, 1);
  const copy = await printCopy(page);
  assert.equal(copy.printing, true);
  assert.match(copy.rules, /@page\s*\{\s*size:\s*A4 portrait;\s*margin:\s*0;?\s*\}/);
  assert.match(copy.rules, /body\s*\{[^}]*margin:\s*0/);
  assert.match(copy.rules, /#print-root\s*\{[^}]*padding:\s*0/);
  assert.equal(copy.blocks.length, 3);
  assert.deepEqual(copy.blocks.map((b) => b.style.includes('page-break-after:always')), [true, true, false]);
  // Full-size sheets made for the print, not the light ones of the panel.
  assert.ok(copy.blocks.every((b) => b.src.startsWith('blob:') && !shown.includes(b.src)));
  const widths = await page.$$eval('#print-root img', (imgs) => imgs.map((img) => img.naturalWidth));
  assert.deepEqual(widths, [3508, 3508, 3508]);
  for (const block of copy.blocks) {
    assert.equal(block.orientation, 'portrait');
    assert.match(block.box, /width:210mm;height:297mm;overflow:hidden/);
    assert.match(block.image, /width:100%;max-width:none;display:block/);
  }
  assert.equal(await page.textContent('#print-button span'), '打印中...');
  assert.equal(await page.isDisabled('#download-button'), true);

  // Only the copy is printed; the screen never shows it.
  const display = () =>
    page.evaluate(() => [
      getComputedStyle(document.querySelector('.workspace')).display,
      getComputedStyle(document.getElementById('print-root')).display,
    ]);
  assert.equal((await display())[1], 'none');
  await page.emulateMedia({ media: 'print' });
  assert.deepEqual(await display(), ['none', 'block']);
  await page.emulateMedia({ media: 'screen' });

  // Removed one second after the call settles, not before.
  await pauseClock(page);
  await resolveDeferred(page, 'print-1', null);
  await page.waitForFunction(() => document.querySelector('#print-button span').textContent === '一键打印');
  await page.clock.runFor(999);
  assert.equal((await printCopy(page)).blocks.length, 3, 'still there before the second is up');
  await page.clock.runFor(1);
  assert.equal((await printCopy(page)).blocks.length, 0, 'removed when the second is up');
  const after = await printCopy(page);
  assert.deepEqual([after.rules, after.printing], ['', false]);
  assert.deepEqual(pageErrors(page), []);
});

test('quad sheets print on A4 landscape; the print at zoom 50% still fills the page width', async () => {
  const { page, names } = await openWith(5);
  await setLayout(page, 'quad');
  await importFiles(page, names);
  await waitForSheets(page, 2, 'landscape');
  await page.click('#zoom-out');
  for (let i = 0; i < 4; i += 1) await page.click('#zoom-out');
  assert.equal(await page.textContent('#zoom-text'), '50%');
  await page.click('#print-button');
  await waitForPrintCall(page, 1);
  const copy = await printCopy(page);
  assert.match(copy.rules, /size:\s*A4 landscape/);
  assert.equal(copy.blocks.length, 2);
  for (const block of copy.blocks) {
    assert.equal(block.orientation, 'landscape');
    assert.match(block.box, /width:297mm;height:210mm/);
    // Within a page laid out at 595 pt rather than 595.28 pt, so no blank page follows.
    assert.match(block.style, /height:209\.5mm;overflow:hidden/);
    assert.match(block.image, /width:100%/);
  }
  await resolveDeferred(page, 'print-1', null);
});

test('Ctrl+P in a text field prints nothing; elsewhere it prints', async () => {
  const { page, names } = await openWith(2, { init: `(${trackObjectUrls})(); window.print = () => { window.__browserPrint = true; };` });
  await importFiles(page, names, 1);
  await page.click('#open-wish-btn');
  await page.focus('#wish-feature-input');
  // A print that starts marks its button at once, before its first wait.
  await page.keyboard.press('Control+p');
  assert.equal(await page.textContent('#print-button span'), '一键打印');
  assert.equal((await getCalls(page, 'PrintPreviewWindow')).length, 0);
  assert.equal(await page.evaluate(() => document.getElementById('print-root').childElementCount), 0);
  assert.equal(await page.evaluate(() => window.__browserPrint === true), false);
  await page.keyboard.press('Escape');
  await page.focus('body');
  // The closed dialog's field gives up the focus on the engine's next
  // rendering update, not at once; until then the chord still lands in it.
  await page.waitForFunction(() => document.activeElement === document.body);
  await page.keyboard.press('Control+p');
  await waitForPrintCall(page, 1);
  await resolveDeferred(page, 'print-1', null);
});

test('an earlier print\'s clean-up leaves a newer print copy alone', async () => {
  const { page, names } = await openWith(2, { clock: true });
  await importFiles(page, names, 1);
  await page.click('#print-button');
  await waitForPrintCall(page, 1);
  await pauseClock(page);
  await resolveDeferred(page, 'print-1', null);
  await page.clock.runFor(400);
  await page.click('#print-button');
  await stepToPrintCall(page, 2);
  // Past the first print's clean-up, 1000 ms after it settled.
  await page.clock.runFor(1000);
  const copy = await printCopy(page);
  assert.equal(copy.blocks.length, 1);
  assert.equal(copy.printing, true);
  assert.match(copy.rules, /A4 portrait/);
  await resolveDeferred(page, 'print-2', null);
  await page.clock.runFor(1000);
  assert.equal((await printCopy(page)).blocks.length, 0);
});

test('a failed print shows the host message and still removes its copy', async () => {
  const { page, names } = await openWith(2);
  await importFiles(page, names, 1);
  await page.click('#print-button');
  await waitForPrintCall(page, 1);
  await rejectDeferred(page, 'print-1', '打印失败: 没有打印机');
  await page.waitForSelector('.global-notice.is-error');
  assert.equal(await page.textContent('.global-notice.is-error'), '打印失败: 没有打印机');
  assert.equal(await page.textContent('#print-button span'), '一键打印');
  await page.waitForFunction(() => document.getElementById('print-root').childElementCount === 0);
});

test('the printed bitmaps stay alive while a rebuild replaces the sheets, and are released after the clean-up', async () => {
  const { page, names } = await openWith(4);
  await importFiles(page, names, 2);
  await page.click('#print-button');
  await waitForPrintCall(page, 1);
  const printed = (await printCopy(page)).blocks.map((b) => b.src);
  await setLayout(page, 'quad');
  await waitForSheets(page, 1, 'landscape');
  let live = await liveObjectUrls(page);
  assert.ok(printed.every((src) => live.includes(src)), 'the print copy still shows its sheets');
  const loaded = await page.evaluate(() => Promise.all([...document.querySelectorAll('#print-root img')].map((img) => fetch(img.src).then((r) => r.ok))));
  assert.deepEqual(loaded, [true, true]);
  await resolveDeferred(page, 'print-1', null);
  await page.waitForFunction(() => document.getElementById('print-root').childElementCount === 0);
  // The clean-up lets go of the sheets in the same step that empties the copy.
  live = await liveObjectUrls(page);
  assert.ok(printed.every((src) => !live.includes(src)), 'released once the print is done');
});

test('with no sheets, neither the button nor Ctrl+P prints', async () => {
  const { page } = await openWith(0);
  assert.equal(await page.isDisabled('#print-button'), true);
  await page.keyboard.press('Control+p');
  assert.equal(await page.textContent('#print-button span'), '一键打印');
  assert.equal((await getCalls(page, 'PrintPreviewWindow')).length, 0);
});

// Chromium's own print-to-PDF honours the page rule: one sheet per page, no
// blank page between or after, each page in the sheet's orientation.
for (const [layout, count, sheets, size] of [
  ['dual', 6, 3, [595, 842]],
  ['quad', 5, 2, [842, 595]],
]) {
  test(`the print copy of ${sheets} ${layout} sheets prints as ${sheets} pages in Chromium`, async () => {
    const { page, names } = await openWith(count);
    await setLayout(page, layout);
    await importFiles(page, names);
    await waitForSheets(page, sheets, layout === 'quad' ? 'landscape' : 'portrait');
    await page.click('#print-button');
    await waitForPrintCall(page, 1);
    await page.emulateMedia({ media: 'print' });
    const pdf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
    const dir = await mkdtemp(join(tmpdir(), 'print-copy-'));
    try {
      await writeFile(join(dir, 'copy.pdf'), pdf);
      const { stdout } = await promisify(execFile)('pdfinfo', ['-f', '1', '-l', '99', join(dir, 'copy.pdf')]);
      assert.equal(Number(/^Pages:\s+(\d+)/m.exec(stdout)[1]), sheets);
      // A4 in whole points; Chromium rounds the page to its own device units.
      const sizes = [...stdout.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Math.round(+m[1]), Math.round(+m[2])]);
      assert.deepEqual(sizes, Array(sheets).fill(size));
    } finally {
      await rm(dir, { recursive: true, force: true });
      await resolveDeferred(page, 'print-1', null);
    }
  });
}

// The page's own print (a host without PrintMergedSheets): what Chromium
// prints of the print copy is the merged PDF the page writes, page for page,
// whatever the preview's zoom. Invoices of solid colour fill their slots to
// the edges, so a print shrunk or cut by a zoom moves whole edges.
test('the print copy prints the merged PDF\'s pages at zoom 50 %, 100 % and 200 %', async () => {
  const { page, names } = await openWith(3);
  await importFiles(page, names);
  await waitForSheets(page, 2, 'portrait');
  const work = await mkdtemp(join(tmpdir(), 'ov-print-zoom-'));
  try {
    for (const zoom of ['50%', '100%', '200%']) {
      for (let i = 0; i < 30 && (await page.textContent('#zoom-text')) !== zoom; i += 1) {
        const shown = Number.parseInt(await page.textContent('#zoom-text'), 10);
        await page.click(shown < Number.parseInt(zoom, 10) ? '#zoom-in' : '#zoom-out');
      }
      assert.equal(await page.textContent('#zoom-text'), zoom);
      const saves = (await getCalls(page, 'SaveGeneratedFile')).length;
      await page.click('#download-button');
      await page.waitForFunction((n) => window.__calls.filter((c) => c.method === 'SaveGeneratedFile').length > n, saves);
      const merged = join(work, `merged-${zoom}.pdf`);
      await writeFile(merged, Buffer.from((await getCalls(page, 'SaveGeneratedFile'))[saves].args[1], 'base64'));

      const prints = (await getCalls(page, 'PrintPreviewWindow')).length;
      await page.click('#print-button');
      await waitForPrintCall(page, prints + 1);
      const printed = join(work, `printed-${zoom}.pdf`);
      await writeFile(printed, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
      await resolveDeferred(page, `print-${prints + 1}`, null);
      await page.waitForFunction(() => document.getElementById('print-root').childElementCount === 0);
      // The same sheet bitmaps through two PDF writers: cells differed by
      // up to 11 levels (the sheets' edges); a zoomed or cut print moves
      // whole invoices' edges, 100 levels and more. A notice standing over
      // the window, printed along, differed by 172.
      assertCellsAlike(pdfCells(printed), pdfCells(merged), 30, `zoom ${zoom}`);
    }
  } finally {
    await rm(work, { recursive: true, force: true });
  }
  assert.deepEqual(pageErrors(page), []);
});
