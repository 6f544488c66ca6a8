// In the real app's engine the image workers compose sheets; the printed and
// saved sheets must be the very pixels the page's own canvas would draw from
// its <img> elements. Full-size dual and quad sheets (enlarged, reduced and
// turned pages) are drawn both ways and compared byte for byte. The light
// sheets of the preview are drawn there too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const { topBanded } = await import(join(sourceDir, 'frontend/tests/browser/sheet-fixtures.mjs'));
const frontend = join(sourceDir, 'frontend');
const composeSource = ['src/constants.js', 'src/sheets/compose.js']
  .map((file) => readFileSync(join(frontend, file), 'utf8').replace(/^export /gm, ''))
  .join('\n');
const workerName = readdirSync(join(frontend, 'dist', 'assets')).find((name) => /^image-worker.*\.js$/.test(name));
const pages = [
  topBanded(700, 450, [200, 30, 30], [20, 80, 200]),
  topBanded(450, 700, [30, 160, 30], [240, 200, 20]),
  topBanded(4000, 2600, [90, 20, 120], [250, 250, 250]),
];

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

async function compareLayout(layout) {
  await app.execute(`window.__sheetCheck = null;
    const [source, worker, pngs, layout] = arguments;
    (async () => {
      const lib = new Function(source + '; return { createConstants, sheetGeometry, drawSheet };')();
      const geometry = lib.sheetGeometry(layout, lib.createConstants());
      const blobs = pngs.map((b64) => new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
      const chosen = [0, 1, 2, 1].slice(0, geometry.slots.length).map((i) => blobs[i]);
      const images = await Promise.all(chosen.map(async (blob) => {
        const image = new Image();
        image.src = URL.createObjectURL(blob);
        await image.decode();
        return image;
      }));
      const own = document.createElement('canvas');
      own.width = geometry.width;
      own.height = geometry.height;
      const g = own.getContext('2d', { alpha: false, willReadFrequently: true });
      lib.drawSheet(g, geometry, images, true);
      const expected = g.getImageData(0, 0, geometry.width, geometry.height).data;
      const w = new Worker('/assets/' + worker, { type: 'module' });
      const blob = await new Promise((resolve, reject) => {
        w.onmessage = (e) => (e.data.ok ? resolve(e.data.result) : reject(new Error(e.data.error)));
        w.onerror = (e) => reject(new Error(e.message));
        w.postMessage({ id: 1, task: { kind: 'sheet', geometry, images: chosen, showDivider: true } });
      });
      w.terminate();
      const back = new Image();
      back.src = URL.createObjectURL(blob);
      await back.decode();
      const copy = document.createElement('canvas');
      copy.width = geometry.width;
      copy.height = geometry.height;
      const c = copy.getContext('2d', { willReadFrequently: true });
      c.drawImage(back, 0, 0);
      const actual = c.getImageData(0, 0, geometry.width, geometry.height).data;
      let differing = 0;
      for (let i = 0; i < expected.length; i += 1) if (expected[i] !== actual[i]) differing += 1;
      const header = new Uint8Array(await blob.slice(0, 26).arrayBuffer());
      return { size: [back.naturalWidth, back.naturalHeight], differing, colourType: header[25] };
    })().then((v) => { window.__sheetCheck = v; }, (e) => { window.__sheetCheck = { error: String(e && e.message || e) }; });
    return true;`, [composeSource, workerName, pages, layout]);
  return JSON.parse(await app.waitFor('return window.__sheetCheck && JSON.stringify(window.__sheetCheck)', { timeout: 120000 }));
}

for (const [layout, size] of [['dual', [3508, 4961]], ['quad', [4961, 3508]]]) {
  test(`${layout}: a sheet composed by an image worker equals the page's own drawing, byte for byte`, async () => {
    const result = await compareLayout(layout);
    assert.equal(result.error, undefined);
    assert.deepEqual(result.size, size);
    assert.equal(result.colourType, 2, 'an RGB PNG, which the PDF writer embeds as it is');
    assert.equal(result.differing, 0);
  });
}

test('the page draws its light preview sheets in the workers here, at the width of the frame', async () => {
  const dir = join(app.work, 'one');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'a.png'), Buffer.from(pages[0], 'base64'));
  // Records the kind, layout and width of every task posted to a worker.
  await app.execute(`window.__tasks = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      const task = message && message.task;
      if (task) window.__tasks.push([task.kind, task.geometry ? task.geometry.layout : '', task.geometry ? task.geometry.width : 0]);
      return post.call(this, message, ...rest);
    };
    window.__ovShellDrop(0, 0, arguments[0]); return true;`, [[dir]]);
  await app.waitFor("return document.getElementById('page-count').textContent === '共 1 页'", { timeout: 60000 });
  const tasks = await app.execute('return window.__tasks;');
  const shown = await app.execute(`const img = document.querySelector('#page-list img');
    const frame = document.querySelector('#page-list .a4-paper').getBoundingClientRect().width * window.devicePixelRatio;
    return [img.naturalWidth, frame];`);
  // The PNG is its own page image: a worker only searches its QR code.
  assert.deepEqual(tasks.map(([kind, layout]) => `${kind}:${layout}`), ['image:', 'sheet:dual']);
  assert.equal(tasks[1][2], shown[0], 'the shown bitmap is the one the worker drew');
  assert.ok(shown[0] >= Math.ceil(shown[1]) && shown[0] < 3508 / 2, `a light sheet ${shown[0]} px wide for a frame of ${shown[1]} px`);
});
