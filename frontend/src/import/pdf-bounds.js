// Bounds on a PDF, checked before pdf.js parses or draws it, on the page's
// thread and in the image workers alike. pdf.js inflates a stream whole
// when it is read and draws a page on a canvas of the page's size, so a few
// kilobytes can ask for gigabytes: the bytes are looked over first, and
// every stream that pdf.js would inflate without a size of its own is
// inflated here and counted, stopping at its limit.
import { Inflate } from 'fflate';
import { PDF_MAX_IMAGE_PIXELS } from './pdf-pages.js';

export const PDF_LIMITS = {
  // A reader finds the header within the first kilobyte.
  headerWindow: 1024,
  // Pages drawn per file; the rest are left out, and the row says so.
  pages: 50,
  // A page is drawn on at most this many pixels (at a smaller scale where
  // its own would take more); a side longer than 5 m is no invoice.
  pagePixels: 24 * 1000 * 1000,
  pageSidePoints: (5000 / 25.4) * 72,
  // An image with more pixels than a 600-dpi scan of an A3 sheet.
  imagePixels: PDF_MAX_IMAGE_PIXELS,
  // A content stream, font, embedded file or object stream, as inflated.
  streamBytes: 32 * 1024 * 1024,
  // All of them in one file together.
  fileBytes: 128 * 1024 * 1024,
};

export const NOT_PDF = '不是PDF文件：文件开头没有PDF文件头';

// A file refused by a bound, with the cause in the user's words.
export class PdfBoundError extends Error {}
export const PAGE_TOO_LARGE = '页面尺寸过大';
export const INFLATED_TOO_LARGE = '压缩内容超过上限';

export function tooManyPagesNote(limit = PDF_LIMITS.pages) {
  return `页数过多，只取前 ${limit} 页`;
}

function imageTooLarge(width, height) {
  return `图片尺寸过大（${width} × ${height} 像素）`;
}

// Whether the first bytes hold "%PDF-".
export function hasPdfHeader(head) {
  const limit = Math.min(head.length, PDF_LIMITS.headerWindow) - 5;
  for (let at = head.indexOf(0x25); at >= 0 && at <= limit; at = head.indexOf(0x25, at + 1)) {
    if (head[at + 1] === 0x50 && head[at + 2] === 0x44 && head[at + 3] === 0x46 && head[at + 4] === 0x2d) return true;
  }
  return false;
}

// The first `limit` pages of a document of `count`, and the row's note when
// some are left out.
export function pagesToDraw(count, limit = PDF_LIMITS.pages) {
  return { count: Math.min(count, limit), note: count > limit ? tooManyPagesNote(limit) : '' };
}

// The scale a page of `width` × `height` points (at scale 1) is drawn at
// instead of `scale`: the same, or smaller so its canvas keeps within the
// pixel limit. A page too large to be any invoice fails.
export function boundedScale(width, height, scale, limits = PDF_LIMITS) {
  if (!(width > 0 && height > 0) || width > limits.pageSidePoints || height > limits.pageSidePoints) {
    throw new PdfBoundError(`${PAGE_TOO_LARGE}（${Math.round(width)} × ${Math.round(height)} 点）`);
  }
  const pixels = width * scale * height * scale;
  return pixels > limits.pagePixels ? scale * Math.sqrt(limits.pagePixels / pixels) : scale;
}

const latin1 = new TextDecoder('latin1');

const STREAM = [0x73, 0x74, 0x72, 0x65, 0x61, 0x6d];
const ENDSTREAM = new Uint8Array([0x65, 0x6e, 0x64, 0x73, 0x74, 0x72, 0x65, 0x61, 0x6d]);

function matchesAt(bytes, at, word) {
  for (let i = 0; i < word.length; i += 1) if (bytes[at + i] !== word[i]) return false;
  return true;
}

function indexOfWord(bytes, word, from, to) {
  for (let at = bytes.indexOf(word[0], from); at >= 0 && at + word.length <= to; at = bytes.indexOf(word[0], at + 1)) {
    if (matchesAt(bytes, at, word)) return at;
  }
  return -1;
}

const isSpace = (byte) => byte === 0x20 || byte === 0x0a || byte === 0x0d || byte === 0x09 || byte === 0x0c || byte === 0x00;

// The dictionary text before a "stream" keyword at `at` (from its object's
// "obj" on), or null where the keyword does not follow a dictionary.
function dictionaryBefore(bytes, at) {
  let end = at - 1;
  while (end >= 0 && isSpace(bytes[end])) end -= 1;
  if (end < 1 || bytes[end] !== 0x3e || bytes[end - 1] !== 0x3e) return null;
  const from = Math.max(0, at - 8192);
  const text = latin1.decode(bytes.subarray(from, end + 1));
  const obj = text.lastIndexOf('obj');
  return obj >= 0 ? text.slice(obj + 3) : text.slice(text.indexOf('<<'));
}

const numberAfter = (dict, key) => {
  const match = new RegExp(`/${key}\\s+(\\d+)\\b(?!\\s+\\d+\\s+R)`).exec(dict);
  return match ? Number(match[1]) : null;
};

// The stream's first filter is Flate.
function isFlate(dict) {
  const match = /\/Filter\s*(\[\s*)?\/(\w+)/.exec(dict);
  return !!match && (match[2] === 'FlateDecode' || match[2] === 'Fl');
}

// Inflates the zlib stream (as FlateDecode has it) at [from, to) of
// `source`, counting what comes out; throws once more than `limit` bytes
// would. A stream that is damaged, or ends, stops the count (pdf.js then
// reads what there is, as it would have; one without a zlib header it
// refuses itself).
function inflatedSize(source, from, to, limit) {
  const head = source.read(from, Math.min(to, from + 2));
  if (head.length < 2 || (head[0] & 0x0f) !== 8 || ((head[0] << 8) | head[1]) % 31 !== 0) return 0;
  let total = 0;
  let over = false;
  const inflater = new Inflate((chunk) => {
    total += chunk.length;
    if (total > limit) over = true;
  });
  // Deflate expands at most about 1032 to 1: a kilobyte in gives at most a
  // megabyte out per push, so the count stops near its limit rather than
  // after one push of a bomb has filled the memory.
  const piece = 1024;
  try {
    for (let at = from + 2; at < to && !over;) {
      const read = source.read(at, Math.min(to, at + READ_BYTES));
      for (let i = 0; i < read.length && !over; i += piece) {
        inflater.push(read.subarray(i, Math.min(read.length, i + piece)), at + i + piece >= to);
      }
      at += read.length;
      if (!read.length) break;
    }
  } catch {
    // Damaged data: counted so far.
  }
  if (over) throw new PdfBoundError(INFLATED_TOO_LARGE);
  return total;
}

// Bytes are looked at a window at a time, so a file read from a Blob (in a
// worker, FileReaderSync) is never held whole; a dictionary is looked for
// up to DICTIONARY_BYTES before its stream.
const WINDOW_BYTES = 16 * 1024 * 1024;
const READ_BYTES = 1024 * 1024;
const DICTIONARY_BYTES = 8192;

// { length, read(from, to) -> Uint8Array } over the bytes, or the source as given.
function sourceOf(input) {
  if (input instanceof Uint8Array) return { length: input.length, read: (from, to) => input.subarray(from, to) };
  return input;
}

// A Blob as a source, read synchronously (workers only).
export function blobSource(blob) {
  const reader = new FileReaderSync();
  return { length: blob.size, read: (from, to) => new Uint8Array(reader.readAsArrayBuffer(blob.slice(from, to))) };
}

// The first `word` at or after `from`, looking forward window by window; -1.
function findForward(source, word, from) {
  for (let at = from; at < source.length; at += WINDOW_BYTES) {
    const window = source.read(at, Math.min(source.length, at + WINDOW_BYTES + word.length));
    const found = indexOfWord(window, word, 0, window.length);
    if (found >= 0) return at + found;
  }
  return -1;
}

// Looks a PDF over before pdf.js opens it: the header, every image's
// declared size, and what every other inflated stream comes to. `input`:
// the bytes, or a source (blobSource). Throws with the cause in the user's
// words; returns nothing.
export function checkPdfBytes(input, limits = PDF_LIMITS) {
  const source = sourceOf(input);
  if (!hasPdfHeader(source.read(0, Math.min(source.length, limits.headerWindow)))) throw new PdfBoundError(NOT_PDF);
  let fileTotal = 0;
  // Where the search for the next "stream" goes on, and the last keyword
  // taken (windows overlap).
  let from = 0;
  let taken = -1;
  while (from < source.length) {
    const base = Math.max(0, from - DICTIONARY_BYTES);
    const end = Math.min(source.length, from + WINDOW_BYTES);
    const bytes = source.read(base, end);
    // A keyword and its end of line cut at the window's edge are found again
    // in the next one.
    let next = end === source.length ? end : end - 16;
    for (let at = indexOfWord(bytes, STREAM, from - base, bytes.length); at >= 0; at = indexOfWord(bytes, STREAM, at + 6, bytes.length)) {
      const keyword = base + at;
      if (keyword <= taken) continue;
      if (at + 8 > bytes.length && end < source.length) {
        next = keyword;
        break;
      }
      // "endstream" ends one; only a keyword followed by its end of line
      // starts one.
      if (at >= 3 && bytes[at - 3] === 0x65 && bytes[at - 2] === 0x6e && bytes[at - 1] === 0x64) continue;
      let start = at + 6;
      if (bytes[start] === 0x0d) start += 1;
      if (bytes[start] !== 0x0a && bytes[start - 1] !== 0x0d) continue;
      if (bytes[start] === 0x0a) start += 1;
      const dict = dictionaryBefore(bytes, at);
      if (dict === null) continue;
      taken = keyword;
      const dataStart = base + start;
      const length = numberAfter(dict, 'Length');
      const declaredEnd = length !== null && dataStart + length <= source.length ? dataStart + length : -1;
      if (/\/Subtype\s*\/Image\b/.test(dict)) {
        const width = numberAfter(dict, 'Width') ?? numberAfter(dict, 'W') ?? 0;
        const height = numberAfter(dict, 'Height') ?? numberAfter(dict, 'H') ?? 0;
        if (width * height > limits.imagePixels) throw new PdfBoundError(imageTooLarge(width, height));
        // pdf.js reads an image's samples for its declared size only.
      } else if (isFlate(dict)) {
        const found = declaredEnd >= 0 ? declaredEnd : findForward(source, ENDSTREAM, dataStart);
        fileTotal += inflatedSize(source, dataStart, found >= 0 ? found : source.length, Math.min(limits.streamBytes, limits.fileBytes - fileTotal));
      }
      // The data of a stream of known length is not searched.
      if (declaredEnd >= 0 && declaredEnd - base > at + 6) {
        if (declaredEnd >= end) {
          next = declaredEnd;
          break;
        }
        at = declaredEnd - base - 6;
      }
    }
    from = Math.max(next, from + 1);
  }
}
