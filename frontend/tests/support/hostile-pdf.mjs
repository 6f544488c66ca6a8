// Hostile PDFs and images, written from the published formats at test time,
// small on disk: each asks a reader for gigabytes or hours (a page of a
// square mile, a content stream or an embedded file inflating to a
// gigabyte, an image claiming ten billion pixels, five thousand pages, a PNG
// of 23 000 px a side). Node only (zlib).
import { constants, deflateRawSync, deflateSync } from 'node:zlib';

// A PDF of `objects` (the bodies of objects 1..n; object 1 the catalog).
export function pdfOf(objects) {
  const parts = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let at = parts[0].length;
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(at);
    const head = Buffer.from(`${index + 1} 0 obj\n`, 'latin1');
    const chunk = Buffer.concat([head, Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1'), Buffer.from('\nendobj\n', 'latin1')]);
    parts.push(chunk);
    at += chunk.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

// A stream object: its dictionary entries and its (already encoded) data.
export function streamObject(entries, data) {
  return Buffer.concat([Buffer.from(`<< ${entries} /Length ${data.length} >>\nstream\n`, 'latin1'), data, Buffer.from('\nendstream', 'latin1')]);
}

// A zlib stream that inflates to `megabytes` MB of `byte`: one megabyte
// deflated once and repeated (each copy ends on a byte boundary), so a
// gigabyte costs a megabyte and no time to make.
export function zlibBomb(megabytes, byte = 0x20) {
  const block = deflateRawSync(Buffer.alloc(1024 * 1024, byte), { level: 9, finishFlush: constants.Z_SYNC_FLUSH });
  const copies = Array.from({ length: megabytes }, () => block);
  // Header, the copies, a last empty fixed block; the checksum is not what
  // a reader that stops at its limit ever reaches.
  return Buffer.concat([Buffer.from([0x78, 0xda]), ...copies, Buffer.from([0x03, 0x00]), Buffer.alloc(4)]);
}

const catalog = (extra = '') => `<< /Type /Catalog /Pages 2 0 R ${extra}>>`;

function onePage({ mediaBox = '0 0 595 842', content = streamObject('', Buffer.from('0 0 m 10 10 l S', 'latin1')), resources = '<< >>', extraObjects = [], catalogExtra = '' } = {}) {
  return pdfOf([
    catalog(catalogExtra),
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [${mediaBox}] /Resources ${resources} /Contents 4 0 R >>`,
    content,
    ...extraObjects,
  ]);
}

// `pages` pages sharing one content stream.
export function manyPagesPdf(pages) {
  const first = 4;
  const kids = Array.from({ length: pages }, (_, i) => `${first + i} 0 R`).join(' ');
  return pdfOf([
    catalog(),
    `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`,
    streamObject('', Buffer.from('0 0 m 100 100 l S', 'latin1')),
    ...Array.from({ length: pages }, () => '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << >> /Contents 3 0 R >>'),
  ]);
}

// A PNG whose header claims `width` × `height` (its data is a stub: a
// reader that checks the header first never reaches it).
export function pngClaiming(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.alloc(width * 3 + 1))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The classes, each as { name, bytes, error } (the row's cause, a string or
// a pattern) or { name, bytes, warn } (the row's note, the file read).
export function hostilePdfs() {
  return [
    {
      // About 8100 × 8100 inches.
      name: 'huge-mediabox.pdf',
      bytes: onePage({ mediaBox: '0 0 583200 583200' }),
      error: '页面尺寸过大（583200 × 583200 点）',
    },
    {
      name: 'content-bomb.pdf',
      bytes: onePage({ content: streamObject('/Filter /FlateDecode', zlibBomb(1024)) }),
      error: '压缩内容超过上限',
    },
    {
      // A ticket's XBRL slot holding a gigabyte.
      name: 'attachment-bomb.pdf',
      bytes: onePage({
        catalogExtra: '/Names << /EmbeddedFiles << /Names [(rai_issuer.xml) 5 0 R] >> >> ',
        extraObjects: [
          '<< /Type /Filespec /F (rai_issuer.xml) /UF (rai_issuer.xml) /EF << /F 6 0 R >> >>',
          streamObject('/Type /EmbeddedFile /Filter /FlateDecode', zlibBomb(1024, 0x3c)),
        ],
      }),
      error: '压缩内容超过上限',
    },
    {
      name: 'huge-image.pdf',
      bytes: onePage({
        content: streamObject('', Buffer.from('q 500 0 0 700 40 60 cm /Im1 Do Q', 'latin1')),
        resources: '<< /XObject << /Im1 5 0 R >> >>',
        extraObjects: [streamObject('/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode', zlibBomb(4))],
      }),
      error: '图片尺寸过大（100000 × 100000 像素）',
    },
    { name: 'five-thousand-pages.pdf', bytes: manyPagesPdf(5000), warn: '页数过多，只取前 50 页' },
  ];
}

// An honest scan: one JPEG (`jpeg`, `width` × `height` pixels at `dpi`)
// per page, `pages` times, as a scanner's PDF holds them.
export function scannedPdf(jpeg, { width, height, dpi = 300, pages = 1 }) {
  const w = (width * 72) / dpi;
  const h = (height * 72) / dpi;
  const kids = Array.from({ length: pages }, (_, i) => `${3 + i * 3} 0 R`).join(' ');
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`];
  for (let i = 0; i < pages; i += 1) {
    const page = 3 + i * 3;
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w.toFixed(2)} ${h.toFixed(2)}] /Resources << /XObject << /Im0 ${page + 2} 0 R >> >> /Contents ${page + 1} 0 R >>`,
      streamObject('', Buffer.from(`q ${w.toFixed(2)} 0 0 ${h.toFixed(2)} 0 0 cm /Im0 Do Q`, 'latin1')),
      streamObject(`/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode`, jpeg),
    );
  }
  return pdfOf(objects);
}
