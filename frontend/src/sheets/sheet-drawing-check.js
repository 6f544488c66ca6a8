// Whether the image workers draw sheets with exactly the pixels the page's own
// canvas draws. WebKitGTK does; Chromium scales an ImageBitmap (all a worker
// can draw) with another filter than an <img>, up to 9 levels apart at colour
// edges. The printed and saved sheets must not depend on where they were
// drawn, so a small sheet with enlarged, reduced and turned images is drawn
// both ways once, and the workers compose sheets only if every byte agrees.

import { drawSheet } from './compose.js';
import { canvasToPngBlob, errorText, loadImage } from '../utils.js';

const PROBE_GEOMETRY = Object.freeze({
  layout: 'probe',
  orientation: 'landscape',
  width: 160,
  height: 120,
  quarterTurn: true,
  slots: [
    { x: 5, y: 7, width: 70, height: 50 },
    { x: 83, y: 6, width: 71, height: 52 },
    { x: 4, y: 63, width: 73, height: 51 },
  ],
  lines: [[80, 4, 80, 116], [4, 60, 156, 60]],
  lineWidth: 3,
});

async function probeImage(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      g.fillStyle = `rgb(${(x * 37 + y * 11) % 256}, ${(x * 5 + y * 53) % 256}, ${((x ^ y) * 29) % 256})`;
      g.fillRect(x, y, 1, 1);
    }
  }
  return canvasToPngBlob(canvas);
}

function readableContext(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas.getContext('2d', { alpha: false, willReadFrequently: true });
}

async function compare(workers) {
  const blobs = [await probeImage(37, 23), await probeImage(19, 41), await probeImage(150, 97)];
  const urls = blobs.map((blob) => URL.createObjectURL(blob));
  try {
    const images = await Promise.all(urls.map((url) => loadImage(url)));
    const { width, height } = PROBE_GEOMETRY;
    const own = readableContext(width, height);
    drawSheet(own, PROBE_GEOMETRY, images, true);
    const expected = own.getImageData(0, 0, width, height).data;
    const drawn = await workers.run({ kind: 'sheet', geometry: PROBE_GEOMETRY, images: blobs, showDivider: true });
    if (!drawn) return false;
    const drawnUrl = URL.createObjectURL(drawn);
    try {
      const back = readableContext(width, height);
      back.drawImage(await loadImage(drawnUrl), 0, 0);
      const actual = back.getImageData(0, 0, width, height).data;
      return expected.every((value, i) => value === actual[i]);
    } finally {
      URL.revokeObjectURL(drawnUrl);
    }
  } finally {
    for (const url of urls) URL.revokeObjectURL(url);
  }
}

const verdicts = new WeakMap();

// Resolves true or false once per pool; a failing check counts as false.
export function workersDrawLikePage(workers) {
  if (!verdicts.has(workers)) {
    verdicts.set(workers, compare(workers).catch((error) => {
      console.warn(`[图像处理线程] ${errorText(error)}`);
      return false;
    }));
  }
  return verdicts.get(workers);
}
