// Hostile OFD packages: each ends in a result or a clear failure of its own,
// fast, whatever its parts declare. Every package is generated here.
import { DOMParser } from '@xmldom/xmldom';
import { unzipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { deltasOf, readOfd } from '../../src/ofd/document.js';
import { invoiceDataOf } from '../../src/ofd/invoice-data.js';
import { OFD_LIMITS } from '../../src/ofd/limits.js';
import { openPackage } from '../../src/ofd/package.js';
import { pageCanvasSize } from '../../src/ofd/render.js';
import { entityExpansion, overlappingZip, withPart } from '../support/hostile-ofd.mjs';
import { ofdInvoice } from '../support/ofd-fixtures.mjs';
import { craftZip } from '../support/zip-craft.mjs';

const read = (bytes) => readOfd(bytes, { DOMParser });

function timed(run) {
  const started = performance.now();
  const value = run();
  return { value, ms: performance.now() - started };
}

const MB = 1024 * 1024;
const zeros = (n) => new Uint8Array(n);

describe('package', () => {
  it('refuses entries that share their data (a zip bomb) without inflating them', () => {
    // One deflate block of 4 MB, named 48 times: 192 MB from 4 KB.
    const bytes = overlappingZip(4 * MB);
    expect(bytes.length).toBeLessThan(16 * 1024);
    const { ms } = timed(() => expect(() => read(bytes)).toThrow(/^OFD文件解压失败: 压缩包条目重叠: /));
    expect(ms).toBeLessThan(1000);
  });

  it('inflates only the parts the document names', () => {
    const files = unzipSync(ofdInvoice().bytes);
    const entries = Object.entries(files).map(([name, data]) => ({ name, data }));
    entries.push({ name: 'Doc_0/Res/unused.bin', data: zeros(16), method: 99 });
    entries.push({ name: 'Doc_0/Res/huge.bin', data: zeros(16), size: 2 ** 32 - 2 });
    expect(read(craftZip(entries)).pages).toHaveLength(1);
  });

  const small = { ...OFD_LIMITS, entries: 4, packageBytes: 3 * MB };
  it.each([
    ['a part declared larger than a part may be', [{ name: 'font.ttf', data: zeros(10), size: 33 * MB }], 'font.ttf', 'bytes', OFD_LIMITS,
      'OFD文件部件过大: font.ttf（33 MB，上限32 MB）'],
    ['an XML part larger than an XML part may be', [{ name: 'OFD.xml', data: zeros(9 * MB) }], 'OFD.xml', 'text', OFD_LIMITS,
      'OFD文件部件过大: OFD.xml（9.0 MB，上限8.0 MB）'],
    ['a part that inflates past its declared size', [{ name: 'a.xml', data: zeros(MB), size: 1024 }], 'a.xml', 'text', OFD_LIMITS,
      'OFD文件解压失败: 部件大小与目录不符: a.xml（解压后超过1024字节）'],
    ['a part that inflates short of its declared size', [{ name: 'a.xml', data: zeros(10), size: 1024 }], 'a.xml', 'text', OFD_LIMITS,
      'OFD文件解压失败: 部件大小与目录不符: a.xml（解压后10字节，目录为1024字节）'],
    ['parts that together pass the package bound', [1, 2, 3, 4].map((i) => ({ name: `p${i}`, data: zeros(MB) })), 'p4', 'bytes', small,
      'OFD文件解压后总量超过上限（3.0 MB）'],
    ['too many entries', [1, 2, 3, 4, 5].map((i) => ({ name: `p${i}`, data: zeros(1) })), 'p1', 'bytes', small,
      'OFD文件解压失败: 压缩包条目过多: 5个（上限4个）'],
    ['an unknown method', [{ name: 'a.bin', data: zeros(10), method: 12 }], 'a.bin', 'bytes', OFD_LIMITS,
      'OFD文件解压失败: 不支持的压缩方式12: a.bin'],
    ['an encrypted part', [{ name: 'a.bin', data: zeros(10), flags: 1 }], 'a.bin', 'bytes', OFD_LIMITS,
      'OFD文件解压失败: 部件已加密: a.bin'],
    ['a damaged deflate stream', [{ name: 'a.bin', data: new Uint8Array([0xff, 0xff, 0xff]), method: 0 }], 'a.bin', 'bytes', OFD_LIMITS, null],
  ])('refuses %s', (_, entries, path, how, limits, message) => {
    const open = () => {
      const pkg = openPackage(craftZip(entries), limits);
      for (const { name } of entries) if (name !== path) pkg.bytes(name);
      return pkg[how](path);
    };
    if (message) expect(open).toThrow(message);
    else expect(open().length).toBe(3);
  });

  it('reads a package whose records are all zip64', () => {
    const entries = Object.entries(unzipSync(ofdInvoice().bytes)).map(([name, data]) => ({ name, data }));
    expect(read(craftZip(entries, { zip64: true })).pages).toHaveLength(1);
    expect(() => read(craftZip([...entries, { name: 'x', data: zeros(8), sameAs: 0 }], { zip64: true }))).toThrow(/压缩包条目重叠/);
  });

  it('names the cause of a package that is no zip', () => {
    expect(() => openPackage(new Uint8Array(100))).toThrow('OFD文件解压失败: 找不到压缩包目录（文件不完整或不是zip压缩包）');
  });
});

describe('XML parts', () => {
  it('refuses a part that declares entities (ten levels of ten: a billion copies) before parsing it', () => {
    expect(() => read(entityExpansion())).toThrow('OFD文件解析失败: OFD.xml: 含有DOCTYPE或ENTITY声明（OFD文件不使用）');
  });
});

describe('glyph positions', () => {
  it.each(['g 10000000 1', 'g 1e300 1', 'g 1e300 1 g 1e300 2 3 4'])('reads %j only as far as the glyphs it spaces', (deltaX) => {
    const bytes = withPart(ofdInvoice().bytes, 'Doc_0/Pages/Page_0/Content.xml',
      (xml) => xml.replace(/<ofd:TextCode ([^>]*)DeltaX="[^"]*"/, `<ofd:TextCode $1DeltaX="${deltaX}" DeltaY="${deltaX}"`));
    const doc = read(bytes);
    const code = doc.pages[0].layers[1].objects.find((object) => object.kind === 'text').codes[0];
    expect(code.deltaX).toHaveLength(Array.from(code.text).length - 1);
    expect(code.deltaY).toEqual(code.deltaX);
  });

  it.each([
    ['g 13aX=4', 5, []],
    ['g', 5, []],
    ['1 2 g', 5, [1, 2]],
    ['g 2 3 g x', 5, [3, 3]],
    ['g 2', 5, []],
  ])('ends a list %j that stops in the middle of a repeat', (text, max, expected) => {
    const { value, ms } = timed(() => deltasOf(text, max));
    expect(value).toEqual(expected);
    expect(ms).toBeLessThan(1000);
  });
});

describe('pages and templates', () => {
  const pagesOf = (count) => (xml) => xml.replace(/<ofd:Pages>.*<\/ofd:Pages>/,
    `<ofd:Pages>${'<ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/>'.repeat(count)}</ofd:Pages>`);

  it('refuses more pages than a file may have before drawing any', () => {
    const five = { ...OFD_LIMITS, pages: 5 };
    expect(readOfd(withPart(ofdInvoice().bytes, 'Doc_0/Document.xml', pagesOf(5)), { DOMParser, limits: five }).pages).toHaveLength(5);
    const bytes = withPart(ofdInvoice().bytes, 'Doc_0/Document.xml', pagesOf(100));
    expect(() => read(bytes)).toThrow(`OFD文件页数过多: 100页（上限${OFD_LIMITS.pages}页）`);
  });

  it('draws a template named 2000 times on a page once', () => {
    const bytes = withPart(ofdInvoice().bytes, 'Doc_0/Pages/Page_0/Content.xml',
      (xml) => xml.replace(/(<ofd:Template [^>]*\/>)/, (tag) => tag.repeat(2000)));
    expect(read(bytes).pages[0].layers).toHaveLength(2);
  });

  it('counts what a page draws, a template on every page it is on', () => {
    const bytes = withPart(ofdInvoice().bytes, 'Doc_0/Document.xml', pagesOf(10));
    // Each page draws 88 objects and glyphs, 9 of them its template's, which
    // is read once.
    expect(readOfd(bytes, { DOMParser, limits: { ...OFD_LIMITS, drawing: 880 } }).pages).toHaveLength(10);
    expect(() => readOfd(bytes, { DOMParser, limits: { ...OFD_LIMITS, drawing: 879 } })).toThrow('OFD文件内容过多: 图元与文字超过879个');
  });

  it('refuses page blocks nested deeper than a page has them', () => {
    const nest = (depth) => (xml) => xml.replace('<ofd:Layer ID="2">',
      `<ofd:Layer ID="2">${'<ofd:PageBlock ID="9">'.repeat(depth)}${'</ofd:PageBlock>'.repeat(depth)}`);
    expect(() => read(withPart(ofdInvoice().bytes, 'Doc_0/Pages/Page_0/Content.xml', nest(OFD_LIMITS.nesting)))).not.toThrow();
    expect(() => read(withPart(ofdInvoice().bytes, 'Doc_0/Pages/Page_0/Content.xml', nest(500))))
      .toThrow(`OFD文件图元嵌套过深（超过${OFD_LIMITS.nesting}层）`);
  });

  it.each([
    ['0 0 1e300 1e300', 'OFD页面尺寸无效: Doc_0/Pages/Page_0/Content.xml: 1e+300×1e+300毫米（每边须大于0且不超过5000毫米）'],
    ['0 0 0 297', 'OFD页面尺寸无效: Doc_0/Pages/Page_0/Content.xml: 0×297毫米（每边须大于0且不超过5000毫米）'],
    ['0 0 -210 297', 'OFD页面尺寸无效: Doc_0/Pages/Page_0/Content.xml: -210×297毫米（每边须大于0且不超过5000毫米）'],
  ])('refuses a page box of %s', (box, message) => {
    const bytes = withPart(ofdInvoice().bytes, 'Doc_0/Pages/Page_0/Content.xml',
      (xml) => xml.replace(/<ofd:PhysicalBox>[^<]*</, `<ofd:PhysicalBox>${box}<`));
    expect(() => read(bytes)).toThrow(message);
  });

  it.each([
    ['A4 at the PDF pages\' scale', { w: 210, h: 297 }, { width: 1785, height: 2525 }],
    ['a square metre', { w: 1000, h: 1000 }, { width: 3162, height: 3162 }],
    ['a 5 m strip', { w: 5000, h: 1 }, { width: 16384, height: 3 }],
  ])('draws %s within the pixels a page may have', (_, box, size) => {
    const found = pageCanvasSize(box, 3);
    expect(found).toEqual(size);
    expect(found.width * found.height).toBeLessThanOrEqual(OFD_LIMITS.pagePixels);
  });
});

describe('invoice data', () => {
  it('reads a date field of 40 000 spaces without backtracking over them', () => {
    const bytes = withPart(ofdInvoice({ data: 'fields' }).bytes, 'Doc_0/Attachs/original_invoice.xml',
      (xml) => xml.replace(/<fp:IssueDate>[^<]*</, `<fp:IssueDate>2020-10-10${' '.repeat(40000)}\nx\ny<`));
    const doc = read(bytes);
    const { value, ms } = timed(() => invoiceDataOf(doc));
    expect(value).toEqual({ error: '发票数据不完整: Doc_0/Attachs/original_invoice.xml: 开票日期不是有效日期' });
    expect(ms).toBeLessThan(1000);
  });

  it.each([
    ['2020-10-10 12:00:00', '2020-10-10'],
    ['2020 年 1 月 5 日', '2020-01-05'],
    ['2020年10月10日T08', '2020-10-10'],
  ])('still reads %j', (date, expected) => {
    const bytes = withPart(ofdInvoice({ data: 'fields' }).bytes, 'Doc_0/Attachs/original_invoice.xml',
      (xml) => xml.replace(/<fp:IssueDate>[^<]*</, `<fp:IssueDate>${date}<`));
    expect(invoiceDataOf(read(bytes)).invoiceDate).toBe(expected);
  });
});
