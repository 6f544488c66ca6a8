// Seeded mutations of fuzz inputs: OFD packages changed byte by byte, part
// by part (numbers, repeats, references, declarations) and in their zip
// records; text layers changed run by run (texts, places, sizes, counts).
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';

// mulberry32: a small PRNG whose whole state is one number, so a seed and a
// count name every input of a run.
export function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const rng = {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
  };
  return rng;
}

const NUMBERS = ['0', '-1', '1e300', '-1e300', '1e-300', 'NaN', 'Infinity', '4294967296', '99999999', '0.0001', '-0', '1e9', '65535', '2147483648'];
const TEXTS = [
  ' '.repeat(5000), 'g 1e9 1', 'g 99999999 0.1 g 1e300 2', '<!DOCTYPE x [<!ENTITY a "b">]>', '&amp;&lt;', '\u0000', '\ud800', '𠮷'.repeat(100),
  'S 0 0 L 1 1 '.repeat(500), 'A 1e300 1e300 0 1 1 1 1 '.repeat(20), 'M 0 0 B 1 2 3', '2020-10-10\n'.repeat(50), '名称:'.repeat(500),
  '../'.repeat(50), '/OFD.xml', 'Doc_0/Document.xml', '', 'x'.repeat(20000),
];

function mutateBytes(bytes, rng) {
  const out = bytes.slice();
  const kind = rng.int(6);
  if (out.length === 0) return new Uint8Array([rng.int(256)]);
  if (kind === 0) {
    for (let i = 0, n = 1 + rng.int(8); i < n; i += 1) out[rng.int(out.length)] = rng.int(256);
    return out;
  }
  if (kind === 1) return out.slice(0, rng.int(out.length));
  if (kind === 2) {
    // An interesting 32-bit value where a zip record keeps sizes and offsets.
    const at = rng.int(Math.max(1, out.length - 4));
    const value = rng.pick([0, 0xffffffff, 0x7fffffff, 0x80000000, 1, out.length, out.length * 2]);
    for (let i = 0; i < 4; i += 1) out[at + i] = (value >>> (8 * i)) & 0xff;
    return out;
  }
  if (kind === 3) {
    const from = rng.int(out.length);
    const length = rng.int(Math.min(4096, out.length - from));
    const copies = 1 + rng.int(16);
    const piece = out.slice(from, from + length);
    const grown = new Uint8Array(out.length + piece.length * copies);
    grown.set(out.subarray(0, from));
    for (let i = 0; i < copies; i += 1) grown.set(piece, from + i * piece.length);
    grown.set(out.subarray(from), from + copies * piece.length);
    return grown;
  }
  if (kind === 4) {
    const from = rng.int(out.length);
    return new Uint8Array([...out.subarray(0, from), ...out.subarray(from + rng.int(256))]);
  }
  for (let i = 0, n = 1 + rng.int(4); i < n; i += 1) out[rng.int(out.length)] ^= 1 << rng.int(8);
  return out;
}

// A PDF's bytes: a number of its dictionaries (a stream's length, an
// image's size, a page box, a page count) set to one that lies, or the
// bytes changed as bytes.
export function mutatePdf(bytes, rng) {
  if (rng.int(2) === 0) return mutateBytes(bytes, rng);
  const text = new TextDecoder('latin1').decode(bytes);
  const numbers = [...text.matchAll(/\/(Length|Width|Height|Count|MediaBox\s*\[\s*[-\d.]+\s+[-\d.]+)\s+(\d+)/g)];
  if (!numbers.length) return mutateBytes(bytes, rng);
  const match = rng.pick(numbers);
  const at = match.index + match[0].length - match[2].length;
  const value = String(rng.pick([0, 1, 65535, 1e6, 99999999, 4294967295, 1e12, Number(match[2]) * 2]));
  const out = new Uint8Array(bytes.length - match[2].length + value.length);
  out.set(bytes.subarray(0, at));
  out.set(new TextEncoder().encode(value), at);
  out.set(bytes.subarray(at + match[2].length), at + value.length);
  return out;
}

// A JBIG2 image's or a font's bytes: changed anywhere.
export function mutateJbig2(bytes, rng) {
  return mutateBytes(bytes, rng);
}

// One change to an XML part's text.
function mutateXml(text, rng) {
  const kind = rng.int(9);
  if (kind === 0) {
    // A number somewhere becomes an extreme one.
    const numbers = [...text.matchAll(/-?\d+(?:\.\d+)?/g)];
    if (!numbers.length) return text;
    const m = rng.pick(numbers);
    return text.slice(0, m.index) + rng.pick(NUMBERS) + text.slice(m.index + m[0].length);
  }
  if (kind === 1 || kind === 2) {
    // An element repeated many times, or nested in itself.
    const elements = [...text.matchAll(/<([A-Za-z:_][\w:.-]*)\b[^>]*?(?:\/>|>[^<]*<\/\1>)/g)];
    if (!elements.length) return text;
    const m = rng.pick(elements);
    const times = rng.pick([2, 10, 100, 2000]);
    if (kind === 1) return text.slice(0, m.index) + m[0].repeat(times) + text.slice(m.index + m[0].length);
    const open = m[0].replace(/\/>$/, '>').replace(/>[^<]*<\/[^>]+>$/, '>');
    const close = `</${m[1]}>`;
    const depth = rng.pick([10, 100, 1000]);
    return text.slice(0, m.index) + open.repeat(depth) + close.repeat(depth) + text.slice(m.index + m[0].length);
  }
  if (kind === 3) {
    // An attribute's value replaced.
    const attributes = [...text.matchAll(/(\w+)="([^"]*)"/g)];
    if (!attributes.length) return text;
    const m = rng.pick(attributes);
    const value = rng.chance(0.5) ? rng.pick(NUMBERS) : rng.pick(TEXTS).replace(/[<>&"]/g, '');
    return `${text.slice(0, m.index)}${m[1]}="${value}"${text.slice(m.index + m[0].length)}`;
  }
  if (kind === 4) {
    // An element's text replaced.
    const texts = [...text.matchAll(/>([^<]+)</g)];
    if (!texts.length) return text;
    const m = rng.pick(texts);
    const value = rng.pick(TEXTS).replace(/[<&]/g, '');
    return `${text.slice(0, m.index)}>${value}<${text.slice(m.index + m[0].length)}`;
  }
  if (kind === 5) {
    // An element removed.
    const elements = [...text.matchAll(/<([A-Za-z:_][\w:.-]*)\b[^>]*?(?:\/>|>[^<]*<\/\1>)/g)];
    if (!elements.length) return text;
    const m = rng.pick(elements);
    return text.slice(0, m.index) + text.slice(m.index + m[0].length);
  }
  if (kind === 6) return text.replace('?>', `?>${rng.pick(TEXTS.slice(3, 5))}`);
  if (kind === 7) {
    // Cut anywhere: malformed XML.
    return text.slice(0, rng.int(text.length + 1));
  }
  // A reference to another part, to itself, or to none.
  return text.replace(/(BaseLoc="|<ofd:(?:DocRoot|FileLoc|MediaFile|FontFile|SignedValue|PageRes|PublicRes|DocumentRes|Annotations|Attachments|CustomTags|Signatures)>)([^"<]*)/,
    (all, head) => head + rng.pick(['OFD.xml', '/Doc_0/Document.xml', 'Pages/Page_0/Content.xml', '../../../x', '', 'Doc_0/Res/qr.png', 'Doc_0/Signs/Sign_0/SignedValue.dat']));
}

// An XML file's bytes: changed as bytes, or its text changed as XML.
export function mutateXmlFile(bytes, rng) {
  if (rng.chance(0.25)) return mutateBytes(bytes, rng);
  return strToU8(mutateXml(strFromU8(bytes), rng));
}

export function mutateOfd(bytes, rng) {
  if (rng.chance(0.25)) return mutateBytes(bytes, rng);
  let files;
  try {
    files = unzipSync(bytes);
  } catch {
    return mutateBytes(bytes, rng);
  }
  const names = Object.keys(files);
  if (!names.length) return mutateBytes(bytes, rng);
  for (let i = 0, n = 1 + rng.int(3); i < n; i += 1) {
    const name = rng.pick(names);
    if (/\.xml$/i.test(name)) files[name] = strToU8(mutateXml(strFromU8(files[name]), rng));
    else files[name] = mutateBytes(files[name], rng);
  }
  return zipSync(files, { level: rng.pick([0, 1, 6]) });
}

const TEXT_PIECES = ['名称:', '纳税人识别号:', '发票号码:', '开票日期:', '校验码:', '合计', '(小写)', '¥', '￥', '-', ',', '.', '***', ' ',
  '购', '销', '密', '备', '2024年01月31日', '1,234.00', '160.42', '1,234.00160.42', '9'.repeat(30), '\ud800', '𠮷', '\u3000', '\t'];

function mutateString(str, rng) {
  const s = typeof str === 'string' ? str : '';
  const kind = rng.int(5);
  if (kind === 0) return s + rng.pick(TEXT_PIECES).repeat(rng.pick([1, 2, 50, 4000]));
  if (kind === 1) return rng.pick(TEXT_PIECES).repeat(rng.pick([1, 3, 100]));
  if (kind === 2) return s.slice(0, rng.int(s.length + 1));
  if (kind === 3) {
    const at = rng.int(s.length + 1);
    return s.slice(0, at) + rng.pick(TEXT_PIECES) + s.slice(at);
  }
  return Array.from(s).reverse().join('');
}

const EXTREMES = [0, -1, 1e300, -1e300, 1e-300, NaN, Infinity, -Infinity, 0.5, 1000, -0];

export function mutateTextPage(page, rng) {
  const items = Array.isArray(page.items) ? page.items.map((item) => (item && typeof item === 'object' ? { ...item, transform: Array.isArray(item.transform) ? [...item.transform] : item.transform } : item)) : [];
  const next = { ...page, items };
  for (let i = 0, n = 1 + rng.int(4); i < n; i += 1) {
    const kind = rng.int(10);
    const index = items.length ? rng.int(items.length) : 0;
    const item = items[index] && typeof items[index] === 'object' ? items[index] : null;
    if (kind === 0 && item) item.str = mutateString(item.str, rng);
    else if (kind === 1 && item && Array.isArray(item.transform)) item.transform[rng.int(6)] = rng.chance(0.5) ? rng.pick(EXTREMES) : item.transform[rng.int(6)] * rng.pick([0.5, 2, -1]);
    else if (kind === 2 && item) item.width = rng.pick(EXTREMES);
    else if (kind === 3 && item) {
      const copies = rng.pick([2, 50, 1000]);
      for (let k = 0; k < copies; k += 1) items.push({ ...item, transform: Array.isArray(item.transform) ? [...item.transform] : item.transform });
    } else if (kind === 4 && item) items.splice(index, 1);
    else if (kind === 5) items.push({ str: mutateString('', rng), transform: [9, 0, 0, 9, rng.int(600), rng.int(400)], width: rng.int(200), height: 9 });
    else if (kind === 6 && items.length) items[index] = rng.pick([null, 1, 'x', { str: 5 }, { str: 'a', transform: 'x' }, { str: 'a', transform: [] }]);
    else if (kind === 7) next[rng.pick(['width', 'height'])] = rng.pick(EXTREMES);
    else if (kind === 9) next.ocr = !next.ocr;
    else if (kind === 8) next.transform = rng.pick([[1, 0, 0, -1, 0, 400], [0, 1, 1, 0, 0, 0], [NaN, 0, 0, 1, 0, 0], [1, 0, 0, -1, 1e300, 1e300], 'x']);
  }
  return next;
}
