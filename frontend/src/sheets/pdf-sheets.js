// Writing sheets into the merged PDF with jsPDF.
//
// jsPDF's own PNG path inflates every sheet in JavaScript, unfilters it and
// deflates it again (about 3 s for one 3508 x 4961 sheet). A PNG's IDAT data
// already is what a PDF image stream with FlateDecode and the PNG predictors
// (/Predictor 15) holds, so an 8-bit RGB or grey PNG goes into the PDF as is:
// the same zlib stream, hence the same pixels. Anything else (alpha, palette,
// 16 bit, interlaced) is decoded once by the browser onto a white canvas and
// deflated by the browser's CompressionStream. Both stay lossless; jsPDF still
// writes the document, the pages and the placement.

import { placeOnA4 } from './compose.js';
import { errorText, imageToPngDataUrl, loadImage } from '../utils.js';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

// jsPDF looks image processors up by format name ("process" + format), the way
// its own PNG and JPEG support is plugged in.
export const FLATE_FORMAT = 'FLATE_RASTER';
const rasters = new WeakMap();

function readUint32(bytes, offset) {
  return ((bytes[offset] << 24) | (bytes[offset + 1] << 16) | (bytes[offset + 2] << 8) | bytes[offset + 3]) >>> 0;
}

function chunkType(bytes, offset) {
  return String.fromCharCode(bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]);
}

// The header and the concatenated IDAT data of a PNG; null when the bytes are
// not a well-formed PNG.
export function readPngStream(bytes) {
  if (!(bytes instanceof Uint8Array) || bytes.length < 33) return null;
  if (PNG_SIGNATURE.some((value, i) => bytes[i] !== value)) return null;
  let header = null;
  const parts = [];
  let total = 0;
  let offset = 8;
  while (offset + 12 <= bytes.length) {
    const length = readUint32(bytes, offset);
    const type = chunkType(bytes, offset + 4);
    const start = offset + 8;
    if (start + length + 4 > bytes.length) return null;
    if (type === 'IHDR') {
      header = {
        width: readUint32(bytes, start),
        height: readUint32(bytes, start + 4),
        bitDepth: bytes[start + 8],
        colorType: bytes[start + 9],
        compression: bytes[start + 10],
        filter: bytes[start + 11],
        interlace: bytes[start + 12],
      };
    } else if (type === 'IDAT') {
      parts.push(bytes.subarray(start, start + length));
      total += length;
    } else if (type === 'IEND') {
      break;
    }
    offset = start + length + 4;
  }
  if (!header || !parts.length) return null;
  const data = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    data.set(part, at);
    at += part.length;
  }
  return { ...header, data };
}

// Colour channels of a PNG whose IDAT can serve as a PDF image stream, or 0.
export function passThroughColors(header) {
  if (!header || header.bitDepth !== 8 || header.compression !== 0 || header.filter !== 0 || header.interlace !== 0) return 0;
  if (header.colorType === 2) return 3;
  if (header.colorType === 0) return 1;
  return 0;
}

export function registerFlateRaster(JsPdf) {
  const api = JsPdf.API;
  const name = `process${FLATE_FORMAT}`;
  if (typeof api[name] === 'function') return;
  api[name] = function processFlateRaster(data, index, alias) {
    const raster = rasters.get(data);
    if (!raster) throw new Error('图像数据无效');
    const predictor = raster.predictor ? `/Predictor 15 /Colors ${raster.colors} /BitsPerComponent 8 /Columns ${raster.width}` : undefined;
    return {
      alias,
      index,
      data: this.__addimage__.arrayBufferToBinaryString(data),
      width: raster.width,
      height: raster.height,
      colorSpace: raster.colors === 1 ? 'DeviceGray' : 'DeviceRGB',
      bitsPerComponent: 8,
      filter: 'FlateDecode',
      decodeParameters: predictor,
    };
  };
}

function flateRaster({ data, width, height, colors, predictor }) {
  rasters.set(data, { width, height, colors, predictor });
  return data;
}

// Rows per band when reading a decoded sheet back: a band of a 3508-wide
// sheet is about 3.6 MB of RGBA, so the whole 70 MB bitmap is never copied
// out at once.
const BAND_ROWS = 256;

// Reads everything a stream yields into one array.
async function collect(readable) {
  const parts = [];
  let total = 0;
  const reader = readable.getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    parts.push(value);
    total += value.length;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// Decodes any image the browser can show, flattens it onto white (as the sheet
// appears on screen and on paper) and deflates its RGB rows band by band.
// Writing the deflater in pieces matters: piping one large Blob through it was
// three to eight times slower in both Chromium and WebKitGTK.
async function decodedRaster(src) {
  const image = await loadImage(src);
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  try {
    const g = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    if (!g) throw new Error('无法创建导出画布');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, width, height);
    g.drawImage(image, 0, 0);
    // "deflate" is the zlib format (RFC 1950), which FlateDecode expects.
    const deflater = new CompressionStream('deflate');
    const compressed = collect(deflater.readable);
    const writer = deflater.writable.getWriter();
    for (let top = 0; top < height; top += BAND_ROWS) {
      const rows = Math.min(BAND_ROWS, height - top);
      const rgba = g.getImageData(0, top, width, rows).data;
      const rgb = new Uint8Array(width * rows * 3);
      for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
        rgb[o] = rgba[i];
        rgb[o + 1] = rgba[i + 1];
        rgb[o + 2] = rgba[i + 2];
      }
      await writer.ready;
      writer.write(rgb);
    }
    await writer.close();
    return { data: await compressed, width, height, colors: 3, predictor: false };
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

async function fetchBytes(src) {
  let response;
  try {
    response = await fetch(src);
  } catch (error) {
    throw new Error('加载预览图片失败', { cause: error });
  }
  if (!response.ok) throw new Error('加载预览图片失败');
  return new Uint8Array(await response.arrayBuffer());
}

// A sheet's pixels as a Flate stream jsPDF can embed without decoding.
// `decode` forces the decoding path, which is what engines that encode every
// canvas as RGBA PNG (WebKitGTK does, even for an opaque canvas) always take.
// `blob`, when given, is the PNG behind `src`, read directly.
export async function sheetRaster(src, { decode = false, blob = null } = {}) {
  if (!decode) {
    let bytes = null;
    try {
      bytes = blob instanceof Blob ? new Uint8Array(await blob.arrayBuffer()) : await fetchBytes(src);
    } catch (error) {
      // An engine may refuse fetch() on object URLs under a custom scheme
      // while <img> still loads them; decoding needs only the latter.
      console.warn(`[合并PDF] ${errorText(error)}`, error.cause);
    }
    const png = bytes && readPngStream(bytes);
    const colors = passThroughColors(png);
    if (colors) return { data: png.data, width: png.width, height: png.height, colors, predictor: true, route: 'png-stream' };
  }
  if (typeof CompressionStream !== 'function') return null;
  return { ...(await decodedRaster(src)), route: 'decoded' };
}

function pngSizeFromDataUrl(dataUrl) {
  const comma = dataUrl.indexOf(',');
  const head = atob(dataUrl.slice(comma + 1, comma + 1 + 44));
  const bytes = Uint8Array.from(head, (c) => c.charCodeAt(0));
  return { width: readUint32(bytes, 16), height: readUint32(bytes, 20) };
}

// jsPDF's documented path: a PNG data URL added with "FAST" compression.
async function addSheetLiteral(doc, sheet, alias, constants) {
  const dataUrl = await imageToPngDataUrl(sheet.src);
  const size = pngSizeFromDataUrl(dataUrl);
  const place = placeOnA4(sheet.orientation, size.width, size.height, constants);
  doc.addImage(dataUrl, 'PNG', place.x, place.y, place.width, place.height, alias, 'FAST');
}

async function addSheetStream(doc, sheet, alias, constants, decode) {
  const raster = await sheetRaster(sheet.src, { decode, blob: sheet.blob });
  if (!raster) {
    await addSheetLiteral(doc, sheet, alias, constants);
    return;
  }
  const place = placeOnA4(sheet.orientation, raster.width, raster.height, constants);
  doc.addImage(flateRaster(raster), FLATE_FORMAT, place.x, place.y, place.width, place.height, alias, 'NONE');
}

// Writes one A4 page per sheet, each in the sheet's own orientation.
// `sheets` are normalised records ({src, orientation}, and the PNG `blob`
// behind `src` where the caller has it); `route` is "stream"
// (the default: PNG data passed through where it can be, decoded otherwise),
// "decoded" (always decoded) or "literal" (jsPDF's PNG path); the last two are
// there for measuring and comparing.
export async function writeMergedPdf(JsPdf, sheets, constants, { route = 'stream', onSheet } = {}) {
  if (route !== 'literal') registerFlateRaster(JsPdf);
  const doc = new JsPdf({ orientation: sheets[0].orientation, unit: 'mm', format: 'a4', compress: true });
  for (let i = 0; i < sheets.length; i += 1) {
    const sheet = sheets[i];
    if (i > 0) doc.addPage('a4', sheet.orientation);
    // An explicit alias spares jsPDF hashing every image's bytes to name it.
    const alias = `sheet-${i + 1}`;
    if (route === 'literal') await addSheetLiteral(doc, sheet, alias, constants);
    else await addSheetStream(doc, sheet, alias, constants, route === 'decoded');
    if (onSheet) onSheet(i);
  }
  return new Uint8Array(doc.output('arraybuffer'));
}
