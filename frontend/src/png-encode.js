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
const ROWS_PER_BAND = 64;

let crcTable = null;
function crc32(parts) {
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

// One band of PNG rows, each with filter type Up (the difference to the row
// above; the first row's "above" is zero). Text and white paper turn into long
// runs of zeros, which the deflater compresses faster and a third smaller than
// the raw rows. Returns false at the first pixel that is not fully opaque.
function filterBand(pixels, words, width, top, rows, band) {
  const rowLength = width * 3 + 1;
  for (let r = 0; r < rows; r += 1) {
    const y = top + r;
    let out = r * rowLength;
    band[out++] = 2; // filter type Up
    if (words) {
      let source = y * width;
      const end = source + width;
      if (y === 0) {
        for (; source < end; source += 1) {
          const value = words[source];
          if (value >>> 24 !== 255) return false;
          band[out++] = value;
          band[out++] = value >>> 8;
          band[out++] = value >>> 16;
        }
      } else {
        for (; source < end; source += 1) {
          const value = words[source];
          if (value >>> 24 !== 255) return false;
          const above = words[source - width];
          band[out++] = value - above;
          band[out++] = (value >>> 8) - (above >>> 8);
          band[out++] = (value >>> 16) - (above >>> 16);
        }
      }
    } else {
      let source = y * width * 4;
      const stride = width * 4;
      for (let x = 0; x < width; x += 1, source += 4) {
        if (pixels[source + 3] !== 255) return false;
        const up = y === 0 ? -1 : source - stride;
        band[out++] = pixels[source] - (up < 0 ? 0 : pixels[up]);
        band[out++] = pixels[source + 1] - (up < 0 ? 0 : pixels[up + 1]);
        band[out++] = pixels[source + 2] - (up < 0 ? 0 : pixels[up + 2]);
      }
    }
  }
  return true;
}

// RGBA pixels (as getImageData gives them) as an RGB PNG blob, or null when a
// pixel is not fully opaque (its colour would be lost). Runs in workers too.
export async function encodeOpaquePixelsPng(pixels, width, height) {
  if (typeof CompressionStream !== 'function' || !width || !height) return null;
  const words = LITTLE_ENDIAN && pixels.byteOffset % 4 === 0
    ? new Uint32Array(pixels.buffer, pixels.byteOffset, width * height)
    : null;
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
  for (let top = 0; top < height; top += ROWS_PER_BAND) {
    const rows = Math.min(ROWS_PER_BAND, height - top);
    const band = new Uint8Array(rows * rowLength);
    if (!filterBand(pixels, words, width, top, rows, band)) {
      await writer.abort().catch(() => {});
      return null;
    }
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
  let pixels;
  try {
    pixels = context.getImageData(0, 0, width, height).data;
  } catch {
    return null; // a tainted canvas cannot be read back; toBlob reports it
  }
  return encodeOpaquePixelsPng(pixels, width, height);
}
