// The inputs fuzzing starts from: generated invoices of each kind the test
// writers make, and the shared real invoices when they are beside the
// repository (../shared/fixtures).
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invXbrl, ofdInvoice, ofdWithBoxFont, qrRows, realOfdDir } from '../support/ofd-fixtures.mjs';
import { jbig2Image } from '../support/jbig2-craft.mjs';
import { boxFont } from '../support/ttf-craft.mjs';
import { airXbrl, railwayTicketOfd, railwayXbrl } from '../support/ticket-fixtures.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export function ofdSeeds() {
  const seeds = [
    ofdInvoice().bytes,
    ofdInvoice({ layout: 'digital', data: 'tags', seal: 'ofd' }).bytes,
    ofdInvoice({ data: 'fields', seal: null }).bytes,
    ofdInvoice({ data: 'customdata', qr: false }).bytes,
    ofdInvoice({ layout: 'digital', data: 'attachment', seal: 'png' }).bytes,
    // JBIG2 codes, fonts beside the document folder, a second document and
    // an XBRL instance of the inv taxonomy.
    ofdInvoice({ qrImage: 'jbig2', embeddedFont: true, fontsBeside: true }).bytes,
    ofdInvoice({ qrImage: 'jbig2-segments', data: 'xbrl', goodsList: true, seal: null }).bytes,
    ofdWithBoxFont('1 2'),
    railwayTicketOfd().bytes,
  ];
  const real = realOfdDir();
  if (real) for (const name of readdirSync(real).filter((file) => file.endsWith('.ofd')).sort()) seeds.push(new Uint8Array(readFileSync(join(real, name))));
  return seeds;
}

// A text layer as pdf.js gives it, placed by top-down baselines on a page of
// the given height.
function pageOf(height, runs, width = 610) {
  const items = runs.map(([str, x, y, size = 9]) => ({ str, transform: [size, 0, 0, size, x, height - y], width: Array.from(str).length * size * 0.9, height: size }));
  return { items, width, height };
}

function generatedPages() {
  return [
    pageOf(394, [
      ['上海增值税电子普通发票', 190, 45, 20], ['发票代码:', 432, 25], ['031001900111', 475, 25], ['发票号码:', 432, 40], ['12345678', 475, 40],
      ['开票日期:', 432, 55], ['2024年01月09日', 475, 55], ['校 验 码:', 432, 70], ['12345 67890 12345 67890', 475, 70],
      ['购', 28, 100], ['买', 28, 115], ['方', 28, 130], ['名', 48, 98], ['称：', 93, 98], ['上海买方有限公司', 110, 98],
      ['纳税人识别号：', 48, 113], ['91310000MA1K000001', 112, 113], ['密', 350, 100], ['码', 350, 115], ['区', 350, 130],
      ['合', 60, 270], ['计', 100, 270], ['￥', 420, 271], ['1,000.00', 429, 271], ['￥', 540, 271], ['60.00', 549, 271],
      ['价税合计（大写）', 55, 290], ['壹仟零陆拾圆整', 180, 290], ['（小写）', 440, 290], ['￥1,060.00', 476, 290],
      ['销', 28, 315], ['售', 28, 330], ['方', 28, 345], ['名', 48, 313], ['称:', 93, 313], ['上海卖方科技有限公司', 110, 313],
      ['纳税人识别号:', 48, 328], ['91310115MA1H000002', 112, 328], ['备', 350, 315], ['注', 350, 345], ['销售方:（章）', 440, 380],
    ]),
    pageOf(396, [
      ['电子发票（增值税专用发票）', 180, 40, 18], ['发票号码：', 400, 30], ['24322000000489101796', 447, 30, 7], ['开票日期：', 400, 45], ['2024年12月05日', 447, 45],
      ['购', 14, 90], ['买', 14, 102], ['方', 14, 114], ['名称：', 30, 95], ['北京买方有限公司', 57, 95],
      ['统一社会信用代码/纳税人识别号：', 30, 115, 7], ['91110108MA01GUF37R', 143, 115, 7],
      ['销', 300, 90], ['售', 300, 102], ['方', 300, 114], ['名称：', 316, 95], ['江苏卖方有限公司', 343, 95],
      ['统一社会信用代码/纳税人识别号：', 316, 115, 7], ['91320000MA1N000003', 429, 115, 7],
      ['合', 40, 280], ['计', 70, 280], ['¥20000.00', 380, 280], ['¥2600.00', 520, 280],
      ['价税合计（大写）', 30, 300], ['贰万贰仟陆佰圆整', 130, 300], ['（小写）¥22600.00', 400, 300],
    ], 595),
    // OCR's words of a photo: labels garbled, figures read, a date's marks lost.
    { ...pageOf(394, [
      ['Sy EE A', 432, 25], ['042001700112', 475, 25], ['Wes RSS A=;', 432, 40], ['07007198', 475, 40],
      ['通行费 开票日期;', 400, 55], ['20184F03 A238', 475, 55], ['ou59660821 f 验 码 :', 340, 70], ['12636666022332927910', 475, 70],
      ['会 计', 60, 262], ['¥', 420, 262], ['286.23', 429, 262], ['羊8.59|', 540, 262], ['价税含计 (AZ) © wea', 55, 279], ['()S)¥294.82', 476, 279],
    ]), ocr: true },
  ];
}

const REAL_INVOICES = resolve(here, '../../../../shared/fixtures/real-invoices');

// The first pages' text layers of up to `limit` shared real invoices, read
// with the real pdf.js.
async function realPages(limit) {
  if (!existsSync(REAL_INVOICES)) return [];
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  const root = dirname(fileURLToPath(import.meta.resolve('pdfjs-dist/package.json')));
  const pages = [];
  for (const name of readdirSync(REAL_INVOICES).filter((file) => file.endsWith('.pdf')).sort().slice(0, limit)) {
    const doc = await pdfjs.getDocument({
      data: new Uint8Array(readFileSync(join(REAL_INVOICES, name))),
      cMapUrl: `${root}/cmaps/`, cMapPacked: true, standardFontDataUrl: `${root}/standard_fonts/`, verbosity: 0,
    }).promise;
    try {
      const page = await doc.getPage(1);
      const viewport = page.getViewport({ scale: 1 });
      const content = await page.getTextContent();
      const items = content.items.filter((item) => typeof item.str === 'string')
        .map(({ str, transform, width, height }) => ({ str, transform, width, height }));
      pages.push({ items, width: viewport.width, height: viewport.height, transform: viewport.transform });
    } finally {
      await doc.destroy();
    }
  }
  return pages;
}

export async function textSeeds({ realLimit = 4 } = {}) {
  return [...generatedPages(), ...(await realPages(realLimit))];
}

// XBRL instances of the inv taxonomy, as classic OFD invoices attach them.
export function invoiceXbrlSeeds() {
  const fields = { code: '044031900111', number: '12345678', date: '20240131', check: '12345678901234567890' };
  return [invXbrl(fields, { net: '300.00', tax: '18.00', total: '318.00' })].map((text) => new TextEncoder().encode(text));
}

// TrueType fonts: a subset of the tables producers embed, and a whole font.
export function fontSeeds() {
  const require = createRequire(import.meta.url);
  const standard = join(dirname(require.resolve('pdfjs-dist/package.json')), 'standard_fonts', 'LiberationSans-Regular.ttf');
  return [boxFont(), new Uint8Array(readFileSync(standard))];
}

// JBIG2 images in each form an OFD package stores them.
export function jbig2Seeds() {
  const rows = qrRows('01,10,044031900111,12345678,100.50,20240131,12345678901234567890,ABCD', 2);
  return ['file', 'random', 'segments'].map((form) => jbig2Image(rows, form));
}

// XBRL instances of railway tickets and air itineraries, in the forms the
// ticket reader meets.
export function ticketSeeds() {
  const encode = (text) => new TextEncoder().encode(text);
  return [railwayXbrl(), airXbrl(), railwayXbrl({}, { version: '2023-12-31', rootPrefix: 'xbrli' }), airXbrl({}, { version: '2021-11-30', rootPrefix: 'xbrli' })].map(encode);
}

// PDFs in the forms the bounds check meets: honest ones (a content stream
// deflated, a scan's image) and one of each hostile class, small.
export async function pdfSeeds() {
  const { deflateSync } = await import('node:zlib');
  const { hostilePdfs, manyPagesPdf, pdfOf, streamObject, zlibBomb } = await import('../support/hostile-pdf.mjs');
  const honest = pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>',
    streamObject('/Filter /FlateDecode', deflateSync(Buffer.alloc(20000, '0 0 m 10 10 l S\n'))),
    streamObject('/Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode', Buffer.from([0xff, 0xd8, 0xff, 0xd9])),
  ]);
  const smallBomb = pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>',
    streamObject('/Filter /FlateDecode', zlibBomb(48)),
  ]);
  const hostile = hostilePdfs().filter((fixture) => fixture.bytes.length < 512 * 1024).map((fixture) => fixture.bytes);
  return [honest, smallBomb, manyPagesPdf(60), ...hostile].map((bytes) => new Uint8Array(bytes));
}
