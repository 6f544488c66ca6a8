// The shared utilities that need a browser (blobs, images, canvases), run on
// their own source inside the page.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { openPage } from './harness.mjs';

// utils.js imports the PNG writer; inline it so the module runs from a script tag.
const pngEncodeSource = await readFile(new URL('../../src/import/png-encode.js', import.meta.url), 'utf8');
const utilsSource = (await readFile(new URL('../../src/utils.js', import.meta.url), 'utf8'))
  .replace(/^import \{ encodeOpaqueCanvasPng \} from '\.\/import\/png-encode\.js';$/m, pngEncodeSource);

async function pageWithUtils() {
  const page = await openPage();
  await page.addScriptTag({
    type: 'module',
    content: `${utilsSource}
window.__utils = { blobToBase64, bytesToBase64, loadImage, decodeImageFile, imageToPngDataUrl, nextFrame, canvasToPngUrl };`,
  });
  await page.waitForFunction(() => window.__utils);
  return page;
}

test('blob and byte encoding give standard base64 without the data-URL head', async () => {
  const page = await pageWithUtils();
  const results = await page.evaluate(async () => {
    const u = window.__utils;
    return [
      await u.blobToBase64(new Blob(['%PDF'], { type: 'application/pdf' })),
      await u.blobToBase64(new Blob([])),
      await u.bytesToBase64(new Uint8Array([1, 2, 3, 250]), 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'),
    ];
  });
  assert.deepEqual(results, ['JVBERg==', '', 'AQID+g==']);
});

test('canvas and image helpers round-trip a PNG and fail with their texts', async () => {
  const page = await pageWithUtils();
  const results = await page.evaluate(async () => {
    const u = window.__utils;
    const failure = (promise) => promise.then(() => 'resolved', (error) => error.message);
    const canvas = document.createElement('canvas');
    canvas.width = 3;
    canvas.height = 2;
    canvas.getContext('2d').fillRect(0, 0, 3, 2);
    const url = await u.canvasToPngUrl(canvas);
    const image = await u.loadImage(url);
    const dataUrl = await u.imageToPngDataUrl(url);

    const revoked = [];
    const revoke = URL.revokeObjectURL;
    URL.revokeObjectURL = (target) => {
      revoked.push(target);
      revoke.call(URL, target);
    };
    const pngBlob = await (await fetch(url)).blob();
    const decoded = await u.decodeImageFile(new File([pngBlob], 'a.png', { type: 'image/png' }));
    const badDecode = await failure(u.decodeImageFile(new File(['not an image'], 'b.png', { type: 'image/png' })));
    URL.revokeObjectURL = revoke;

    const empty = document.createElement('canvas');
    empty.width = 0;
    empty.height = 0;
    let framed = false;
    await u.nextFrame().then(() => {
      framed = true;
    });
    return {
      urlScheme: url.slice(0, 5),
      size: [image.naturalWidth, image.naturalHeight],
      crossOrigin: image.crossOrigin,
      dataUrlHead: dataUrl.slice(0, 22),
      decodedSize: [decoded.naturalWidth, decoded.naturalHeight],
      revokedCount: revoked.length,
      badDecode,
      badLoad: await failure(u.loadImage('/missing-image.png')),
      badCanvas: await failure(u.canvasToPngUrl(empty)),
      framed,
    };
  });
  assert.deepEqual(results, {
    urlScheme: 'blob:',
    size: [3, 2],
    crossOrigin: 'anonymous',
    dataUrlHead: 'data:image/png;base64,',
    decodedSize: [3, 2],
    revokedCount: 2,
    badDecode: '图片解码失败',
    badLoad: '加载预览图片失败',
    badCanvas: '画布导出失败',
    framed: true,
  });
});

test('canvases created opaque are written as RGB PNGs with their exact pixels; others keep alpha', async () => {
  const page = await pageWithUtils();
  const result = await page.evaluate(async () => {
    const u = window.__utils;
    const paint = (alpha) => {
      const canvas = document.createElement('canvas');
      canvas.width = 301;
      canvas.height = 157;
      const g = canvas.getContext('2d', { alpha });
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, 301, 157);
      for (let x = 0; x < 301; x += 7) {
        g.fillStyle = `rgb(${x % 256}, ${(x * 3) % 256}, ${(x * 7) % 256})`;
        g.fillRect(x, (x * 5) % 150, 5, 7);
      }
      if (alpha) g.clearRect(10, 10, 20, 20);
      return canvas;
    };
    const describe = async (canvas) => {
      const url = await u.canvasToPngUrl(canvas);
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      const image = await u.loadImage(url);
      const back = document.createElement('canvas');
      back.width = image.naturalWidth;
      back.height = image.naturalHeight;
      const g = back.getContext('2d');
      g.drawImage(image, 0, 0);
      const got = g.getImageData(0, 0, back.width, back.height).data;
      const want = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let differing = 0;
      for (let i = 0; i < want.length; i += 1) if (got[i] !== want[i]) differing += 1;
      return { colourType: bytes[25], differing };
    };
    return { opaque: await describe(paint(false)), transparent: await describe(paint(true)) };
  });
  assert.deepEqual(result.opaque, { colourType: 2, differing: 0 });
  assert.equal(result.transparent.colourType, 6);
  assert.equal(result.transparent.differing, 0);
});
