// Reading OFD's XML parts by local name: producers disagree on prefixes and
// some leave the OFD namespace out altogether.
import { OfdError } from './package.js';

// A document type declaration is where entities are declared, and the
// engine's parser expands internal entities without bound (ten levels of ten
// references each are ten billion copies). OFD parts never carry one.
const DECLARATION = /<!(?:DOCTYPE|ENTITY)/i;

// Other readers of outside XML (invoice XML files) refuse the same.
export function hasDeclarations(text) {
  return DECLARATION.test(text);
}

// What some producers put before the XML declaration (a blank line, a byte
// order mark kept as a character), which parsers refuse: the declaration has
// to come first.
const LEADING = /^[\uFEFF\s]+/;

export function parseXml(source, path, DOMParserImpl = globalThis.DOMParser) {
  const text = String(source ?? '').replace(LEADING, '');
  if (hasDeclarations(text)) throw new OfdError(`OFD文件解析失败: ${path}: 含有DOCTYPE或ENTITY声明（OFD文件不使用）`);
  let doc;
  try {
    doc = new DOMParserImpl().parseFromString(text, 'application/xml');
  } catch (error) {
    throw new OfdError(`OFD文件解析失败: ${path}: ${error && error.message ? error.message : String(error)}`);
  }
  const root = doc && doc.documentElement;
  // Browsers report a malformed part as a document holding <parsererror>.
  if (!root || root.localName === 'parsererror' || doc.getElementsByTagName('parsererror').length > 0) {
    throw new OfdError(`OFD文件解析失败: ${path}`);
  }
  return root;
}

export function elementsOf(element) {
  const list = [];
  if (!element) return list;
  for (let node = element.firstChild; node; node = node.nextSibling) if (node.nodeType === 1) list.push(node);
  return list;
}

export function childrenNamed(element, name) {
  return elementsOf(element).filter((child) => child.localName === name);
}

export function childNamed(element, name) {
  return elementsOf(element).find((child) => child.localName === name) || null;
}

// The first element of that name anywhere below `element`, in document order.
export function descendantNamed(element, name) {
  for (const child of elementsOf(element)) {
    if (child.localName === name) return child;
    const found = descendantNamed(child, name);
    if (found) return found;
  }
  return null;
}

export function textOf(element) {
  return element ? String(element.textContent ?? '').trim() : '';
}

export function attr(element, name) {
  if (!element) return null;
  const value = element.getAttribute(name);
  return value === null || value === '' ? null : value;
}

export function numbersOf(text) {
  return String(text ?? '').trim().split(/[\s,]+/).filter(Boolean).map(Number).filter(Number.isFinite);
}

// "x y w h" as a box; null when it is not four numbers.
export function boxOf(text) {
  const n = numbersOf(text);
  return n.length === 4 ? { x: n[0], y: n[1], w: n[2], h: n[3] } : null;
}

// "a b c d e f" as a 2D matrix; null when absent or malformed.
export function matrixOf(text) {
  const n = numbersOf(text);
  return n.length === 6 ? n : null;
}
