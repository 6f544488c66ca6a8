// An OFD file is a zip package of XML parts and resources. Part names are
// package paths: absolute ("/Doc_0/Document.xml") or relative to the folder
// of the part that names them ("Pages/Page_0/Content.xml").
import { OFD_LIMITS, megabytes } from './limits.js';
import { inflateEntry, readZipDirectory } from './zip.js';
import { utf16Order } from '../import/pdf-pages.js';

export class OfdError extends Error {}

// Normalised package path without a leading slash; ".." and "." resolved.
export function packagePath(base, reference) {
  const ref = String(reference ?? '').trim().replace(/\\/g, '/');
  const start = ref.startsWith('/') ? [] : String(base ?? '').split('/').filter(Boolean);
  const parts = [...start];
  for (const piece of ref.split('/')) {
    if (piece === '' || piece === '.') continue;
    if (piece === '..') parts.pop();
    else parts.push(piece);
  }
  return parts.join('/');
}

export function folderOf(path) {
  const slash = path.lastIndexOf('/');
  return slash === -1 ? '' : path.slice(0, slash);
}

// The XML declaration names the encoding; a few producers write GB18030. A
// byte order mark, where there is one, says it first (and wins over a
// declaration that disagrees with it, as XML has it).
const BYTE_ORDER_MARKS = [
  [[0xef, 0xbb, 0xbf], 'utf-8'],
  [[0xff, 0xfe], 'utf-16le'],
  [[0xfe, 0xff], 'utf-16be'],
];

export function decodeXmlText(bytes) {
  for (const [mark, label] of BYTE_ORDER_MARKS) {
    if (mark.every((byte, i) => bytes[i] === byte)) return new TextDecoder(label).decode(bytes.subarray(mark.length));
  }
  // UTF-16 without its mark: the "<" that opens any XML (after any white
  // space), and a zero byte beside it.
  const utf16 = utf16Order(bytes);
  if (utf16) return new TextDecoder(utf16).decode(bytes);
  const head = new TextDecoder('latin1').decode(bytes.subarray(0, 100));
  const declared = /encoding\s*=\s*["']([A-Za-z0-9_.:-]+)["']/.exec(head);
  const label = declared ? declared[1].toLowerCase() : 'utf-8';
  try {
    return new TextDecoder(label).decode(bytes);
  } catch (error) {
    // An encoding the engine does not know: read as UTF-8, which the format
    // prescribes anyway.
    console.warn('[OFD文本编码未知]', label, error && error.message ? error.message : String(error));
    return new TextDecoder('utf-8').decode(bytes);
  }
}

function messageOf(error) {
  return error && error.message ? error.message : String(error);
}

// The package's parts by name; each is inflated when asked for, within the
// bounds of OFD_LIMITS (`limits` replaces them in tests).
export function openPackage(bytes, limits = OFD_LIMITS) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let entries;
  try {
    entries = readZipDirectory(data, { maxEntries: limits.entries });
  } catch (error) {
    throw new OfdError(`OFD文件解压失败: ${messageOf(error)}`);
  }
  // Names are matched without regard to case: packages written on Windows
  // name the same part "Doc_0/Res" in one place and "Doc_0/res" in another.
  const byName = new Map();
  for (const entry of entries) {
    if (entry.name.endsWith('/')) continue;
    const key = packagePath('', entry.name).toLowerCase();
    if (!byName.has(key)) byName.set(key, entry);
  }
  const find = (path) => byName.get(packagePath('', path).toLowerCase());
  let inflated = 0;
  const inflate = (path, limit) => {
    const entry = find(path);
    if (entry === undefined) throw new OfdError(`OFD文件缺少部件: ${packagePath('', path)}`);
    // The declared size is checked before anything is inflated, and the
    // inflater holds the part to it.
    if (entry.size > limit) throw new OfdError(`OFD文件部件过大: ${entry.name}（${megabytes(entry.size)}，上限${megabytes(limit)}）`);
    if (inflated + entry.size > limits.packageBytes) throw new OfdError(`OFD文件解压后总量超过上限（${megabytes(limits.packageBytes)}）`);
    inflated += entry.size;
    try {
      return inflateEntry(data, entry);
    } catch (error) {
      throw new OfdError(`OFD文件解压失败: ${messageOf(error)}`);
    }
  };
  return {
    // Every part's name (its package path as the directory writes it).
    names: () => [...byName.values()].map((entry) => packagePath('', entry.name)),
    has: (path) => find(path) !== undefined,
    bytes: (path) => inflate(path, limits.partBytes),
    text: (path) => decodeXmlText(inflate(path, limits.xmlPartBytes)),
  };
}
