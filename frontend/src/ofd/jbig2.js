// JBIG2 images of OFD packages (ITU T.88). Classic invoice producers store
// the QR code as a whole JBIG2 file (the file header, then its segments);
// others store the bare segments, as PDF embeds them. Either way the
// segments are checked here against JBIG2_LIMITS, cut to the embedded form
// of one page, and decoded by pdf.js's JBIG2 decoder (every region kind:
// generic, refinement, text with symbol dictionaries, halftone; arithmetic
// and MMR), which runs in pdf.js's worker, off the page's thread, and which
// the PDF route already trusts with every PDF invoice.
import { OfdError } from './package.js';

export const JBIG2_LIMITS = Object.freeze({
  // The file as stored: a QR code takes a few hundred bytes, a scanned A4
  // page at 300 dpi a few hundred kilobytes.
  bytes: 4 * 1024 * 1024,
  // Segments of the file (a QR code has four; a page of text with its
  // symbol dictionaries a few dozen).
  segments: 1024,
  // Pixels of the page and of any one region, checked before decoding.
  pagePixels: 16_000_000,
  // Rows (and columns) of the page and of any one region: the decoder keeps
  // an array per row, a row of no width included (A4 at 600 dpi has 7016).
  side: 65536,
  // Symbols one dictionary may declare (each is a bitmap of its own).
  symbols: 65536,
  // A decode that takes longer is given up and its worker let go.
  timeMs: 3000,
});

const FILE_ID = [0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a];

const PAGE_INFO = 48;
const END_OF_PAGE = 49;
const END_OF_STRIPE = 50;
const END_OF_FILE = 51;
const PROFILES = 52;
const SYMBOL_DICTIONARY = 0;
const PATTERN_DICTIONARY = 16;
const TEXT_REGIONS = new Set([4, 6, 7]);
const HALFTONE_REGIONS = new Set([20, 22, 23]);
const IMMEDIATE_GENERIC = 38;
// Region segments (intermediate and immediate of each kind): their data
// opens with the region's width, height, x and y.
const REGIONS = new Set([4, 6, 7, 20, 22, 23, 36, 38, 39, 40, 42, 43]);
const UNKNOWN_LENGTH = 0xffffffff;

export function isJbig2File(bytes) {
  return bytes.length >= FILE_ID.length && FILE_ID.every((byte, i) => bytes[i] === byte);
}

// A format name a producer gives a JBIG2 resource ("GBIG2" as the common
// invoice producer writes it).
export function isJbig2Format(format) {
  return /^(G?BIG2|JB2|JBIG2?)$/i.test(String(format || '').trim());
}

// Embedded-stream form: no file header; the first segment is the page's
// information (type 48) or a dictionary before it.
export function looksLikeJbig2Segments(bytes) {
  return bytes.length >= 11 && [PAGE_INFO, SYMBOL_DICTIONARY, 53].includes(bytes[4] & 0x3f) && (bytes[4] & 0x80) === 0;
}

function u32(bytes, at) {
  if (at + 4 > bytes.length) throw new OfdError('JBIG2图像数据不完整');
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

// One segment header at `at` (T.88 7.2): { number, type, page, length,
// headerStart, dataStart }.
function segmentHeader(bytes, at) {
  const start = at;
  const number = u32(bytes, at);
  if (at + 6 > bytes.length) throw new OfdError('JBIG2图像数据不完整');
  const flags = bytes[at + 4];
  const type = flags & 0x3f;
  at += 5;
  let referred = bytes[at] >> 5;
  if (referred === 7) {
    referred = u32(bytes, at) & 0x1fffffff;
    if (referred > JBIG2_LIMITS.segments) throw new OfdError(`JBIG2图像段引用过多（${referred}个）`);
    at += 4 + Math.ceil((referred + 1) / 8);
  } else {
    at += 1;
  }
  at += referred * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
  let page;
  if (flags & 0x40) {
    page = u32(bytes, at);
    at += 4;
  } else {
    if (at >= bytes.length) throw new OfdError('JBIG2图像数据不完整');
    page = bytes[at];
    at += 1;
  }
  const length = u32(bytes, at);
  at += 4;
  return { number, type, page, length, headerStart: start, dataStart: at };
}

// An immediate generic region of unknown length ends after its marker
// (0xFFAC for arithmetic coding, 0x0000 for MMR) and its row count.
function unknownLengthEnd(bytes, header) {
  const at = header.dataStart;
  const height = u32(bytes, at + 4);
  const mmr = (bytes[at + 17] & 1) === 1;
  const pattern = [mmr ? 0 : 0xff, mmr ? 0 : 0xac, height >>> 24, (height >> 16) & 0xff, (height >> 8) & 0xff, height & 0xff];
  for (let i = at + 18; i + pattern.length <= bytes.length; i += 1) {
    let j = 0;
    while (j < pattern.length && bytes[i + j] === pattern[j]) j += 1;
    if (j === pattern.length) return i + pattern.length;
  }
  throw new OfdError('JBIG2图像数据不完整: 找不到区域结束标记');
}

// The segments of the bytes, in decoding order, each with its data:
// [{ header, data }]. Sequential and random-access files and bare segments.
function segmentsOf(bytes) {
  let at = 0;
  let randomAccess = false;
  if (isJbig2File(bytes)) {
    if (bytes.length < 9) throw new OfdError('JBIG2图像数据不完整');
    const flags = bytes[8];
    randomAccess = (flags & 1) === 0;
    at = 9 + ((flags & 2) === 0 ? 4 : 0);
  }
  const headers = [];
  while (at < bytes.length) {
    if (headers.length >= JBIG2_LIMITS.segments) throw new OfdError(`JBIG2图像段过多（上限${JBIG2_LIMITS.segments}个）`);
    const header = segmentHeader(bytes, at);
    headers.push(header);
    if (randomAccess) {
      at = header.dataStart;
      if (header.type === END_OF_FILE) break;
      continue;
    }
    let end;
    if (header.length === UNKNOWN_LENGTH) {
      if (header.type !== IMMEDIATE_GENERIC) throw new OfdError('JBIG2图像段长度未知');
      end = unknownLengthEnd(bytes, header);
    } else {
      end = header.dataStart + header.length;
    }
    if (end > bytes.length) throw new OfdError('JBIG2图像数据不完整');
    header.dataEnd = end;
    at = end;
    if (header.type === END_OF_FILE) break;
  }
  if (randomAccess) {
    for (const header of headers) {
      if (header.length === UNKNOWN_LENGTH) throw new OfdError('JBIG2图像段长度未知');
      header.dataOffset = at;
      at += header.length;
      if (at > bytes.length) throw new OfdError('JBIG2图像数据不完整');
    }
  }
  return headers.map((header) => {
    const dataStart = randomAccess ? header.dataOffset : header.dataStart;
    const dataEnd = randomAccess ? header.dataOffset + header.length : header.dataEnd;
    return { header, head: bytes.subarray(header.headerStart, header.dataStart), data: bytes.subarray(dataStart, dataEnd) };
  });
}

// What the bytes hold, checked before any decoding: { width, height,
// stream } where `stream` is the embedded form of the first page (its
// segments and the document's global ones, without the end-of-page and
// end-of-file markers, which the embedded form leaves out).
export function jbig2Structure(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (bytes.length > JBIG2_LIMITS.bytes) throw new OfdError(`JBIG2图像过大（${bytes.length}字节，上限${JBIG2_LIMITS.bytes}字节）`);
  const segments = segmentsOf(bytes);
  const info = segments.find((segment) => segment.header.type === PAGE_INFO);
  if (!info) throw new OfdError('JBIG2图像没有页面信息');
  const page = info.header.page;
  const width = u32(info.data, 0);
  let height = u32(info.data, 4);
  const kept = segments.filter(({ header }) => (header.page === page || header.page === 0)
    && header.type !== END_OF_PAGE && header.type !== END_OF_FILE && header.type !== PROFILES);
  if (height === UNKNOWN_LENGTH) {
    // A striped page states its height in its last end-of-stripe segment.
    const stripes = kept.filter(({ header }) => header.type === END_OF_STRIPE);
    if (!stripes.length) throw new OfdError('JBIG2图像高度未知');
    height = u32(stripes[stripes.length - 1].data, 0) + 1;
  }
  const pixelLimit = JBIG2_LIMITS.pagePixels;
  if (!(width > 0 && height > 0) || width * height > pixelLimit || Math.max(width, height) > JBIG2_LIMITS.side) {
    throw new OfdError(`JBIG2图像尺寸无效: ${width}×${height}像素（上限${pixelLimit}像素，每边${JBIG2_LIMITS.side}像素）`);
  }
  for (const { header, data } of kept) {
    if (REGIONS.has(header.type)) {
      const w = u32(data, 0);
      const h = u32(data, 4);
      if (w * h > pixelLimit || Math.max(w, h) > JBIG2_LIMITS.side) throw new OfdError(`JBIG2图像区域过大: ${w}×${h}像素（上限${pixelLimit}像素，每边${JBIG2_LIMITS.side}像素）`);
    }
    if (header.type === SYMBOL_DICTIONARY) {
      // Flags (2 bytes), then the AT pixels the flags ask for, then the
      // exported and the new symbol counts.
      const flags = (data[0] << 8) | data[1];
      const huffman = flags & 1;
      const template = (flags >> 10) & 3;
      const refine = (flags >> 1) & 1;
      let at = 2 + (huffman ? 0 : template === 0 ? 8 : 2) + (refine && !((flags >> 12) & 1) ? 4 : 0);
      const exported = u32(data, at);
      const declared = u32(data, at + 4);
      if (exported > JBIG2_LIMITS.symbols || declared > JBIG2_LIMITS.symbols) {
        throw new OfdError(`JBIG2图像符号过多（上限${JBIG2_LIMITS.symbols}个）`);
      }
    }
    if (header.type === PATTERN_DICTIONARY) {
      // Flags, the patterns' width and height, the largest grey value: the
      // dictionary is one bitmap of all the patterns side by side.
      const patterns = u32(data, 3) + 1;
      if (patterns > JBIG2_LIMITS.symbols || patterns * Math.max(1, data[1]) * Math.max(1, data[2]) > pixelLimit) {
        throw new OfdError(`JBIG2图像图样过多（上限${JBIG2_LIMITS.symbols}个）`);
      }
    }
    if (HALFTONE_REGIONS.has(header.type)) {
      // After the region's information and flags: the grid's width and height.
      const cells = u32(data, 18) * u32(data, 22);
      if (cells > pixelLimit) throw new OfdError(`JBIG2图像半色调网格过大（上限${pixelLimit}格）`);
    }
    if (TEXT_REGIONS.has(header.type)) {
      // After the region's information: flags, Huffman flags when Huffman
      // coded, AT pixels of refinement template 0, then the instance count.
      const flags = (data[17] << 8) | data[18];
      const huffman = flags & 1;
      const refine = (flags >> 1) & 1;
      const at = 19 + (huffman ? 2 : 0) + (refine && !((flags >> 15) & 1) ? 4 : 0);
      const instances = u32(data, at);
      if (instances > JBIG2_LIMITS.symbols * 16) throw new OfdError(`JBIG2图像文字区域符号过多（上限${JBIG2_LIMITS.symbols * 16}个）`);
    }
  }
  const size = kept.reduce((sum, { head, data }) => sum + head.length + data.length, 0);
  const stream = new Uint8Array(size);
  let at = 0;
  for (const { header, head, data } of kept) {
    stream.set(head, at);
    // The embedded form has every length known; a header that left it to
    // the marker search gets the length it was found to have.
    if (header.length === UNKNOWN_LENGTH) {
      const length = data.length;
      const field = at + head.length - 4;
      stream[field] = length >>> 24;
      stream[field + 1] = (length >> 16) & 0xff;
      stream[field + 2] = (length >> 8) & 0xff;
      stream[field + 3] = length & 0xff;
    }
    at += head.length;
    stream.set(data, at);
    at += data.length;
  }
  if (u32(info.data, 4) === UNKNOWN_LENGTH) {
    // The page's stated height, so that the decoder and the picture agree.
    const field = info.head.length + kept.slice(0, kept.indexOf(info)).reduce((sum, s) => sum + s.head.length + s.data.length, 0) + 4;
    stream[field] = height >>> 24;
    stream[field + 1] = (height >> 16) & 0xff;
    stream[field + 2] = (height >> 8) & 0xff;
    stream[field + 3] = height & 0xff;
  }
  return { width, height, stream };
}

// A one-page PDF holding the image as a JBIG2Decode image XObject (the
// form pdf.js decodes), painted over the whole page.
export function jbig2Pdf({ width, height, stream }) {
  const encoder = new TextEncoder();
  const content = encoder.encode(`q ${width} 0 0 ${height} 0 0 cm /Im0 Do Q`);
  const objects = [
    encoder.encode('<< /Type /Catalog /Pages 2 0 R >>'),
    encoder.encode('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
    encoder.encode(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>`),
    [encoder.encode(`<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode /Length ${stream.length} >>\nstream\n`), stream, encoder.encode('\nendstream')],
    [encoder.encode(`<< /Length ${content.length} >>\nstream\n`), content, encoder.encode('\nendstream')],
  ];
  const parts = [encoder.encode('%PDF-1.7\n%\xff\xff\n')];
  let offset = parts[0].length;
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(offset);
    const pieces = [encoder.encode(`${index + 1} 0 obj\n`), ...(Array.isArray(body) ? body : [body]), encoder.encode('\nendobj\n')];
    for (const piece of pieces) {
      parts.push(piece);
      offset += piece.length;
    }
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  parts.push(encoder.encode(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${offset}\n%%EOF\n`));
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// pdf.js's decoded image as RGBA pixels (kinds: 1 bit grey, RGB, RGBA).
function rgbaOf(image) {
  const { width, height, kind, data } = image;
  const rgba = new Uint8ClampedArray(width * height * 4);
  if (kind === 1) {
    const rowBytes = (width + 7) >> 3;
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const value = (data[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1 ? 255 : 0;
        const i = (y * width + x) * 4;
        rgba[i] = value;
        rgba[i + 1] = value;
        rgba[i + 2] = value;
        rgba[i + 3] = 255;
      }
    }
  } else if (kind === 2) {
    for (let p = 0, q = 0; p < width * height; p += 1, q += 3) {
      rgba[p * 4] = data[q];
      rgba[p * 4 + 1] = data[q + 1];
      rgba[p * 4 + 2] = data[q + 2];
      rgba[p * 4 + 3] = 255;
    }
  } else {
    rgba.set(data.subarray(0, rgba.length));
  }
  return rgba;
}

function withTimeout(promise, ms, onTimeout) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => {
      onTimeout();
      reject(new OfdError(`JBIG2图像解码超时（${ms}毫秒）`));
    }, ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Decodes a JBIG2 image (either form): { width, height, data } with RGBA
// pixels, black where the image is set. `pdfjs`: the pdf.js module;
// `worker`: the PDFWorker to decode on (pdf.js's own default when absent);
// `onTimeout`: what lets go of a worker that overran.
export async function decodeJbig2(bytes, { pdfjs, worker, onTimeout = () => {}, limits = JBIG2_LIMITS } = {}) {
  const structure = jbig2Structure(bytes);
  const loadingTask = pdfjs.getDocument({
    data: jbig2Pdf(structure),
    worker,
    // Pixels back as plain arrays, in every engine.
    isOffscreenCanvasSupported: false,
    isImageDecoderSupported: false,
    useWasm: false,
    verbosity: 0,
  });
  const work = (async () => {
    const pdf = await loadingTask.promise;
    const page = await pdf.getPage(1);
    const list = await page.getOperatorList();
    const at = list.fnArray.indexOf(pdfjs.OPS.paintImageXObject);
    if (at === -1) throw new OfdError('JBIG2图像无法解码');
    const id = list.argsArray[at][0];
    const image = await new Promise((resolve) => page.objs.get(id, resolve));
    if (!image || !image.data || image.width !== structure.width || image.height !== structure.height) throw new OfdError('JBIG2图像无法解码');
    return { width: image.width, height: image.height, data: rgbaOf(image) };
  })();
  try {
    return await withTimeout(work, limits.timeMs, () => {
      loadingTask.destroy().catch(() => {});
      onTimeout();
    });
  } catch (error) {
    if (error instanceof OfdError) throw error;
    throw new OfdError(`JBIG2图像无法解码: ${error && error.message ? error.message : String(error)}`);
  } finally {
    loadingTask.destroy().catch(() => {});
  }
}
