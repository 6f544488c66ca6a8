import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invoiceFields, invoicePdf } from '../../../bench/corpus.mjs';
import { PARSER_MODULE, shareParsedCMaps } from '../../pdfjs-shared-cmaps.js';

const here = dirname(fileURLToPath(import.meta.url));
const REAL_INVOICES = resolve(here, '../../../../shared/fixtures/real-invoices');
const PDFJS_ROOT = dirname(fileURLToPath(import.meta.resolve('pdfjs-dist/package.json')));
const PARSER_PATH = join(PDFJS_ROOT, 'build', 'pdf.worker.mjs');

describe('shareParsedCMaps', () => {
  const source = readFileSync(PARSER_PATH, 'utf8');

  it('applies to the parser the image workers load', () => {
    expect(PARSER_MODULE.test(PARSER_PATH)).toBe(true);
    expect(PARSER_MODULE.test(join(PDFJS_ROOT, 'build', 'pdf.worker.min.mjs'))).toBe(false);
    const out = shareParsedCMaps(source);
    expect(out).toContain('sharedBuiltInCMaps');
    expect(out.length).toBeGreaterThan(source.length);
  });

  it.each([
    ['an anchor that is gone', (s) => s.replace('async function createBuiltInCMap(', 'async function makeBuiltInCMap('), 'built-in character maps parsed once'],
    ['an anchor found twice', (s) => `${s}\n      const ucs2CMapName = Name.get(\`\${registry}-\${ordering}-UCS2\`);\n`, 'a composite font\'s Unicode table looked up'],
  ])('fails on %s, naming the edit', (_label, change, what) => {
    expect(() => shareParsedCMaps(change(source))).toThrow(what);
  });
});

// The edited parser run as pdf.js's in-thread parser, beside pdf.js as it
// ships: what it reads from each document must be what pdf.js reads, and not
// depend on which documents it read before.
describe('a parser sharing its character maps', () => {
  let dir;
  let shipped;
  let edited;

  // A display layer of its own, whose in-thread parser is `parser`: each
  // copy of the module takes the parser set when it first opens a document.
  async function displayLayerWith(parser, copy) {
    globalThis.pdfjsWorker = parser;
    const pdfjs = await import(`${pathToFileURL(join(PDFJS_ROOT, 'legacy', 'build', 'pdf.mjs')).href}?${copy}`);
    await readDocument(pdfjs, invoicePdf(0, invoiceFields(0)));
    return pdfjs;
  }

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'shared-cmaps-'));
    const parser = join(dir, 'pdf.worker.mjs');
    // Without its source map, which stays beside the original.
    writeFileSync(parser, shareParsedCMaps(readFileSync(PARSER_PATH, 'utf8')).replace(/^\/\/# sourceMappingURL=.*$/m, ''));
    shipped = await displayLayerWith(await import(pathToFileURL(PARSER_PATH).href), 'shipped');
    edited = await displayLayerWith(await import(pathToFileURL(parser).href), 'edited');
  }, 60000);

  afterAll(() => {
    delete globalThis.pdfjsWorker;
    rmSync(dir, { recursive: true, force: true });
  });

  // The page's text and every glyph drawn (its Unicode and the character the
  // font draws it with).
  async function readDocument(pdfjs, bytes) {
    const task = pdfjs.getDocument({
      data: new Uint8Array(bytes),
      cMapUrl: `${join(PDFJS_ROOT, 'cmaps')}/`,
      cMapPacked: true,
      standardFontDataUrl: `${join(PDFJS_ROOT, 'standard_fonts')}/`,
      verbosity: 0,
    });
    try {
      const page = await (await task.promise).getPage(1);
      const text = (await page.getTextContent()).items.map((item) => item.str).join('|');
      const operators = await page.getOperatorList();
      const glyphs = [];
      operators.fnArray.forEach((fn, i) => {
        if (fn !== pdfjs.OPS.showText) return;
        for (const glyph of operators.argsArray[i][0]) if (glyph && glyph.unicode !== undefined) glyphs.push(`${glyph.unicode}:${glyph.fontChar}`);
      });
      return { text, glyphs: glyphs.join(' ') };
    } finally {
      await task.destroy();
    }
  }

  it('reads every invoice the same before and after the others', async () => {
    const documents = [
      ['generated 1', invoicePdf(1, invoiceFields(1))],
      ['generated 2', invoicePdf(2, invoiceFields(2))],
      // Without the shared real invoices in this checkout, generated ones only.
      ...(existsSync(REAL_INVOICES) ? readdirSync(REAL_INVOICES) : []).filter((name) => name.endsWith('.pdf')).sort().slice(0, 6)
        .map((name) => [name, readFileSync(join(REAL_INVOICES, name))]),
      ['generated 3', invoicePdf(3, invoiceFields(3))],
    ];
    const read = async (pdfjs, list) => {
      const out = [];
      for (const [name, bytes] of list) out.push([name, await readDocument(pdfjs, bytes)]);
      return out;
    };
    const expected = await read(shipped, documents);
    const first = await read(edited, documents);
    const again = (await read(edited, [...documents].reverse())).reverse();

    expect(first).toEqual(expected);
    expect(again).toEqual(expected);
    // The non-embedded STSong-Light text reads as Chinese.
    expect(first[0][1].text).toContain('开票人：张三');
    expect(first[1][1].glyphs).toMatch(/[\u4e00-\u9fff]:/);
  }, 60000);
});
