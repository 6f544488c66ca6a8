// Build step: pdf.js's parser keeps what it makes of a character map for one
// document only. Invoices name Chinese fonts they do not embed (STSong-Light,
// SimSun, KaiTi with UniGB-UCS2-H), so every invoice parses the same two
// packed maps again and turns the 30 000 codes of one into Unicode through the
// other: about 100 ms of a 300 ms page in an image worker, where one worker
// draws document after document. This rewrites the parser module the image
// workers load so that it keeps, for the worker's life:
// - each built-in character map, parsed once (pdf.js only reads them once
//   parsed: a map that extends another copies the other's codes into itself);
// - for a composite font, the code → Unicode table made from its map; every
//   font gets its own copy, since a font may amend its table;
// - for a composite font drawn with a system font, the characters it draws,
//   made from that table while the font's copy is unamended.
// The maps are fixed files shipped with pdf.js, so sharing them between
// documents cannot change what a page shows. Every anchor must match: a pdf.js
// that changed these functions fails the build here rather than losing the
// cache without notice.

export const PARSER_MODULE = /pdfjs-dist[\\/]build[\\/]pdf\.worker\.mjs$/;

const EDITS = [
  {
    what: 'built-in character maps parsed once',
    anchor: 'async function createBuiltInCMap(name, fetchBuiltInCMap) {',
    replacement: `const sharedBuiltInCMaps = new Map();
function createBuiltInCMap(name, fetchBuiltInCMap) {
  let cMap = sharedBuiltInCMaps.get(name);
  if (!cMap) {
    cMap = parseBuiltInCMap(name, fetchBuiltInCMap);
    sharedBuiltInCMaps.set(name, cMap);
    cMap.catch(() => sharedBuiltInCMaps.delete(name));
  }
  return cMap;
}
const sharedToUnicode = new WeakMap();
// A font's own copy of a shared table (its array) -> the shared table, while
// the font has not amended it; and a shared table -> its code points.
const sharedTableCopies = new WeakMap();
const sharedCodePoints = new WeakMap();
function copyOfSharedTable(table) {
  const copy = table.slice();
  sharedTableCopies.set(copy, table);
  return copy;
}
function sharedCodePointsOf(toUnicode) {
  const table = toUnicode instanceof ToUnicodeMap ? sharedTableCopies.get(toUnicode._map) : undefined;
  if (!table) {
    return null;
  }
  let codePoints = sharedCodePoints.get(table);
  if (!codePoints) {
    codePoints = [];
    for (const charCode in table) {
      codePoints[+charCode] = table[charCode].codePointAt(0);
    }
    sharedCodePoints.set(table, codePoints);
  }
  return codePoints;
}
function sharedToUnicodeOf(cMap, system) {
  let bySystem = sharedToUnicode.get(cMap);
  if (!bySystem) {
    bySystem = new Map();
    sharedToUnicode.set(cMap, bySystem);
  }
  let entry = bySystem.get(system);
  if (!entry) {
    entry = { map: null };
    bySystem.set(system, entry);
  }
  return entry;
}
async function parseBuiltInCMap(name, fetchBuiltInCMap) {`,
  },
  {
    what: 'a composite font\'s Unicode table looked up',
    anchor: '      const ucs2CMapName = Name.get(`${registry}-${ordering}-UCS2`);',
    replacement: `      const shared = sharedToUnicodeOf(properties.cMap, \`\${registry}-\${ordering}\`);
      if (shared.map) {
        return new ToUnicodeMap(copyOfSharedTable(shared.map));
      }
      const ucs2CMapName = Name.get(\`\${registry}-\${ordering}-UCS2\`);`,
  },
  {
    what: 'a composite font\'s Unicode table kept',
    anchor: '      return new ToUnicodeMap(toUnicode);\n    }\n    return new IdentityToUnicodeMap(properties.firstChar, properties.lastChar);',
    replacement: '      shared.map = toUnicode;\n      return new ToUnicodeMap(copyOfSharedTable(toUnicode));\n    }\n    return new IdentityToUnicodeMap(properties.firstChar, properties.lastChar);',
  },
  {
    what: 'an amended table no longer taken for the shared one',
    anchor: '  amend(map) {\n    for (const charCode in map) {\n      this._map[charCode] = map[charCode];',
    replacement: '  amend(map) {\n    sharedTableCopies.delete(this._map);\n    for (const charCode in map) {\n      this._map[charCode] = map[charCode];',
  },
  {
    what: 'a composite system font\'s characters taken from the shared table',
    anchor: `      const glyphsUnicodeMap = getGlyphsUnicode();
      const map = [];
      this.toUnicode.forEach((charCode, unicodeCharCode) => {
        if (!this.composite) {`,
    replacement: `      const glyphsUnicodeMap = getGlyphsUnicode();
      const sharedChars = this.composite ? sharedCodePointsOf(this.toUnicode) : null;
      const map = sharedChars ? sharedChars.slice() : [];
      if (!sharedChars) this.toUnicode.forEach((charCode, unicodeCharCode) => {
        if (!this.composite) {`,
  },
];

// The parser's source with the edits made; throws when an anchor is not
// found exactly once.
export function shareParsedCMaps(source) {
  let out = source;
  for (const { what, anchor, replacement } of EDITS) {
    const at = out.indexOf(anchor);
    if (at < 0 || out.indexOf(anchor, at + anchor.length) >= 0) {
      throw new Error(`pdf.js parser changed: cannot apply "${what}" (its anchor is not found exactly once)`);
    }
    out = out.slice(0, at) + replacement + out.slice(at + anchor.length);
  }
  return out;
}

export function pdfjsSharedCMaps() {
  return {
    name: 'pdfjs-shared-cmaps',
    transform(code, id) {
      if (!PARSER_MODULE.test(id.split('?')[0])) return null;
      return { code: shareParsedCMaps(code), map: null };
    },
  };
}
