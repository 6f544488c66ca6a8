// The OFD reader without a canvas: package, document model, glyph positions,
// path data, seal pictures and the invoice data, on packages written by the
// test fixture writer and on the shared real invoices.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { DOMParser } from '@xmldom/xmldom';
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { deltasOf, readOfd } from '../../src/ofd/document.js';
import { invoiceDataOf } from '../../src/ofd/invoice-data.js';
import { packagePath } from '../../src/ofd/package.js';
import { parseXml } from '../../src/ofd/xml.js';
import { pathOperations } from '../../src/ofd/path-data.js';
import { sealPictureOf } from '../../src/ofd/seal.js';
import { fontFamilyList } from '../../src/ofd/fonts.js';
import { ofdInvoice, realOfdDir, redDiscPng, sealOfd, sesSignature } from '../support/ofd-fixtures.mjs';
import { dropPart, withPart } from '../support/hostile-ofd.mjs';

const read = (bytes) => readOfd(bytes, { DOMParser });
const FIXTURES = realOfdDir();

describe('package paths', () => {
  it.each([
    ['Doc_0', 'Pages/Page_0/Content.xml', 'Doc_0/Pages/Page_0/Content.xml'],
    ['Doc_0/Signs', '/Doc_0/Signs/Sign_0/Signature.xml', 'Doc_0/Signs/Sign_0/Signature.xml'],
    ['Doc_0/Res', '../Res/x.png', 'Doc_0/Res/x.png'],
    ['', './OFD.xml', 'OFD.xml'],
    ['Doc_0', 'Res\\qr.png', 'Doc_0/Res/qr.png'],
  ])('%s + %s', (base, ref, expected) => {
    expect(packagePath(base, ref)).toBe(expected);
  });
});

describe('glyph positions and path data', () => {
  it.each([
    ['1.5 2', [1.5, 2]],
    ['g 3 1.5', [1.5, 1.5, 1.5]],
    ['g 2 1 3 g 2 0.5', [1, 1, 3, 0.5, 0.5]],
    ['', []],
  ])('DeltaX %j', (text, expected) => {
    expect(deltasOf(text, 100)).toEqual(expected);
  });

  it('places glyph clusters of CGTransform a DeltaX step per glyph; the XML\'s line breaks are no text', () => {
    const object = '<ofd:TextObject ID="9" Boundary="0 0 100 10" Font="20" Size="5">'
      + '<ofd:CGTransform CodePosition="3" CodeCount="2" GlyphCount="1"><ofd:Glyphs>191</ofd:Glyphs></ofd:CGTransform>'
      + '<ofd:CGTransform CodePosition="6" CodeCount="1" GlyphCount="2"><ofd:Glyphs>7 8</ofd:Glyphs></ofd:CGTransform>'
      + '<ofd:TextCode X="0" Y="4" DeltaX="1 2 3 4 5 6 7">\n\t\tHe fixe\n\t</ofd:TextCode></ofd:TextObject>';
    const bytes = withPart(ofdInvoice().bytes, 'Doc_0/Pages/Page_0/Content.xml', (xml) => xml.replace('<ofd:Layer ID="2">', `<ofd:Layer ID="2">${object}`));
    const [text] = read(bytes).pages[0].layers[1].objects;
    const [code] = text.codes;
    expect(code.text).toBe('He fixe');
    // "fi" one glyph, "e" (position 6) two: 7 glyphs, 6 steps.
    expect(code.clusters).toEqual([
      { text: 'H', glyphs: 1 }, { text: 'e', glyphs: 1 }, { text: ' ', glyphs: 1 }, { text: 'fi', glyphs: 1, ids: [191] },
      { text: 'x', glyphs: 1 }, { text: 'e', glyphs: 2, ids: [7, 8] },
    ]);
    expect(code.deltaX).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it('reads every command of the abbreviated syntax', () => {
    const ops = pathOperations('S 0 0 L 10 0 Q 12 0 12 2 B 12 4 10 6 8 6 M 1 1 A 5 5 0 0 1 11 1 C');
    expect(ops.map((o) => o.op)).toEqual(['moveTo', 'lineTo', 'quadraticCurveTo', 'bezierCurveTo', 'moveTo', 'ellipse', 'closePath']);
    // A half circle from (1,1) to (11,1) of radius 5: centre (6,1).
    const [cx, cy, rx, ry] = ops[5].args;
    expect([cx, cy, rx, ry].map((v) => Math.round(v * 1000) / 1000)).toEqual([6, 1, 5, 5]);
    // Unknown letters end the path where it could still be read.
    expect(pathOperations('M 0 0 L 1 1 X 3 3 L 4 4').length).toBe(2);
  });

  it('maps named fonts to the installed CJK families', () => {
    expect(fontFamilyList({ name: '宋体', family: '宋体' })).toContain('"Noto Serif CJK SC"');
    expect(fontFamilyList({ name: 'KaiTi', family: '' })).toContain('"Noto Serif CJK SC"');
    expect(fontFamilyList({ name: '黑体', family: '' })).toContain('"Noto Sans CJK SC"');
    expect(fontFamilyList({ name: 'Courier New', family: '' })).toMatch(/monospace$/);
    expect(fontFamilyList({ name: 'X', family: '' }, 'ofd-embedded-1').startsWith('"ofd-embedded-1"')).toBe(true);
  });
});

describe('document model', () => {
  it('reads pages, the template under the page content, resources and the stamp', () => {
    const made = ofdInvoice({ embeddedFont: true });
    const doc = read(made.bytes);
    expect(doc.pages).toHaveLength(1);
    const [page] = doc.pages;
    expect(page.box).toEqual({ x: 0, y: 0, w: 210, h: 140 });
    // Template layer first (frame), then the page's own layer.
    expect(page.layers.map((layer) => layer.objects.map((o) => o.kind))).toEqual([
      ['path', 'path', 'text'],
      ['image', 'text', 'text', 'text', 'text', 'text', 'text'],
    ]);
    const image = page.layers[1].objects[0];
    expect(image).toMatchObject({ resourceId: '40', ctm: [22, 0, 0, 22, 0, 0], boundary: made.qrBox });
    expect(doc.resources.media.get('40').file).toBe('Doc_0/Res/qr.png');
    expect(doc.resources.fonts.get('21').file).toBe('Doc_0/Res/font_21.ttf');
    expect(page.stamps).toEqual([{ pageRef: '1', boundary: made.sealBox, clip: null, signedValue: 'Doc_0/Signs/Sign_0/SignedValue.dat' }]);
    const date = page.layers[1].objects[3];
    expect(date.codes[0]).toMatchObject({ text: '2024年01月31日', x: 0 });
    expect(date.codes[0].deltaX).toHaveLength(10);
  });

  it('finds fonts beside the document folder without a BaseLoc, and JBIG2 codes in both forms', () => {
    const beside = read(ofdInvoice({ embeddedFont: true, fontsBeside: true }).bytes);
    expect(beside.resources.fonts.get('21').file).toBe('font_21.ttf');
    expect(beside.pkg.has(beside.resources.fonts.get('21').file)).toBe(true);
    for (const qrImage of ['jbig2', 'jbig2-segments']) {
      const doc = read(ofdInvoice({ qrImage }).bytes);
      expect(doc.resources.media.get('40')).toMatchObject({ format: 'GBIG2', file: 'Doc_0/Res/qr.jb2' });
    }
  });

  it('reads every document of a package, each with its own resources, and an image\'s mask', () => {
    const made = ofdInvoice({ goodsList: true, data: 'none' });
    const withMask = withPart(made.bytes, 'Doc_0/Pages/Page_0/Content.xml', (xml) => xml.replace('ResourceID="40"', 'ResourceID="40" ImageMask="41"'));
    const doc = read(withMask);
    expect(doc.pages.map((page) => [page.index, page.id])).toEqual([[0, '1'], [1, '1']]);
    const [goods] = doc.pages[1].layers[0].objects;
    expect(goods).toMatchObject({ kind: 'text', font: 'doc1:20' });
    expect(doc.resources.fonts.get('doc1:20').name).toBe('黑体');
    expect(doc.resources.fonts.get('20').name).toBe('宋体');
    expect(doc.pages[0].layers[1].objects[0]).toMatchObject({ kind: 'image', resourceId: '40', imageMask: '41' });
  });

  it('draws a document whose resource part is missing, with the fonts it can find', () => {
    const bytes = dropPart(ofdInvoice().bytes, 'Doc_0/PublicRes.xml');
    const doc = read(bytes);
    expect(doc.pages).toHaveLength(1);
    expect(doc.resources.fonts.size).toBe(0);
  });

  it.each([
    ['damaged zip', { broken: 'zip' }, /^OFD文件解压失败: /],
    ['missing page part', { broken: 'page' }, /^OFD文件缺少部件: Doc_0\/Pages\/Page_0\/Content\.xml$/],
  ])('%s fails with the cause', (_, options, message) => {
    expect(() => read(ofdInvoice(options).bytes)).toThrow(message);
  });

  it('fails on a malformed part and on a package without OFD.xml', () => {
    const bad = zipSync({ 'OFD.xml': strToU8('<ofd:OFD xmlns:ofd="x"><ofd:DocBody>') });
    expect(() => read(bad)).toThrow(/^OFD文件解析失败: OFD\.xml/);
    expect(() => read(zipSync({ 'a.txt': strToU8('x') }))).toThrow('OFD文件缺少部件: OFD.xml');
  });
});

describe('seal pictures', () => {
  it.each([
    ['png', redDiscPng(40)],
    ['ofd', sealOfd()],
  ])('the %s picture of an SES_Signature', (type, picture) => {
    const found = sealPictureOf(sesSignature(type, picture, { width: 42, height: 40 }));
    expect(found.type).toBe(type);
    expect(Array.from(found.data)).toEqual(Array.from(picture));
    expect([found.width, found.height]).toEqual([42, 40]);
  });

  it('names the part when the data is no signature', () => {
    expect(() => sealPictureOf(new Uint8Array([1, 2, 3]), 'S/SignedValue.dat')).toThrow(/^印章数据无法解析: S\/SignedValue\.dat/);
    expect(() => sealPictureOf(new Uint8Array([0x30, 0x03, 0x02, 0x01, 0x04]), 'S/SignedValue.dat')).toThrow('印章数据中没有印章图像: S/SignedValue.dat');
  });
});

describe('invoice data', () => {
  const expected = (layout) => (layout === 'digital'
    ? { invoiceType: '32', invoiceCode: '', invoiceNumber: '24440000000012345678', invoiceAmount: 100.5, invoiceDate: '2024-01-31', invoiceCheckCode: '' }
    : { invoiceType: '10', invoiceCode: '044031900111', invoiceNumber: '12345678', invoiceAmount: 100.5, invoiceDate: '2024-01-31', invoiceCheckCode: '12345678901234567890' });

  it.each([
    ['classic', 'attachment', 'Doc_0/Attachs/original_invoice.xml', {}],
    ['digital', 'attachment', 'Doc_0/Attachs/original_invoice.xml', {}],
    // Without a QR payload in the data no type code is known.
    ['classic', 'fields', 'Doc_0/Attachs/original_invoice.xml', { invoiceType: '' }],
    ['classic', 'tags', 'Doc_0/Tags/Tag_Invoice.xml', { invoiceType: '' }],
    ['digital', 'tags', 'Doc_0/Tags/Tag_Invoice.xml', { invoiceType: '' }],
    ['classic', 'customdata', 'OFD.xml', { invoiceType: '' }],
  ])('%s layout, %s', (layout, data, source, override) => {
    const found = invoiceDataOf(read(ofdInvoice({ layout, data }).bytes));
    expect(found.source).toBe(source);
    const six = Object.fromEntries(Object.keys(expected(layout)).map((field) => [field, found[field]]));
    expect(six).toEqual({ ...expected(layout), ...override });
  });

  // A fully digital invoice from the tax platform names 合计金额 (before tax)
  // and 合计税额 in its data, and tags 价税合计 as the capitals and the figure:
  // the QR code (and the PDF of the same invoice) carries 4449.00.
  const figures = { net: '4197.17', tax: '251.83', total: '4449.00', words: '肆仟肆佰肆拾玖圆整' };
  it.each([
    ['custom data', 'customdata', { totalAmount: null }],
    ['tags', 'tags', { totalAmount: 4449 }],
  ])('fully digital %s: each figure by its meaning, the amount by the QR rule', (_, data, more) => {
    const found = invoiceDataOf(read(ofdInvoice({ layout: 'digital', data, figures, fields: { type: '31', amount: '4449.00' } }).bytes));
    expect(found).toMatchObject({ invoiceAmount: 4449, netAmount: 4197.17, taxAmount: 251.83, ...more });
  });

  it('custom tags as the common producer writes them: an empty root prefix, the ofd: prefix undeclared', () => {
    const bytes = withPart(ofdInvoice({ data: 'tags' }).bytes, 'Doc_0/Tags/Tag_Invoice.xml', (xml) => xml
      .replace(/<fp:eInvoice xmlns:fp="[^"]*">/, '<:eInvoice xmlns:="">').replace('</fp:eInvoice>', '</:eInvoice>')
      .replace(/<(\/?)fp:ObjectRef/g, '<$1ofd:ObjectRef').replace(/<(\/?)fp:/g, '<$1'));
    // As written, no XML parser takes it.
    expect(() => parseXml(strFromU8(unzipSync(bytes)['Doc_0/Tags/Tag_Invoice.xml']), 'tag', DOMParser)).toThrow(/^OFD文件解析失败: tag/);
    const found = invoiceDataOf(read(bytes));
    expect(found.source).toBe('Doc_0/Tags/Tag_Invoice.xml');
    expect(found).toMatchObject({ ...expected('classic'), invoiceType: '' });
  });

  it('a two-page invoice whose fields exist only in an XBRL attachment of the inv taxonomy', () => {
    const figures = { net: '300.00', tax: '18.00', total: '318.00' };
    const made = ofdInvoice({ data: 'xbrl', qr: false, goodsList: true, figures, fields: { amount: '300.00' } });
    const doc = read(made.bytes);
    expect(doc.pages).toHaveLength(2);
    const found = invoiceDataOf(doc);
    expect(found).toMatchObject({
      ...expected('classic'),
      invoiceAmount: 300,
      netAmount: 300,
      taxAmount: 18,
      totalAmount: 318,
      sellerName: '测试销售方有限公司',
      sellerTaxId: '91320000MA1N000003',
      buyerName: '测试购买方',
      source: 'Doc_0/Attachs/invoice_xbrl.xml',
    });
  });

  it('is null without data and an error when the data breaks a rule', () => {
    expect(invoiceDataOf(read(ofdInvoice({ data: 'none' }).bytes))).toBeNull();
    const bad = invoiceDataOf(read(ofdInvoice({ data: 'fields', fields: { date: '20241301' } }).bytes));
    expect(bad).toEqual({ error: '发票数据不完整: Doc_0/Attachs/original_invoice.xml: 开票日期不是有效日期' });
  });

  const real = FIXTURES ? it : it.skip;
  if (!FIXTURES) console.warn('skipped: ../shared/fixtures/ofd is not beside this checkout (OV_SHARED_FIXTURES may point at the fixtures)');
  real.each(['invoice-sample.ofd', 'invoice-999.ofd'])('%s: the fields of its own original_invoice.xml', (name) => {
    const doc = read(readFileSync(resolve(FIXTURES, name)));
    const original = new DOMParser().parseFromString(doc.pkg.text('Doc_0/Attachs/original_invoice.xml'), 'application/xml');
    const tag = (local) => original.getElementsByTagNameNS('*', local)[0].textContent.trim();
    const found = invoiceDataOf(doc);
    const digits = tag('IssueDate').replace(/\D/g, '');
    expect(found).toMatchObject({
      invoiceCode: tag('InvoiceCode'),
      invoiceNumber: tag('InvoiceNo'),
      invoiceDate: `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6, 8)}`,
      invoiceAmount: Number(tag('TaxExclusiveTotalAmount')),
      invoiceCheckCode: tag('InvoiceCheckCode'),
      invoiceType: '10',
      source: 'Doc_0/Attachs/original_invoice.xml',
    });
    // Pages, seal and its picture (an OFD seal) are all there.
    expect(doc.pages[0].stamps).toHaveLength(1);
    expect(sealPictureOf(doc.pkg.bytes(doc.pages[0].stamps[0].signedValue)).type).toBe('ofd');
  });
});
