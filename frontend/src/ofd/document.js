// The document model of an OFD package: pages with their templates, layers
// and graphic objects, the resources they name, annotations and the seals of
// the signatures. Plain data, so drawing needs nothing of the XML.
import { OFD_LIMITS } from './limits.js';
import { OfdError, folderOf, openPackage, packagePath } from './package.js';
import {
  attr, boxOf, childNamed, childrenNamed, elementsOf, matrixOf, numbersOf, parseXml, textOf,
} from './xml.js';

const A4_BOX = Object.freeze({ x: 0, y: 0, w: 210, h: 297 });
// 0.353 mm is one point, the line width a path gets when nothing sets one.
export const DEFAULT_LINE_WIDTH = 0.353;

function flag(element, name, fallback) {
  const value = attr(element, name);
  if (value === null) return fallback;
  return value.trim().toLowerCase() === 'true';
}

function numberAttr(element, name, fallback = null) {
  const value = attr(element, name);
  if (value === null) return fallback;
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
}

// A tiling pattern of a colour (its cell's objects repeated every XStep ×
// YStep, through the pattern's matrix), or null. A watermark is one.
function patternOf(element, reading) {
  const pattern = childNamed(element, 'Pattern');
  const cell = childNamed(pattern, 'CellContent');
  if (!pattern || !cell || !reading) return null;
  const width = numberAttr(pattern, 'Width', 0);
  const height = numberAttr(pattern, 'Height', 0);
  const xStep = numberAttr(pattern, 'XStep', width);
  const yStep = numberAttr(pattern, 'YStep', height);
  if (!(xStep > 0 && yStep > 0)) return null;
  return { xStep, yStep, ctm: matrixOf(attr(pattern, 'CTM')), objects: nestedObjectsOf(cell, reading) };
}

// A colour's components: "156 82 35", one grey value, four CMYK values, or
// "#9C #52 #23" hex tokens, and its pattern. Null when the element carries
// neither (a shading).
export function colorOf(element, reading = null) {
  if (!element) return null;
  const value = attr(element, 'Value');
  const pattern = patternOf(element, reading);
  const alpha = Math.max(0, Math.min(255, numberAttr(element, 'Alpha', 255))) / 255;
  const parts = value === null ? [] : value.trim().split(/\s+/).map((token) => (token.startsWith('#') ? parseInt(token.slice(1), 16) : Number(token)));
  const valid = parts.length > 0 && parts.every((n) => Number.isFinite(n));
  if (!valid && !pattern) return null;
  return { components: valid ? parts : null, alpha, pattern };
}

// "g 3 1.5 2" in a delta list stands for three times 1.5, then 2. Only the
// first `max` values are read (one fewer than the glyphs they space): a
// repeat count is the file's word, "g 1e300 1" included.
export function deltasOf(text, max) {
  const deltas = [];
  const source = String(text ?? '');
  const tokens = /\S+/g;
  // A global pattern that finds nothing more starts again from the front:
  // the list ends at its first miss ("g 13aX=4" would read for ever).
  let ended = false;
  const next = () => {
    const match = ended ? null : tokens.exec(source);
    if (!match) ended = true;
    return match ? match[0] : null;
  };
  for (let token = next(); token !== null && deltas.length < max; token = next()) {
    if (token === 'g') {
      const count = Number(next() ?? NaN);
      const value = Number(next() ?? NaN);
      if (Number.isInteger(count) && count > 0 && Number.isFinite(value)) {
        for (let k = Math.min(count, max - deltas.length); k > 0; k -= 1) deltas.push(value);
      }
    } else {
      const value = Number(token);
      if (Number.isFinite(value)) deltas.push(value);
    }
  }
  return deltas;
}

// The line and colour settings that a drawing parameter and a graphic unit
// both may carry.
function lineAndColourOf(element, reading = null) {
  return {
    lineWidth: numberAttr(element, 'LineWidth'),
    join: attr(element, 'Join'),
    cap: attr(element, 'Cap'),
    miterLimit: numberAttr(element, 'MiterLimit'),
    dashOffset: numberAttr(element, 'DashOffset'),
    dashPattern: attr(element, 'DashPattern') === null ? null : numbersOf(attr(element, 'DashPattern')),
    fillColor: colorOf(childNamed(element, 'FillColor'), reading),
    strokeColor: colorOf(childNamed(element, 'StrokeColor')),
  };
}

function drawParamOf(element) {
  return { relative: attr(element, 'Relative'), ...lineAndColourOf(element) };
}

// A resource reference inside its document: documents after the first get
// their resource IDs prefixed, since each numbers its own from 1.
function scoped(reading, id) {
  return id === null || !reading.scope ? id : `${reading.scope}${id}`;
}

// What a graphic unit shares: its box on the page (mm), its matrix inside
// that box, and the drawing parameters it sets itself.
function unitOf(element, reading) {
  return {
    id: attr(element, 'ID'),
    boundary: boxOf(attr(element, 'Boundary')) || { x: 0, y: 0, w: 0, h: 0 },
    ctm: matrixOf(attr(element, 'CTM')),
    drawParam: scoped(reading, attr(element, 'DrawParam')),
    alpha: numberAttr(element, 'Alpha', 255) / 255,
    ...lineAndColourOf(element, reading),
  };
}

// A text object's CGTransform maps of characters to glyphs (one each, or a
// ligature: two characters, one glyph; a vowel sign: one character, two
// glyphs): [{ position, count, glyphs, ids }], positions in the object's
// characters, all codes in a row; `ids` the glyph indices when listed.
function glyphMapsOf(element, reading) {
  const maps = [];
  for (const transform of childrenNamed(element, 'CGTransform')) {
    const position = numberAttr(transform, 'CodePosition', 0);
    const count = numberAttr(transform, 'CodeCount', 1);
    const ids = numbersOf(textOf(childNamed(transform, 'Glyphs'))).filter((id) => Number.isInteger(id) && id >= 0);
    reading.count(1 + ids.length);
    const glyphs = numberAttr(transform, 'GlyphCount', ids.length || count);
    if (!(Number.isInteger(position) && position >= 0 && Number.isInteger(count) && count > 0 && Number.isInteger(glyphs) && glyphs > 0)) continue;
    maps.push({ position, count, glyphs, ids: ids.length === glyphs ? ids : null });
  }
  return maps;
}

// The characters of a code as clusters drawn at one position each, with the
// glyphs (and so the DeltaX steps) each takes and, where CGTransform names
// them, the glyphs' indices in the font (`ids`); null where no CGTransform
// touches the code. `offset`: the code's first character in the object.
function clustersOf(chars, offset, maps) {
  const inCode = maps.filter((map) => map.position < offset + chars.length && map.position + map.count > offset);
  if (!inCode.length) return null;
  const clusters = [];
  for (let i = 0; i < chars.length;) {
    const map = inCode.find((m) => m.position === offset + i);
    if (map && map.glyphs === map.count) {
      // One glyph a character: each its own.
      const take = Math.min(map.count, chars.length - i);
      for (let k = 0; k < take; k += 1) clusters.push({ text: chars[i + k], glyphs: 1, ...(map.ids ? { ids: [map.ids[k]] } : {}) });
      i += take;
    } else if (map) {
      const take = Math.min(map.count, chars.length - i);
      clusters.push({ text: chars.slice(i, i + take).join(''), glyphs: map.glyphs, ...(map.ids ? { ids: map.ids } : {}) });
      i += take;
    } else {
      clusters.push({ text: chars[i], glyphs: 1 });
      i += 1;
    }
  }
  return clusters;
}

function textObjectOf(element, reading) {
  const maps = glyphMapsOf(element, reading);
  let offset = 0;
  const codes = childrenNamed(element, 'TextCode').map((code) => {
    // A line break that opens or closes the element (with the indentation
    // after it) is the XML's layout, not the text: pretty-printed parts
    // would otherwise shift every glyph position by one. A space is text.
    const text = String(code.textContent ?? '').replace(/^[\r\n][\r\n\t ]*|[\r\n][\r\n\t ]*$/g, '');
    const chars = Array.from(text);
    reading.count(chars.length);
    const clusters = maps.length ? clustersOf(chars, offset, maps) : null;
    offset += chars.length;
    const glyphs = clusters ? clusters.reduce((sum, cluster) => sum + cluster.glyphs, 0) : chars.length;
    const spaced = Math.max(0, glyphs - 1);
    return {
      x: numberAttr(code, 'X'),
      y: numberAttr(code, 'Y'),
      deltaX: deltasOf(attr(code, 'DeltaX'), spaced),
      deltaY: deltasOf(attr(code, 'DeltaY'), spaced),
      text,
      clusters,
    };
  });
  return {
    kind: 'text',
    ...unitOf(element, reading),
    font: scoped(reading, attr(element, 'Font')),
    size: numberAttr(element, 'Size', 3.175),
    fill: flag(element, 'Fill', true),
    stroke: flag(element, 'Stroke', false),
    hScale: numberAttr(element, 'HScale', 1),
    weight: numberAttr(element, 'Weight', 400),
    italic: flag(element, 'Italic', false),
    codes,
  };
}

function pathObjectOf(element, reading) {
  return {
    kind: 'path',
    ...unitOf(element, reading),
    data: textOf(childNamed(element, 'AbbreviatedData')),
    stroke: flag(element, 'Stroke', true),
    fill: flag(element, 'Fill', false),
    rule: attr(element, 'Rule') === 'Even-Odd' ? 'evenodd' : 'nonzero',
  };
}

// What reading the graphic objects costs, kept against the file's bounds:
// `count(n)` adds n units of drawing (an object, or a glyph) and fails past
// the bound; `depth` is how deep in blocks the reader is.
function readingBudget(limits) {
  let used = 0;
  return {
    get used() {
      return used;
    },
    count(units) {
      used += units;
      if (used > limits.drawing) throw new OfdError(`OFD文件内容过多: 图元与文字超过${limits.drawing}个`);
    },
    depth: 0,
    limits,
  };
}

function objectsOf(container, reading) {
  if (reading.depth > reading.limits.nesting) throw new OfdError(`OFD文件图元嵌套过深（超过${reading.limits.nesting}层）`);
  const objects = [];
  for (const element of elementsOf(container)) {
    if (attr(element, 'Visible') === 'false') continue;
    switch (element.localName) {
      case 'TextObject': reading.count(1); objects.push(textObjectOf(element, reading)); break;
      case 'PathObject': reading.count(1); objects.push(pathObjectOf(element, reading)); break;
      case 'ImageObject':
        reading.count(1);
        objects.push({
          kind: 'image',
          ...unitOf(element, reading),
          resourceId: scoped(reading, attr(element, 'ResourceID')),
          imageMask: scoped(reading, attr(element, 'ImageMask')),
        });
        break;
      case 'PageBlock': reading.count(1); objects.push({ kind: 'block', ...unitOf(element, reading), objects: nestedObjectsOf(element, reading) }); break;
      default: break;
    }
  }
  return objects;
}

function nestedObjectsOf(element, reading) {
  reading.depth += 1;
  try {
    return objectsOf(element, reading);
  } finally {
    reading.depth -= 1;
  }
}

const LAYER_ORDER = { Background: 0, Body: 1, Foreground: 2 };

// A page or template content part: its layers in drawing order, and what
// drawing them costs (objects and glyphs).
function contentOf(root, reading) {
  const before = reading.used;
  const layers = childrenNamed(childNamed(root, 'Content'), 'Layer').map((layer, index) => ({
    order: LAYER_ORDER[attr(layer, 'Type')] ?? 1,
    index,
    drawParam: scoped(reading, attr(layer, 'DrawParam')),
    objects: objectsOf(layer, reading),
  }));
  layers.sort((a, b) => a.order - b.order || a.index - b.index);
  return { layers, cost: reading.used - before };
}

// A page's box in millimetres: the declared one when it is a drawable size,
// `fallback` when none is declared; a box of no size or of a size no page
// has fails the file.
function pageBoxOf(element, fallback, limits, where) {
  const text = textOf(element);
  if (!text) return fallback;
  const box = boxOf(text);
  if (!box) return fallback;
  if (!(box.w > 0 && box.h > 0 && box.w <= limits.pageSideMm && box.h <= limits.pageSideMm)) {
    throw new OfdError(`OFD页面尺寸无效: ${where}: ${box.w}×${box.h}毫米（每边须大于0且不超过${limits.pageSideMm}毫米）`);
  }
  return box;
}

// The part a resource file names. The standard has it under the resource
// part's BaseLoc; producers also write it from the package root, from the
// document's folder, or (without a BaseLoc) beside the document folder, so
// those are tried after it, and last a part of that file name that is the
// only one in the package. The standard's place when none exists.
export function resourcePart(pkg, { base, documentFolder }, file) {
  const candidates = [
    packagePath(base, file),
    packagePath(documentFolder, file),
    packagePath(packagePath(documentFolder, 'Res'), file),
    packagePath('', file),
  ];
  const found = candidates.find((candidate) => pkg.has(candidate));
  if (found) return found;
  const name = packagePath('', file).split('/').pop().toLowerCase();
  if (name && typeof pkg.names === 'function') {
    const same = pkg.names().filter((part) => part.split('/').pop().toLowerCase() === name);
    if (same.length === 1) return same[0];
  }
  return candidates[0];
}

function readResources(pkg, path, xml, into, reading, documentFolder) {
  // A resource part the document names but the package lacks costs its
  // fonts and images (the text falls back to installed fonts), not the file.
  if (!pkg.has(path)) {
    console.warn('[OFD资源读取失败]', `OFD文件缺少部件: ${path}`);
    return;
  }
  const root = xml(path);
  const where = { base: packagePath(folderOf(path), attr(root, 'BaseLoc') || ''), documentFolder };
  for (const group of elementsOf(root)) {
    for (const item of elementsOf(group)) {
      const id = scoped(reading, attr(item, 'ID'));
      if (!id) continue;
      if (item.localName === 'Font') {
        const file = textOf(childNamed(item, 'FontFile'));
        into.fonts.set(id, {
          id,
          name: attr(item, 'FontName') || '',
          family: attr(item, 'FamilyName') || '',
          bold: flag(item, 'Bold', false),
          italic: flag(item, 'Italic', false),
          serif: flag(item, 'Serif', false),
          fixedWidth: flag(item, 'FixedWidth', false),
          file: file ? resourcePart(pkg, where, file) : null,
        });
      } else if (item.localName === 'MultiMedia') {
        const file = textOf(childNamed(item, 'MediaFile'));
        into.media.set(id, {
          id,
          type: attr(item, 'Type') || 'Image',
          format: (attr(item, 'Format') || '').toUpperCase(),
          file: file ? resourcePart(pkg, where, file) : null,
        });
      } else if (item.localName === 'DrawParam') {
        const param = drawParamOf(item);
        into.drawParams.set(id, { ...param, relative: scoped(reading, param.relative) });
      }
    }
  }
}

function readAnnotations(pkg, path, xml, reading) {
  const byPage = new Map();
  const root = xml(path);
  for (const page of childrenNamed(root, 'Page')) {
    const pageId = attr(page, 'PageID');
    const file = textOf(childNamed(page, 'FileLoc'));
    if (!pageId || !file) continue;
    const annotPath = packagePath(folderOf(path), file);
    const list = byPage.get(pageId) || { objects: [], cost: 0 };
    const before = reading.used;
    for (const annot of childrenNamed(xml(annotPath), 'Annot')) {
      if (attr(annot, 'Visible') === 'false') continue;
      for (const appearance of childrenNamed(annot, 'Appearance')) {
        reading.count(1);
        list.objects.push({ kind: 'block', ...unitOf(appearance, reading), objects: nestedObjectsOf(appearance, reading) });
      }
    }
    list.cost += reading.used - before;
    byPage.set(pageId, list);
  }
  return byPage;
}

// Seals: each signature's stamp annotations with the page they go on and the
// package path of its signed value, where the seal picture is.
function readSignatures(pkg, path, xml, limits) {
  const stamps = [];
  const root = xml(path);
  for (const signature of childrenNamed(root, 'Signature')) {
    const loc = attr(signature, 'BaseLoc');
    if (!loc) continue;
    const signaturePath = packagePath(folderOf(path), loc);
    const signatureRoot = xml(signaturePath);
    const signedValue = textOf(childNamed(signatureRoot, 'SignedValue'));
    const signedInfo = childNamed(signatureRoot, 'SignedInfo');
    for (const stamp of childrenNamed(signedInfo, 'StampAnnot')) {
      const boundary = boxOf(attr(stamp, 'Boundary'));
      if (!boundary || !signedValue) continue;
      if (stamps.length >= limits.stamps) throw new OfdError(`OFD文件签章过多（上限${limits.stamps}个）`);
      stamps.push({
        pageRef: attr(stamp, 'PageRef'),
        boundary,
        clip: boxOf(attr(stamp, 'Clip')),
        signedValue: packagePath(folderOf(signaturePath), signedValue),
      });
    }
  }
  return stamps;
}

function customDataOf(docBody) {
  const data = new Map();
  const info = childNamed(docBody, 'DocInfo');
  for (const item of childrenNamed(childNamed(info, 'CustomDatas'), 'CustomData')) {
    const name = attr(item, 'Name');
    if (name) data.set(name.trim(), textOf(item));
  }
  return data;
}

function readAttachments(pkg, path, xml) {
  const list = [];
  for (const item of childrenNamed(xml(path), 'Attachment')) {
    const file = textOf(childNamed(item, 'FileLoc'));
    if (!file) continue;
    list.push({ name: attr(item, 'Name') || '', format: (attr(item, 'Format') || '').toLowerCase(), path: packagePath(folderOf(path), file) });
  }
  return list;
}

function readCustomTags(pkg, path, xml) {
  return childrenNamed(xml(path), 'CustomTag')
    .map((tag) => ({ typeId: attr(tag, 'TypeID') || '', file: textOf(childNamed(tag, 'FileLoc')) }))
    .filter((tag) => tag.file)
    .map((tag) => ({ typeId: tag.typeId, path: packagePath(folderOf(path), tag.file) }));
}

// One document of the package (a DocBody): its pages, attachments, custom
// tags and custom data. Its resources go into the package's `resources`
// under IDs scoped by `reading.scope`; `pagesBefore` are the pages of the
// documents before it (the page bound is over all of them).
function readDocument(pkg, docBody, xml, reading, resources, pagesBefore) {
  const { limits } = reading;
  const docRootText = textOf(childNamed(docBody, 'DocRoot'));
  if (!docRootText) throw new OfdError('OFD文件缺少文档入口: DocRoot');
  const documentPath = packagePath('', docRootText);
  const documentFolder = folderOf(documentPath);
  const documentRoot = xml(documentPath);
  const commonData = childNamed(documentRoot, 'CommonData');

  for (const name of ['PublicRes', 'DocumentRes']) {
    for (const res of childrenNamed(commonData, name)) {
      readResources(pkg, packagePath(documentFolder, textOf(res)), xml, resources, reading, documentFolder);
    }
  }

  const defaultBox = pageBoxOf(childNamed(childNamed(commonData, 'PageArea'), 'PhysicalBox'), A4_BOX, limits, documentPath);
  const templateLocs = new Map();
  for (const template of childrenNamed(commonData, 'TemplatePage')) {
    templateLocs.set(attr(template, 'ID'), {
      path: packagePath(documentFolder, attr(template, 'BaseLoc') || ''),
      zOrder: attr(template, 'ZOrder') || 'Background',
    });
  }
  const templateLayers = new Map();
  const layersOfTemplate = (id) => {
    if (!templateLayers.has(id)) {
      const loc = templateLocs.get(id);
      templateLayers.set(id, loc ? contentOf(xml(loc.path), reading) : { layers: [], cost: 0 });
    }
    return templateLayers.get(id);
  };

  // Annotations, seals and invoice data sit beside the pages: a part of
  // theirs that cannot be read costs that part (logged), not the document.
  const optional = (what, read, fallback) => {
    try {
      return read();
    } catch (error) {
      console.warn(`[OFD${what}读取失败]`, error && error.message ? error.message : String(error));
      return fallback;
    }
  };
  const annotationsPath = textOf(childNamed(documentRoot, 'Annotations'));
  const annotations = annotationsPath
    ? optional('注释', () => readAnnotations(pkg, packagePath(documentFolder, annotationsPath), xml, reading), new Map())
    : new Map();
  const signaturesPath = textOf(childNamed(docBody, 'Signatures'));
  const stamps = signaturesPath ? optional('签章', () => readSignatures(pkg, packagePath('', signaturesPath), xml, limits), []) : [];

  const pageElements = childrenNamed(childNamed(documentRoot, 'Pages'), 'Page');
  if (pagesBefore + pageElements.length > limits.pages) {
    throw new OfdError(`OFD文件页数过多: ${pagesBefore + pageElements.length}页（上限${limits.pages}页）`);
  }
  const pages = pageElements.map((pageElement, index) => {
    const id = attr(pageElement, 'ID') || String(index + 1);
    const path = packagePath(documentFolder, attr(pageElement, 'BaseLoc') || '');
    const root = xml(path);
    for (const res of childrenNamed(root, 'PageRes')) {
      readResources(pkg, packagePath(folderOf(path), textOf(res)), xml, resources, reading, documentFolder);
    }
    const box = pageBoxOf(childNamed(childNamed(root, 'Area'), 'PhysicalBox'), defaultBox, limits, path);
    const background = [];
    const foreground = [];
    const content = contentOf(root, reading);
    const annotation = annotations.get(id) || { objects: [], cost: 0 };
    let cost = content.cost + annotation.cost;
    // A template named twice on a page is drawn once: the second would only
    // paint the same pixels again.
    const named = new Set();
    for (const template of childrenNamed(root, 'Template')) {
      const templateId = attr(template, 'TemplateID');
      if (named.has(templateId)) continue;
      named.add(templateId);
      const zOrder = attr(template, 'ZOrder') || templateLocs.get(templateId)?.zOrder || 'Background';
      const used = layersOfTemplate(templateId);
      (zOrder === 'Foreground' ? foreground : background).push(...used.layers);
      cost += used.cost;
    }
    reading.drawing += cost;
    if (reading.drawing > limits.drawing) throw new OfdError(`OFD文件内容过多: 图元与文字超过${limits.drawing}个`);
    return {
      id,
      index: pagesBefore + index,
      box,
      layers: [...background, ...content.layers, ...foreground],
      annotations: annotation.objects,
      stamps: stamps.filter((stamp) => stamp.pageRef === id || (stamp.pageRef === null && index === 0)),
    };
  });

  const attachmentsPath = textOf(childNamed(documentRoot, 'Attachments'));
  const customTagsPath = textOf(childNamed(documentRoot, 'CustomTags'));
  return {
    pages,
    customData: customDataOf(docBody),
    attachments: attachmentsPath
      ? optional('附件', () => readAttachments(pkg, packagePath(documentFolder, attachmentsPath), xml), [])
      : [],
    customTags: customTagsPath
      ? optional('自定义标引', () => readCustomTags(pkg, packagePath(documentFolder, customTagsPath), xml), [])
      : [],
  };
}

// Opens the package and reads its documents: a package may hold several
// (an invoice and its goods list), whose pages follow each other.
// `DOMParser` is the page's own by default (tests pass another); `limits`
// are OFD_LIMITS unless a test narrows them. Fails with the Chinese message
// of the first part that is missing or malformed, or of the first bound the
// file passes.
export function readOfd(bytes, { DOMParser, limits = OFD_LIMITS } = {}) {
  const pkg = openPackage(bytes, limits);
  const reading = readingBudget(limits);
  // Drawing cost over all pages, a template counted on every page it is on.
  reading.drawing = 0;
  const cache = new Map();
  const xml = (path) => {
    if (!cache.has(path)) cache.set(path, parseXml(pkg.text(path), path, DOMParser));
    return cache.get(path);
  };

  const ofdRoot = xml('OFD.xml');
  const bodies = childrenNamed(ofdRoot, 'DocBody');
  if (bodies.length === 0) throw new OfdError('OFD文件缺少文档入口: DocRoot');
  const resources = { fonts: new Map(), media: new Map(), drawParams: new Map() };
  const documents = [];
  let pageCount = 0;
  for (const [index, docBody] of bodies.entries()) {
    reading.scope = index === 0 ? '' : `doc${index}:`;
    const doc = readDocument(pkg, docBody, xml, reading, resources, pageCount);
    documents.push(doc);
    pageCount += doc.pages.length;
  }
  reading.scope = '';
  const pages = documents.flatMap((doc) => doc.pages);
  if (pages.length === 0) throw new OfdError('OFD文件没有页面');
  const customData = new Map();
  for (const doc of documents) for (const [name, value] of doc.customData) if (!customData.has(name)) customData.set(name, value);
  return {
    pkg,
    xml,
    // Parses a part's text as the package's parts are parsed.
    parseText: (text, path) => parseXml(text, path, DOMParser),
    pages,
    resources,
    customData,
    attachments: documents.flatMap((doc) => doc.attachments),
    customTags: documents.flatMap((doc) => doc.customTags),
  };
}
