// PNG encoding of opaque canvases with the browser's own zlib
// (CompressionStream), as 8-bit RGB.
//
// WebKitGTK's canvas.toBlob always writes RGBA and takes 1-2 s for a full A4
// sheet; the merged PDF then has to decode every such sheet again. An opaque
// canvas written as RGB here takes about the same time or less, comes out a
// third smaller, and its zlib stream goes into the PDF unchanged. The pixels
// are the canvas's own: nothing is lost. No PNG library on npm writes through
// the native compressor, so the few lines of chunk framing live here.

const SIGNATURE = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
// Rows per band: 64 rows of a 3508-wide sheet are 900 kB of RGBA.
const ROWS_PER_BAND = 64;

let crcTable = null;
export function crc32(parts) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n += 1) {
      let c = n;
      for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (const bytes of parts) {
    for (let i = 0; i < bytes.length; i += 1) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = new Uint8Array(8);
  const view = new DataView(head.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i += 1) head[4 + i] = type.charCodeAt(i);
  const tail = new Uint8Array(4);
  new DataView(tail.buffer).setUint32(0, crc32([head.subarray(4), data]));
  return [head, data, tail];
}

// 32-bit reads pick a pixel's four bytes at once; they assume the byte order
// of every machine this runs on (little-endian: R in the low byte).
const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function wordsOf(pixels) {
  return LITTLE_ENDIAN && pixels.byteOffset % 4 === 0 ? new Uint32Array(pixels.buffer, pixels.byteOffset, pixels.length >> 2) : null;
}

// PNG rows with filter type Up (the difference to the row above; above the
// first row is zero): text and white paper turn into long runs of zeros, which
// the deflater compresses faster and a third smaller than raw rows. `pixels`
// holds `rows` RGBA rows, `above` the RGBA row before them or null. Returns
// false at the first pixel that is not fully opaque.
function filterRows(pixels, above, width, rows, out) {
  const rowLength = width * 3 + 1;
  const words = wordsOf(pixels);
  const aboveWords = above && wordsOf(above);
  for (let r = 0; r < rows; r += 1) {
    let o = r * rowLength;
    out[o++] = 2; // filter type Up
    const start = r * width;
    if (words && (r > 0 || !above || aboveWords)) {
      const prior = r > 0 ? words : aboveWords;
      const priorStart = r > 0 ? start - width : 0;
      for (let x = 0; x < width; x += 1) {
        const value = words[start + x];
        if (value >>> 24 !== 255) return false;
        const up = prior ? prior[priorStart + x] : 0;
        out[o++] = value - up;
        out[o++] = (value >>> 8) - (up >>> 8);
        out[o++] = (value >>> 16) - (up >>> 16);
      }
    } else {
      const prior = r > 0 ? pixels : above;
      const priorStart = r > 0 ? (start - width) * 4 : 0;
      for (let x = 0; x < width; x += 1) {
        const i = (start + x) * 4;
        if (pixels[i + 3] !== 255) return false;
        const j = priorStart + x * 4;
        out[o++] = pixels[i] - (prior ? prior[j] : 0);
        out[o++] = pixels[i + 1] - (prior ? prior[j + 1] : 0);
        out[o++] = pixels[i + 2] - (prior ? prior[j + 2] : 0);
      }
    }
  }
  return true;
}

// An RGB PNG blob of a width x height image whose RGBA rows come from
// `readRows(top, count)`, a band at a time, or null when a pixel is not fully
// opaque (its colour would be lost). Runs in workers too.
export async function encodeOpaqueRowsPng(width, height, readRows) {
  if (typeof CompressionStream !== 'function' || !width || !height) return null;
  const rowLength = width * 3 + 1;
  const stream = new CompressionStream('deflate');
  const writer = stream.writable.getWriter();
  const compressed = [];
  const reading = (async () => {
    const reader = stream.readable.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      compressed.push(value);
    }
  })();
  // An abort below ends the reading with a rejection that nobody needs.
  reading.catch(() => {});
  let above = null;
  for (let top = 0; top < height; top += ROWS_PER_BAND) {
    const rows = Math.min(ROWS_PER_BAND, height - top);
    const pixels = readRows(top, rows);
    const band = new Uint8Array(rows * rowLength);
    if (!filterRows(pixels, above, width, rows, band)) {
      await writer.abort().catch(() => {});
      return null;
    }
    above = pixels.subarray((rows - 1) * width * 4, rows * width * 4);
    await writer.write(band);
  }
  await writer.close();
  await reading;

  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = 8; // bit depth
  header[9] = 2; // colour type RGB
  const parts = [SIGNATURE, ...chunk('IHDR', header)];
  for (const piece of compressed) parts.push(...chunk('IDAT', piece));
  parts.push(...chunk('IEND', new Uint8Array(0)));
  return new Blob(parts, { type: 'image/png' });
}

// The same for RGBA pixels held whole (as getImageData gives them).
export function encodeOpaquePixelsPng(pixels, width, height) {
  const stride = width * 4;
  return encodeOpaqueRowsPng(width, height, (top, rows) => pixels.subarray(top * stride, (top + rows) * stride));
}

// The same for a 2D context, read back a band at a time: a full sheet's
// 70 MB are never copied out at once. Throws where the context cannot be read
// back (a tainted canvas).
export function encodeOpaqueContextPng(context, width, height) {
  return encodeOpaqueRowsPng(width, height, (top, rows) => context.getImageData(0, top, width, rows).data);
}

// The canvas as an RGB PNG blob, or null when the canvas says it has an
// alpha channel, or holds a transparent pixel, or cannot be read back, or the
// browser has no CompressionStream: the caller then uses the browser's own
// encoder. (WebKitGTK neither reports nor honours { alpha: false }, so there
// every canvas is checked pixel by pixel.)
export async function encodeOpaqueCanvasPng(canvas) {
  if (typeof CompressionStream !== 'function') return null;
  const width = canvas.width;
  const height = canvas.height;
  if (!width || !height) return null;
  const context = canvas.getContext('2d');
  if (!context) return null;
  if (typeof context.getContextAttributes === 'function' && context.getContextAttributes().alpha === true) return null;
  try {
    context.getImageData(0, 0, 1, 1);
  } catch {
    return null; // a tainted canvas cannot be read back; toBlob reports it
  }
  return encodeOpaqueContextPng(context, width, height);
}
