// A batch of thirty hostile and awkward files, written into a folder: the
// classes that each cost the page memory or time (ZIP entries inflating to
// zeros, a huge page box, a big file of zeros, an embedded file, a content
// stream and an image claiming huge sizes, a huge PNG, many pages), names
// that are not UTF-8 (a GBK entry name, a GBK and a Latin-1 file name), a
// ZIP with two entries of one name and a damaged one, beside good invoices.
// Each is scaled to stay small on disk and to cost the app well under a
// gigabyte, so a run fits beside others on a shared machine.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateRawSync, deflateSync } from 'node:zlib';
import { PNG } from 'pngjs';
import { manyPagesPdf, pdfOf, streamObject } from './hostile-pdf.mjs';

export { manyPagesPdf };

const MB = 1024 * 1024;

// A ZIP written byte by byte with real CRCs (the host checks them): each
// entry { name: Buffer | string, data: Buffer }. Names that are not UTF-8
// go without the UTF-8 flag, as Chinese Windows archivers write GBK.
export function zipOf(entries) {
  const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
  const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };
  const local = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.isBuffer(entry.name) ? entry.name : Buffer.from(entry.name);
    const utf8 = !Buffer.isBuffer(entry.name);
    const packed = deflateRawSync(entry.data);
    const common = Buffer.concat([u16(20), u16(utf8 ? 0x800 : 0), u16(8), u16(0), u16(0x21),
      u32(crc32(entry.data)), u32(packed.length), u32(entry.data.length), u16(name.length), u16(0)]);
    const header = Buffer.concat([u32(0x04034b50), common, name]);
    local.push(header, packed);
    central.push(Buffer.concat([u32(0x02014b50), u16(20), common, u16(0), u16(0), u16(0), u32(0), u32(offset), name]));
    offset += header.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(entries.length), u16(entries.length),
    u32(directory.length), u32(offset), u16(0)]);
  return Buffer.concat([...local, directory, end]);
}

// One page of `box` ([w, h] points) drawing `content`, with extra objects
// after the page's own (numbered from 5).
function onePagePdf(box, content, { resources = '', extra = [], catalog = '' } = {}) {
  return pdfOf([
    `<< /Type /Catalog /Pages 2 0 R ${catalog} >>`,
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${box[0]} ${box[1]}] /Contents 4 0 R /Resources << ${resources} >> >>`,
    streamObject('', Buffer.from(content)),
    ...extra,
  ]);
}

// A PDF of `count` pages, each drawing a photo-sized picture of its own
// (a 4000 x 4000 JPEG, within every bound): slow to draw page by page, as a
// long scan is, but not large.
export function slowPdf(count, jpeg) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null];
  const kids = [];
  for (let i = 0; i < count; i += 1) {
    const page = objects.length + 1;
    kids.push(`${page} 0 R`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents ${page + 1} 0 R /Resources << /XObject << /Im1 ${page + 2} 0 R >> >> >>`);
    objects.push(streamObject('', Buffer.from('q 595 0 0 842 0 0 cm /Im1 Do Q')));
    objects.push(streamObject('/Type /XObject /Subtype /Image /Width 4000 /Height 4000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode', jpeg));
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`;
  return pdfOf(objects);
}

// "发票.pdf" as GBK bytes.
export const GBK_INVOICE = Buffer.from([0xb7, 0xa2, 0xc6, 0xb1]);

// Writes the batch into `dir` and answers the names written (as Buffers
// where they are not UTF-8). `goodPdf(number)` gives (a promise of) a good
// invoice PDF's bytes, `goodPng(number)` a good scan's, `hostileOfds` the OFD reader's own
// hostile files ({ name, bytes }).
export async function writeHostileBatch(dir, { goodPdf, goodPng, hostileOfds = [], pages = 1500 }) {
  mkdirSync(dir, { recursive: true });
  const names = [];
  const put = (name, bytes) => {
    const path = Buffer.isBuffer(name) ? Buffer.concat([Buffer.from(`${dir}/`), name]) : join(dir, name);
    writeFileSync(path, bytes);
    names.push(name);
  };
  const zeros = (n) => Buffer.alloc(n);
  const good = async (n) => Buffer.from(await goodPdf(`3333${String(n).padStart(4, '0')}`));

  // Entries inflating to zeros, named as invoices.
  put('01-zeros.zip', zipOf([{ name: 'a.pdf', data: zeros(4 * MB) }, { name: 'b.ofd', data: zeros(4 * MB) },
    { name: 'c.png', data: zeros(2 * MB) }, { name: 'good.pdf', data: await good(1) }]));
  // A page box of 1000 inches a side.
  put('02-huge-box.pdf', onePagePdf([72000, 72000], '0 0 1 rg 0 0 72000 72000 re f'));
  put('03-zeros.pdf', zeros(4 * MB));
  // An embedded file (where a ticket's XBRL would be) inflating to 16 MB.
  const xbrl = deflateSync(zeros(16 * MB));
  put('04-embedded.pdf', onePagePdf([610, 394], '0 0 1 RG 20 20 570 354 re S', {
    catalog: '/Names << /EmbeddedFiles << /Names [(invoice.xml) 5 0 R] >> >>',
    extra: ['<< /Type /Filespec /F (invoice.xml) /UF (invoice.xml) /EF << /F 6 0 R >> >>',
      streamObject(`/Type /EmbeddedFile /Subtype /application#2Fxml /Filter /FlateDecode /Params << /Size ${16 * MB} >>`, xbrl)],
  }));
  // A PNG of 4000 × 4000 pixels, nearly all white.
  const png = new PNG({ width: 4000, height: 4000, colorType: 2 });
  png.data.fill(255);
  put('05-huge.png', PNG.sync.write(png, { colorType: 2 }));
  // A content stream inflating to 4 MB of drawing.
  const drawing = Buffer.from('0 0 1 RG 10 10 100 100 re S\n'.repeat(Math.ceil((4 * MB) / 28)));
  put('06-inflating-content.pdf', pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 610 394] /Contents 4 0 R /Resources << >> >>',
    streamObject('/Filter /FlateDecode', deflateSync(drawing)),
  ]));
  // An image claiming 40 000 × 40 000 pixels with a few bytes of data.
  put('07-huge-image.pdf', onePagePdf([610, 394], 'q 600 0 0 380 5 5 cm /Im1 Do Q', {
    resources: '/XObject << /Im1 5 0 R >>',
    extra: [streamObject('/Type /XObject /Subtype /Image /Width 40000 /Height 40000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode', deflateSync(zeros(4096)))],
  }));
  put('08-many-pages.pdf', manyPagesPdf(pages));
  // Names that are not UTF-8: a GBK entry in a ZIP, a GBK and a Latin-1 file.
  put('09-gbk-entry.zip', zipOf([{ name: Buffer.concat([GBK_INVOICE, Buffer.from('.pdf')]), data: await good(9) }]));
  put(Buffer.concat([Buffer.from('10-'), GBK_INVOICE, Buffer.from('.pdf')]), await good(10));
  put(Buffer.from('11-caf\xe9.pdf', 'latin1'), await good(11));
  // Two entries of one name, and a ZIP that is no ZIP.
  put('12-duplicate-names.zip', zipOf([{ name: 'same.pdf', data: await good(12) }, { name: 'same.pdf', data: await good(13) }]));
  put('13-damaged.zip', Buffer.concat([Buffer.from('PK\x03\x04'), zeros(2000)]));
  hostileOfds.slice(0, 6).forEach((fixture, index) => put(`${14 + index}-${fixture.name}`, fixture.bytes));
  // Good invoices up to thirty files.
  for (let n = names.length + 1; n <= 30; n += 1) {
    put(`${n}-good.${n % 3 === 0 ? 'png' : 'pdf'}`, n % 3 === 0 ? Buffer.from(await goodPng(`3333${String(n).padStart(4, '0')}`)) : await good(n));
  }
  return names;
}
