// Sheet composition and the preview panel, on real canvases in Chromium: the
// invoices are generated PNGs imported through the scripted bridge. The
// full-size sheets are read from the print copy, which shows what the outputs
// use; the panel shows them reduced to the screen's resolution.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, pageErrors } from './harness.mjs';
import {
  DIVIDER,
  WHITE,
  fileRecord,
  importFiles,
  liveObjectUrls,
  loadFromTestData,
  near,
  pendingPrint,
  readSheet,
  setLayout,
  sheetSources,
  solid,
  topBanded,
  trackObjectUrls,
  waitForSheets,
} from './sheet-fixtures.mjs';
import { waitForIdle } from './invoice-fixtures.mjs';

const RED = [255, 0, 0];
const GREEN = [0, 160, 0];
const BLUE = [0, 0, 255];

function openWith(files) {
  return openPage({ app: { LoadInvoiceFiles: loadFromTestData, PrintPreviewWindow: pendingPrint }, data: { files }, init: trackObjectUrls });
}

function assertColour(actual, expected, where) {
  assert.ok(near(actual, expected), `${where}: got ${actual}, expected ${expected}`);
}

test('a 100 x 50 image in a dual box is enlarged to 3372 x 1686 and centred', async () => {
  const page = await openWith({ 'small.png': fileRecord('small.png', solid(100, 50, RED)) });
  await importFiles(page, ['small.png'], 1);
  const sheet = await readSheet(page, 0, {
    scans: [
      { axis: 'y', at: 1754, from: 0, to: 2400 },
      { axis: 'x', at: 1228, from: 0, to: 3508 },
    ],
  });
  assert.deepEqual([sheet.width, sheet.height], [3508, 4961]);
  // Box 68,68 3372 x 2320: drawn 3372 x 1686 from y = 68 + (2320 - 1686) / 2 = 385.
  assert.deepEqual(sheet.extents, [[385, 2070], [68, 3439]]);

  // The panel shows the same sheet at the width of its frame on the screen.
  const frame = await page.evaluate(() => ({
    width: document.querySelector('#page-list .a4-paper').getBoundingClientRect().width,
    ratio: window.devicePixelRatio,
  }));
  const [light] = await page.$$eval('#page-list img', (imgs) => imgs.map((img) => img.naturalWidth));
  // At least as sharp as the frame on the screen, far from full size (a
  // scroll bar may have narrowed the frame since the sheet was drawn).
  const least = Math.ceil(frame.width * frame.ratio);
  assert.ok(light >= least && light <= least * 1.1, `light sheet ${light} px wide for a frame of ${least} px`);
  const f = light / 3508;
  const shown = await readSheet(page, 0, {
    shown: true,
    scans: [
      { axis: 'y', at: Math.round(1754 * f), from: 0, to: Math.round(2400 * f) },
      { axis: 'x', at: Math.round(1228 * f), from: 0, to: Math.round(3508 * f) },
    ],
  });
  assert.deepEqual([shown.width, shown.height], [Math.round(3508 * f), Math.round(4961 * f)]);
  const expected = [[385, 2070], [68, 3439]].map((pair) => pair.map((v) => v * f));
  shown.extents.forEach((pair, i) => pair.forEach((v, k) =>
    assert.ok(Math.abs(v - expected[i][k]) <= 1.5, `reduced extent ${i}.${k}: ${v}, expected about ${expected[i][k]}`)));
  assert.equal(await page.textContent('#page-count'), '共 1 页');
  assert.equal(await page.isHidden('#empty-box'), true);
  assert.deepEqual(pageErrors(page), []);
});

test('three images in dual give two sheets; the second has its upper box, a white lower box and the divider', async () => {
  const files = {
    'a.png': fileRecord('a.png', solid(300, 200, RED)),
    'b.png': fileRecord('b.png', solid(300, 200, GREEN)),
    'c.png': fileRecord('c.png', solid(300, 200, BLUE)),
  };
  const page = await openWith(files);
  await importFiles(page, ['a.png', 'b.png', 'c.png'], 2);
  const points = [[1754, 1228], [1754, 3734], [1754, 2481], [40, 2481], [1754, 2476], [1754, 2486]];
  const first = await readSheet(page, 0, { points });
  const second = await readSheet(page, 1, { points });
  assertColour(first.colours[0], RED, 'first sheet, upper box');
  assertColour(first.colours[1], GREEN, 'first sheet, lower box');
  assertColour(second.colours[0], BLUE, 'second sheet, upper box');
  assertColour(second.colours[1], WHITE, 'second sheet, lower box');
  for (const sheet of [first, second]) {
    assertColour(sheet.colours[2], DIVIDER, 'divider line');
    assertColour(sheet.colours[3], WHITE, 'left margin beside the divider');
    // 6 px wide, butt ends: rows 2478..2483.
    assertColour(sheet.colours[4], WHITE, 'above the divider');
    assertColour(sheet.colours[5], WHITE, 'below the divider');
  }
  const labels = await page.$$eval('#page-list .page-label', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(labels, ['第 1 页', '第 2 页']);
  const alts = await page.$$eval('#page-list img', (nodes) => nodes.map((n) => n.alt));
  assert.deepEqual(alts, ['预览页-1', '预览页-2']);
});

test('quad: five images give two landscape sheets; portrait pages turn clockwise, others stay upright', async () => {
  const files = {};
  const names = ['p1.png', 'l2.png', 's3.png', 'l4.png', 'p5.png'];
  files['p1.png'] = fileRecord('p1.png', topBanded(200, 400, RED, BLUE));
  files['l2.png'] = fileRecord('l2.png', topBanded(400, 200, RED, BLUE));
  files['s3.png'] = fileRecord('s3.png', topBanded(300, 300, RED, BLUE));
  files['l4.png'] = fileRecord('l4.png', solid(400, 300, GREEN));
  files['p5.png'] = fileRecord('p5.png', topBanded(200, 400, RED, GREEN));
  const page = await openWith(files);
  await setLayout(page, 'quad');
  await importFiles(page, names);
  await waitForSheets(page, 2, 'landscape');

  // Cell 1 (68,68, 2379 x 1652): a 200 x 400 page turned lies 2379 wide and
  // 1189.5 high, centred; its top quarter ends at the right.
  const first = await readSheet(page, 0, {
    points: [
      [2300, 884], [500, 884], // cell 1: right end red (page top), left blue
      [3700, 450], [3700, 1400], // cell 2: upright landscape page, top red, bottom blue
      [1257, 1900], [1257, 3300], // cell 3: upright square page, top red, bottom blue
      [3700, 2600], // cell 4: green
      [2481, 1000], [1000, 1754], [2481, 1754], // divider lines
      [2481, 40], [40, 1754], // beyond the lines' ends
    ],
  });
  assert.deepEqual([first.width, first.height], [4961, 3508]);
  const expected = [RED, BLUE, RED, BLUE, RED, BLUE, GREEN, DIVIDER, DIVIDER, DIVIDER, WHITE, WHITE];
  expected.forEach((colour, i) => assertColour(first.colours[i], colour, `first sheet point ${i}`));

  const second = await readSheet(page, 1, {
    points: [[2300, 884], [500, 884], [3700, 884], [1257, 2600], [3700, 2600], [2481, 1000], [1000, 1754]],
  });
  [RED, GREEN, WHITE, WHITE, WHITE, DIVIDER, DIVIDER].forEach((colour, i) =>
    assertColour(second.colours[i], colour, `second sheet point ${i}`));
  const classes = await page.$$eval('#page-list .a4-paper', (nodes) => nodes.map((n) => n.className));
  assert.deepEqual(classes, ['a4-paper landscape', 'a4-paper landscape']);
});

test('switching to single releases the composed sheets but no page image; switching back composes again', async () => {
  const files = {
    'a.png': fileRecord('a.png', solid(300, 200, RED)),
    'b.png': fileRecord('b.png', solid(300, 200, GREEN)),
    'c.png': fileRecord('c.png', solid(300, 200, BLUE)),
  };
  const page = await openWith(files);
  await importFiles(page, ['a.png', 'b.png', 'c.png'], 2);
  const dualSheets = await sheetSources(page);
  const pageImages = (await liveObjectUrls(page)).filter((src) => !dualSheets.includes(src));
  assert.equal(pageImages.length, 3);

  await setLayout(page, 'single');
  await waitForSheets(page, 3, 'portrait');
  const singleSheets = await sheetSources(page);
  let live = await liveObjectUrls(page);
  assert.ok(pageImages.every((src) => live.includes(src)), 'page images stay');
  assert.ok(dualSheets.every((src) => !live.includes(src)), 'composed sheets are released');
  assert.deepEqual(new Set(live), new Set([...pageImages, ...singleSheets]));

  await setLayout(page, 'dual');
  await waitForSheets(page, 2, 'portrait');
  const again = await sheetSources(page);
  live = await liveObjectUrls(page);
  assert.ok(pageImages.every((src) => live.includes(src)), 'page images survive leaving single');
  assert.deepEqual(new Set(live), new Set([...pageImages, ...again]));
  const sheet = await readSheet(page, 1, { points: [[1754, 1228]] });
  assertColour(sheet.colours[0], BLUE, 'recomposed second sheet');
});

test('overlapping rebuilds end with the latest layout, and superseded sheets are released', async () => {
  const files = {};
  const names = [];
  for (let i = 0; i < 6; i += 1) {
    const name = `p${i}.png`;
    names.push(name);
    files[name] = fileRecord(name, solid(400, 300, [40 * i, 100, 200]));
  }
  const page = await openWith(files);
  await importFiles(page, names, 3);
  // Each change starts a new rebuild once the previous one has made its
  // first sheet, most likely while it still composes the next. A change back
  // to the layout still shown (its successor superseded before it showed)
  // makes nothing: the rebuild sees the sheets it would make already there.
  const liveNow = () => liveObjectUrls(page);
  const firstSheetOfNextRebuild = async (before, count, orientation) => {
    await page.waitForFunction(([known, n, o]) => {
      if ([...window.__liveObjectUrls].some((url) => !known.includes(url))) return true;
      const papers = [...document.querySelectorAll('#page-list .a4-paper')];
      return papers.length === n && papers.every((p) => p.dataset.orientation === o);
    }, [before, count, orientation], { polling: 50 });
  };
  const shapes = { quad: [2, 'landscape'], dual: [3, 'portrait'] };
  for (const layout of ['quad', 'dual', 'quad']) {
    const before = await liveNow();
    await setLayout(page, layout);
    await firstSheetOfNextRebuild(before, ...shapes[layout]);
  }
  await setLayout(page, 'single');
  await setLayout(page, 'quad');
  await waitForSheets(page, 2, 'landscape');
  // Superseded rebuilds release what they made when they run out: only the
  // six page images and the two shown sheets stay alive (a sheet redrawn
  // sharper for its frame also keeps its first bitmap, to fall back to).
  // An earlier quad rebuild may have shown its sheets before the last one
  // replaces them, so the shown sheets and the live URLs are read together,
  // once the last rebuild's sheets are the ones shown.
  await page.waitForFunction(() => window.__liveObjectUrls.size <= 10, null, { timeout: 120000 });
  await waitForSheets(page, 2, 'landscape');
  const { sheets, live } = await page.evaluate(async () => {
    const settled = () => new Promise((resolve) => setTimeout(resolve, 500));
    let shown = null;
    for (;;) {
      const now = [...document.querySelectorAll('#page-list img')].map((img) => img.getAttribute('src')).join(' ');
      if (now === shown) break;
      shown = now;
      await settled();
    }
    return { sheets: shown.split(' '), live: [...window.__liveObjectUrls] };
  });
  const sheetUrls = live.length - 6;
  assert.ok(sheetUrls >= 2 && sheetUrls <= 4, `live object URLs: ${live.length}`);
  assert.ok(sheets.every((src) => live.includes(src)), `shown ${sheets.join(', ')}; live ${live.join(', ')}`);
  assert.deepEqual(pageErrors(page), []);
});

test('zooming in redraws the visible sheets sharper; sheets out of view keep their light bitmap', async () => {
  const files = {};
  for (let i = 0; i < 12; i += 1) files[`z${i}.png`] = fileRecord(`z${i}.png`, topBanded(700, 450, RED, [20, 20 * i, 200]));
  const page = await openWith(files);
  await importFiles(page, Object.keys(files), 6);
  const widths = () => page.$$eval('#page-list img', (imgs) => imgs.map((img) => img.naturalWidth));
  const base = await widths();
  const frame = await page.evaluate(() => document.querySelector('#page-list .a4-paper').getBoundingClientRect().width * window.devicePixelRatio);
  assert.ok(base.every((w) => w === base[0] && w >= Math.ceil(frame) && w <= Math.ceil(frame) * 1.1), `light sheets ${base} for a frame of ${frame} px`);
  for (let i = 0; i < 5; i += 1) await page.click('#zoom-in');
  assert.equal(await page.textContent('#zoom-text'), '150%');
  const sharp = Math.ceil(frame * 1.5);
  await page.waitForFunction((w) => document.querySelector('#page-list img').naturalWidth === w, sharp, { polling: 50 });
  const now = await widths();
  assert.equal(now.at(-1), base.at(-1), 'the last sheet, far out of view, is not redrawn');

  // Scrolled to the end: the last sheet turns sharp, the first goes back to
  // its light bitmap.
  await page.$eval('.preview-box', (box) => { box.scrollTop = box.scrollHeight; });
  await page.waitForFunction((w) => [...document.querySelectorAll('#page-list img')].at(-1).naturalWidth === w, sharp, { polling: 50 });
  await page.waitForFunction((w) => document.querySelector('#page-list img').naturalWidth === w, base[0], { polling: 50 });
  // Twelve page images, six light sheets and the sharp ones in view (once
  // those still loading have loaded).
  await page.waitForFunction((w) => {
    const sharpShown = [...document.querySelectorAll('#page-list img')].filter((img) => img.complete && img.naturalWidth === w).length;
    return window.__liveObjectUrls.size === 12 + 6 + sharpShown;
  }, sharp, { polling: 50, timeout: 10000 }).catch(async () => {
    assert.fail(`live object URLs ${(await liveObjectUrls(page)).length}, sheet widths ${await widths()}`);
  });
  assert.deepEqual(pageErrors(page), []);
});

test('zoom steps keep exact tenths and scale the sheet image about its centre', async () => {
  const page = await openWith({ 'a.png': fileRecord('a.png', solid(300, 200, RED)) });
  await importFiles(page, ['a.png'], 1);
  const texts = [];
  for (let i = 0; i < 6; i += 1) {
    await page.click('#zoom-out');
    texts.push(await page.textContent('#zoom-text'));
  }
  assert.deepEqual(texts, ['90%', '80%', '70%', '60%', '50%', '50%']);
  const style = await page.getAttribute('#page-list img', 'style');
  assert.match(style, /transform: scale\(0\.5\)/);
  assert.match(style, /transform-origin: center center/);
  await page.click('#fit-toggle');
  assert.equal(await page.textContent('#zoom-text'), '100%');
});

test('dragging the preview box pans it', async () => {
  const files = {};
  // Six files of their own (one shade apart: the same bytes twice are one file).
  ['a', 'b', 'c', 'd', 'e', 'f'].forEach((n, i) => { files[`${n}.png`] = fileRecord(`${n}.png`, solid(300, 200, [RED[0], RED[1], RED[2] + i])); });
  const page = await openWith(files);
  await importFiles(page, Object.keys(files), 3);
  await page.click('#zoom-in');
  await page.click('#zoom-in');
  const box = await page.$('.preview-box');
  const rect = await box.boundingBox();
  const x = rect.x + rect.width / 2;
  const y = rect.y + rect.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  assert.equal(await box.evaluate((b) => b.classList.contains('grabbing')), true);
  await page.mouse.move(x - 30, y - 120, { steps: 4 });
  await page.mouse.up();
  const offsets = await box.evaluate((b) => [b.scrollLeft, b.scrollTop, b.classList.contains('grabbing')]);
  assert.equal(offsets[1], 120);
  assert.equal(offsets[2], false);
});

test('with nothing rendered the panel shows the empty box', async () => {
  const page = await openWith({ 'broken.png': fileRecord('broken.png', 'bm90IGFuIGltYWdl') });
  await importFiles(page, ['broken.png']);
  await page.waitForFunction(() => document.querySelector('#queue').textContent.includes('broken.png'));
  await waitForIdle(page);
  assert.equal(await page.textContent('#page-count'), '共 0 页');
  assert.equal(await page.isVisible('#empty-box'), true);
  assert.equal(await page.isHidden('#page-list'), true);
});

// The panel holds the bitmaps of 40 sheets at most (LOADED_SHEETS_MAX of
// services/preview.js): those in view, and the ones seen last.
test('a list longer than the bitmaps the panel holds loads the sheets in view; the far ones give theirs back and load again when scrolled to', async () => {
  const held = 40;
  const names = Array.from({ length: held + 20 }, (_, i) => `far-${String(i + 1).padStart(2, '0')}.png`);
  const files = Object.fromEntries(names.map((name, i) => [name, fileRecord(name, solid(60, 40, [(i * 4) % 256, 0, 0]))]));
  const page = await openWith(files);
  await setLayout(page, 'single');
  await importFiles(page, names);
  const shown = () => page.evaluate(() => [...document.querySelectorAll('#page-list img')].map((img) => ({
    loaded: Boolean(img.getAttribute('src')),
    drawn: Boolean(img.getAttribute('src') || img.dataset.src),
    painted: img.complete && img.naturalWidth > 0,
  })));
  await page.waitForFunction((n) => document.getElementById('page-count').textContent === `共 ${n} 页`
    && [...document.querySelectorAll('#page-list img')].every((img) => img.getAttribute('src') || img.dataset.src), names.length, { polling: 50 });
  let sheets = await shown();
  assert.ok(sheets.filter((s) => s.loaded).length <= held, `${sheets.filter((s) => s.loaded).length} sheets loaded`);
  assert.ok(sheets[0].loaded && !sheets.at(-1).loaded);

  const loadedAt = (index) => page.waitForFunction((i) => {
    const img = [...document.querySelectorAll('#page-list img')].at(i);
    return img.getAttribute('src') && img.complete && img.naturalWidth > 0;
  }, index, { polling: 50 });
  await page.$eval('.preview-box', (box) => { box.scrollTop = box.scrollHeight; });
  await loadedAt(-1);
  sheets = await shown();
  assert.ok(sheets.filter((s) => s.loaded).length <= held, `${sheets.filter((s) => s.loaded).length} sheets loaded`);
  assert.equal(sheets[0].loaded, false, 'the first sheet, far out of view, gave its bitmap back');
  assert.ok(sheets.every((s) => s.drawn));
  await page.$eval('.preview-box', (box) => { box.scrollTop = 0; });
  await loadedAt(0);
  assert.deepEqual(pageErrors(page), []);
});

test('a long list of sheets shows every sheet, the first at once and the rest a few at a time', async () => {
  const names = Array.from({ length: 30 }, (_, i) => `page-${String(i + 1).padStart(2, '0')}.png`);
  const files = Object.fromEntries(names.map((name, i) => [name, fileRecord(name, solid(60, 40, [i * 8, 0, 0]))]));
  const page = await openWith(files);
  await setLayout(page, 'single');
  await importFiles(page, names, 30);
  const sources = await page.$$eval('#page-list img', (imgs) => imgs.map((img) => [img.getAttribute('src'), img.hasAttribute('data-src')]));
  assert.equal(new Set(sources.map(([src]) => src)).size, 30, 'each sheet its own image');
  assert.ok(sources.every(([src, waiting]) => src && !waiting));
  assert.deepEqual(pageErrors(page), []);
});
