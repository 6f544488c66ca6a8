// An OFD file is a zip package of XML parts and resources. Part names are
// package paths: absolute ("/Doc_0/Document.xml") or relative to the folder
// of the part that names them ("Pages/Page_0/Content.xml").
import { unzipSync } from 'fflate';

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

// The XML declaration names the encoding; a few producers write GB18030.
function decodeXmlText(bytes) {
  const head = new TextDecoder('latin1').decode(bytes.subarray(0, 100));
  const declared = /encoding\s*=\s*["']([A-Za-z0-9_-]+)["']/.exec(head);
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

export function openPackage(bytes) {
  let entries;
  try {
    entries = unzipSync(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  } catch (error) {
    throw new OfdError(`OFD文件解压失败: ${error && error.message ? error.message : String(error)}`);
  }
  // Names are matched without regard to case: packages written on Windows
  // name the same part "Doc_0/Res" in one place and "Doc_0/res" in another.
  const byName = new Map();
  for (const [name, data] of Object.entries(entries)) {
    if (name.endsWith('/')) continue;
    byName.set(packagePath('', name).toLowerCase(), data);
  }
  const find = (path) => byName.get(packagePath('', path).toLowerCase());
  return {
    has: (path) => find(path) !== undefined,
    bytes(path) {
      const data = find(path);
      if (data === undefined) throw new OfdError(`OFD文件缺少部件: ${packagePath('', path)}`);
      return data;
    },
    text(path) {
      return decodeXmlText(this.bytes(path));
    },
  };
}
