// An image file (a photo or a scan) made into its page image inside an image
// worker: decoded there (the engine applies a photo's EXIF orientation), its
// QR code searched wherever it lies and whichever way up, and the page image
// written upright. The file itself is never changed: its page image is the
// file as it is where nothing needs turning or scaling.

import { NO_QR_CODE } from '../recognition/qr.js';
import { findQrAnywhere } from '../recognition/qr-anywhere.js';
import { crc32, encodeOpaquePixelsPng } from './png-encode.js';

// JPEG page images are written at this quality: a photo is soft already, and
// the outputs take the file itself (or the host's straightened copy).
const JPEG_QUALITY = 0.92;

export const DAMAGED_IMAGE = '图片文件已损坏或不完整';

function releaseSurface(canvas) {
  canvas.width = 1;
  canvas.height = 1;
}

// `canvas` drawn turned by `turn` clockwise quarter turns onto a new canvas.
export function turnedCanvas(canvas, turn) {
  const sideways = turn % 2 === 1;
  const out = new OffscreenCanvas(sideways ? canvas.height : canvas.width, sideways ? canvas.width : canvas.height);
  const g = out.getContext('2d', { alpha: false });
  if (!g) throw new Error('无法创建页面画布');
  g.translate(out.width / 2, out.height / 2);
  g.rotate((turn * Math.PI) / 2);
  g.drawImage(canvas, -canvas.width / 2, -canvas.height / 2);
  return out;
}

async function encode(canvas, asJpeg) {
  if (asJpeg) return canvas.convertToBlob({ type: 'image/jpeg', quality: JPEG_QUALITY });
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
  return (await encodeOpaquePixelsPng(pixels, canvas.width, canvas.height)) || canvas.convertToBlob({ type: 'image/png' });
}

// Whether the file is whole: a PNG whose chunks all check out up to its
// IEND, or a JPEG that ends with its end marker. Engines draw a damaged file
// each in their own way (or not at all), so only a whole one stands as its
// own page image; a damaged one gets the page image this worker drew.
export async function isWholeImageFile(blob) {
  return isWholeImage(new Uint8Array(await blob.arrayBuffer()));
}

function isWholeImage(bytes) {
  if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    let end = bytes.length;
    while (end > 2 && bytes[end - 1] === 0) end -= 1;
    return bytes[end - 2] === 0xff && bytes[end - 1] === 0xd9;
  }
  if (bytes.length < 8 || bytes[0] !== 0x89 || bytes[1] !== 0x50) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at);
    const next = at + 12 + length;
    if (next > bytes.length) return false;
    if (crc32([bytes.subarray(at + 4, at + 8 + length)]) !== view.getUint32(at + 8 + length)) return false;
    if (bytes[at + 4] === 0x49 && bytes[at + 5] === 0x45 && bytes[at + 6] === 0x4e && bytes[at + 7] === 0x44) return true;
    at = next;
  }
  return false;
}

// Whether the file is certainly damaged, to say so where nothing could be
// read: a PNG whose chunks do not check out up to its IEND, or a JPEG with no
// end marker at all (phones write data after it, and that file is whole).
// Anything else the engine drew is taken as it is.
export async function isDamagedImageFile(blob) {
  return isDamagedImage(new Uint8Array(await blob.arrayBuffer()));
}

function isDamagedImage(bytes) {
  if (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return !isWholeImage(bytes);
  if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    for (let at = bytes.length - 2; at > 1; at -= 1) if (bytes[at] === 0xff && bytes[at + 1] === 0xd9) return false;
    return true;
  }
  return false;
}

// { blob, maxEdge, regions, keepable, asJpeg } -> { blob, scan, turn, width,
// height, kept? }. `keepable`: the file may stand as its own page image (the page
// checked it can); `asJpeg`: write a new page image as JPEG (photos) rather
// than PNG. `scan` is { text } or { error }; `turn` the clockwise quarter
// turns the page image was given to stand upright; width and height those
// of the page image; `kept`: the page image is the file itself.
export async function imagePageOf({ blob, maxEdge, regions, keepable, asJpeg }) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    throw new Error('图片解码失败');
  }
  let canvas = null;
  try {
    const fit = Math.min(1, maxEdge / Math.max(bitmap.width, bitmap.height));
    const width = Math.max(1, Math.round(bitmap.width * fit));
    const height = Math.max(1, Math.round(bitmap.height * fit));
    canvas = new OffscreenCanvas(width, height);
    const g = canvas.getContext('2d', { willReadFrequently: true });
    if (!g) throw new Error('无法创建页面画布');
    // White underneath: a transparent PNG reads and shows as paper.
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, width, height);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    const pixels = g.getImageData(0, 0, width, height).data;
    const found = await findQrAnywhere(pixels, width, height, { regions });
    // A damaged file the engine drew blank or cut off says so on its row:
    // that, not a missing code, is why nothing was read.
    const turn = found ? found.turn : 0;
    const asItIs = turn === 0 && fit === 1 && keepable;
    // The file's bytes, read once for both questions, only where one is asked.
    const bytes = !found || asItIs ? new Uint8Array(await blob.arrayBuffer()) : null;
    const damaged = !found && isDamagedImage(bytes);
    const scan = found ? { text: found.text } : { error: damaged ? `${NO_QR_CODE}：${DAMAGED_IMAGE}` : NO_QR_CODE };
    if (asItIs && isWholeImage(bytes)) {
      return { blob, kept: true, scan, turn, width, height };
    }
    const upright = turn ? turnedCanvas(canvas, turn) : canvas;
    try {
      return { blob: await encode(upright, asJpeg), scan, turn, width: upright.width, height: upright.height };
    } finally {
      if (upright !== canvas) releaseSurface(upright);
    }
  } finally {
    bitmap.close();
    if (canvas) releaseSurface(canvas);
  }
}

// { blob, turn, asJpeg } -> Blob: a page image turned `turn` clockwise
// quarter turns (where its text, not a QR code, showed how it stands).
export async function turnedPageOf({ blob, turn, asJpeg }) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    throw new Error('图片解码失败');
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  try {
    const g = canvas.getContext('2d', { willReadFrequently: true });
    if (!g) throw new Error('无法创建页面画布');
    g.drawImage(bitmap, 0, 0);
    bitmap.close();
    const upright = turnedCanvas(canvas, turn);
    try {
      return await encode(upright, asJpeg);
    } finally {
      releaseSurface(upright);
    }
  } finally {
    bitmap.close();
    releaseSurface(canvas);
  }
}
