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

// The canvas as an RGB PNG blob, or null when the canvas says it has an
// alpha channel, or holds a transparent pixel (its colour would be lost), or
// cannot be read back, or the browser has no CompressionStream: the caller
// then uses the browser's own encoder. (WebKitGTK neither reports nor honours
// { alpha: false }, so there every canvas is checked pixel by pixel.)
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
  let source = 0;
  for (let top = 0; top < height; top += ROWS_PER_BAND) {
    const rows = Math.min(ROWS_PER_BAND, height - top);
    const band = new Uint8Array(rows * rowLength);
    let out = 0;
    for (let r = 0; r < rows; r += 1) {
      band[out++] = 0; // filter type None
      for (let x = 0; x < width; x += 1) {
        if (pixels[source + 3] !== 255) {
          await writer.abort().catch(() => {});
          return null;
        }
        band[out++] = pixels[source];
        band[out++] = pixels[source + 1];
        band[out++] = pixels[source + 2];
        source += 4;
      }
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
