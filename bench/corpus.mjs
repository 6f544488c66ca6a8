// Synthetic invoice corpus for the pipeline benchmark.
//
//   import { writeCorpus } from './corpus.mjs';
//   const list = writeCorpus(dir, 100);   // [{ name, kind, payload, bytes }]
//
// Most invoices are one-page PDFs of real e-invoice size (610 x 394 pt),
// written by hand: Chinese text in a non-embedded CID font (/STSong-Light with
// the UniGB-UCS2-H CMap, so pdf.js needs its packed character maps), ruled
// tables, the invoice QR code top left as vector modules, and a seal-like red
// signature widget. About 15 % (by default) are PNG scans of the same kind of page (noisy
// background, so they compress like scans do). JPEG scans are left out: no
// JPEG encoder is among the page's installed packages.
//
// Deterministic: the same count gives the same files.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';
import { pdfFile } from './pdf-file.mjs';

const require = createRequire(resolve(import.meta.dirname, '..', 'frontend', 'package.json'));
const QRCode = require('qrcode');
const { PNG } = require('pngjs');

const PAGE_W = 610;
const PAGE_H = 394;
const TYPES = ['10', '01', '31', '32', '04'];

// A small deterministic generator (mulberry32).
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function invoiceFields(index) {
  const rnd = random(index + 1);
  const type = TYPES[index % TYPES.length];
  const number = `2444200000${String(10000000 + index * 7919).padStart(10, '0')}`;
  const amount = (10 + Math.floor(rnd() * 900000) / 100).toFixed(2);
  const month = 1 + (index % 12);
  const day = 1 + (index % 28);
  const date = `2024${String(month).padStart(2, '0')}${String(day).padStart(2, '0')}`;
  const code = type === '31' || type === '32' ? '' : `0440319001${String(index % 100).padStart(2, '0')}`;
  const check = type === '31' ? '' : String(10000000000000000000n + BigInt(index) * 7777777n);
  return { type, code, number, amount, date, check };
}

export function payloadFor(fields) {
  return `01,${fields.type},${fields.code},${fields.number},${fields.amount},${fields.date},${fields.check},A1B2`;
}

// UCS-2 big-endian hex of a text, as the UniGB-UCS2-H CMap reads it.
function ucs2(text) {
  let hex = '';
  for (const ch of text) hex += ch.codePointAt(0).toString(16).padStart(4, '0');
  return `<${hex}>`;
}

function text(x, y, size, value) {
  return `BT /F1 ${size} Tf ${x} ${y} Td ${ucs2(value)} Tj ET\n`;
}

const BUYERS = ['深圳市前海云帆科技有限公司', '北京华信恒达商贸有限公司', '上海浦江数据服务有限公司', '广州南沙智造装备有限公司'];
const ITEMS = [
  ['*信息技术服务*软件维护服务费', '项', '1'],
  ['*餐饮服务*餐费', '次', '1'],
  ['*运输服务*客运服务费', '次', '2'],
  ['*办公用品*打印纸 A4 70g', '箱', '5'],
  ['*电子计算机*笔记本电脑', '台', '1'],
];

function pageContent(index, fields) {
  const rnd = random(1000 + index);
  let c = '';
  // Title and header fields, in the brown of printed invoices.
  c += '0.55 0.3 0.1 rg\n';
  c += text(205, 355, 20, '电子发票（普通发票）');
  c += '0 g\n';
  c += text(430, 362, 9, `发票号码：${fields.number}`);
  c += text(430, 348, 9, `开票日期：${fields.date.slice(0, 4)}年${fields.date.slice(4, 6)}月${fields.date.slice(6, 8)}日`);
  // The table.
  c += '0.55 0.3 0.1 RG 0.8 w\n';
  c += '20 60 570 260 re S\n';
  c += '20 250 m 590 250 l S\n20 110 m 590 110 l S\n20 85 m 590 85 l S\n305 250 m 305 320 l S\n';
  c += '40 250 m 40 320 l S\n325 250 m 325 320 l S\n';
  for (const x of [200, 260, 300, 360, 440, 500, 540]) c += `${x} 110 m ${x} 240 l S\n`;
  c += '20 240 m 590 240 l S\n';
  // Buyer and seller.
  c += '0 g\n';
  c += text(25, 300, 8, '购买方');
  c += text(310, 300, 8, '销售方');
  c += text(45, 300, 8, `名称：${BUYERS[index % BUYERS.length]}`);
  c += text(45, 280, 8, `统一社会信用代码/纳税人识别号：91440300MA5${String(index).padStart(6, '0')}X`);
  c += text(330, 300, 8, `名称：${BUYERS[(index + 1) % BUYERS.length]}`);
  c += text(330, 280, 8, `统一社会信用代码/纳税人识别号：91110108MA0${String(index * 3).padStart(6, '0')}Y`);
  // Item rows.
  const heads = ['项目名称', '规格型号', '单位', '数量', '单价', '金额', '税率/征收率', '税额'];
  const cols = [25, 205, 265, 305, 365, 445, 505, 545];
  heads.forEach((head, i) => { c += text(cols[i], 243, 7, head); });
  const rows = 1 + (index % 4);
  for (let r = 0; r < rows; r += 1) {
    const [name, unit, qty] = ITEMS[(index + r) % ITEMS.length];
    const y = 228 - r * 14;
    const price = (rnd() * 2000 + 10).toFixed(2);
    const values = [name, '', unit, qty, price, (price * qty).toFixed(2), '6%', (price * qty * 0.06).toFixed(2)];
    values.forEach((value, i) => { if (value) c += text(cols[i], y, 7, value); });
  }
  c += text(25, 115, 8, '合      计');
  c += text(445, 115, 8, `¥${fields.amount}`);
  c += text(25, 93, 8, '价税合计（大写）');
  c += text(140, 93, 8, '⊗壹仟贰佰叁拾肆圆伍角陆分');
  c += text(440, 93, 8, `（小写）¥${fields.amount}`);
  c += text(25, 70, 8, '备注');
  c += text(25, 40, 8, '开票人：张三');
  // The QR code, top left, as vector modules on a white quiet zone.
  const qr = QRCode.create(payloadFor(fields), { errorCorrectionLevel: 'M' });
  const n = qr.modules.size;
  const module = 66 / n;
  const x0 = 22;
  const top = PAGE_H - 14;
  c += `1 g ${x0 - 4} ${top - n * module - 4} ${n * module + 8} ${n * module + 8} re f\n0 g\n`;
  for (let y = 0; y < n; y += 1) {
    for (let x = 0; x < n; x += 1) {
      if (qr.modules.get(y, x)) c += `${(x0 + x * module).toFixed(3)} ${(top - (y + 1) * module).toFixed(3)} ${module.toFixed(3)} ${module.toFixed(3)} re\n`;
    }
  }
  c += 'f\n';
  return c;
}

// The seal: a red ring, a star, the company name and "发票专用章".
function sealAppearance(index) {
  let s = '1 0 0 RG 1 0 0 rg 2.2 w\n';
  const ellipse = (cx, cy, rx, ry) => {
    const k = 0.5523;
    return `${cx + rx} ${cy} m ${cx + rx} ${cy + ry * k} ${cx + rx * k} ${cy + ry} ${cx} ${cy + ry} c `
      + `${cx - rx * k} ${cy + ry} ${cx - rx} ${cy + ry * k} ${cx - rx} ${cy} c `
      + `${cx - rx} ${cy - ry * k} ${cx - rx * k} ${cy - ry} ${cx} ${cy - ry} c `
      + `${cx + rx * k} ${cy - ry} ${cx + rx} ${cy - ry * k} ${cx + rx} ${cy} c S\n`;
  };
  s += ellipse(60, 40, 57, 37);
  const star = [];
  for (let i = 0; i < 10; i += 1) {
    const r = i % 2 ? 5 : 12;
    const a = Math.PI / 2 + (i * Math.PI) / 5;
    star.push(`${(60 + r * Math.cos(a)).toFixed(2)} ${(50 + r * Math.sin(a)).toFixed(2)}`);
  }
  s += `${star[0]} m ${star.slice(1).map((p) => `${p} l`).join(' ')} h f\n`;
  s += `BT /F1 8 Tf 14 62 Td ${ucs2(BUYERS[(index + 1) % BUYERS.length].slice(0, 11))} Tj ET\n`;
  s += `BT /F1 9 Tf 38 22 Td ${ucs2('发票专用章')} Tj ET\n`;
  s += `BT /F1 6 Tf 30 10 Td ${ucs2(`91110108MA0${String(index * 3).padStart(6, '0')}`)} Tj ET\n`;
  return s;
}

function stream(dict, data) {
  const packed = deflateSync(Buffer.from(data, 'latin1'));
  return { dict: `${dict} /Filter /FlateDecode /Length ${packed.length}`, data: packed };
}

export function invoicePdf(index, fields) {
  const font = '<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 R] >>';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] /SigFlags 3 >> >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_W} ${PAGE_H}] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R /Annots [8 0 R] >>`,
    stream('<<', pageContent(index, fields)),
    font,
    '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 7 0 R /DW 1000 /W [1 95 500] >>',
    '<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>',
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (seal) /F 132 /Rect [420 20 540 100] /P 3 0 R /AP << /N 9 0 R >> >>',
    stream('<< /Type /XObject /Subtype /Form /BBox [0 0 120 80] /Resources << /Font << /F1 5 0 R >> >>', sealAppearance(index)),
  ];
  return pdfFile(objects);
}

// A scanned invoice: 1898 x 1102 pixels (241 x 140 mm at 200 dpi), RGB.
export function invoiceScanPng(index, fields) {
  const width = 1898;
  const height = 1102;
  const png = new PNG({ width, height, colorType: 2 });
  const data = png.data;
  const rnd = random(5000 + index);
  for (let i = 0; i < width * height; i += 1) {
    const v = 246 + Math.floor(rnd() * 6);
    data[i * 4] = v;
    data[i * 4 + 1] = v;
    data[i * 4 + 2] = v - 3;
    data[i * 4 + 3] = 255;
  }
  const paint = (x, y, w, h, [r, g, b]) => {
    for (let yy = Math.max(0, y); yy < Math.min(height, y + h); yy += 1) {
      for (let xx = Math.max(0, x); xx < Math.min(width, x + w); xx += 1) {
        const i = (yy * width + xx) * 4;
        data[i] = r;
        data[i + 1] = g;
        data[i + 2] = b;
      }
    }
  };
  const brown = [140, 80, 30];
  const ink = [40, 40, 40];
  // Table frame and rules.
  paint(60, 230, 1780, 4, brown);
  paint(60, 1040, 1780, 4, brown);
  paint(60, 230, 4, 814, brown);
  paint(1836, 230, 4, 814, brown);
  for (const y of [450, 880, 960]) paint(60, y, 1780, 3, brown);
  for (const x of [620, 810, 930, 1120, 1370, 1560, 1690]) paint(x, 480, 3, 400, brown);
  // Title and text lines as ink bars.
  paint(640, 60, 620, 44, brown);
  for (let line = 0; line < 14; line += 1) {
    const y = 260 + line * 52 + (line > 3 ? 60 : 0);
    if (y > 1020) break;
    const w = 300 + Math.floor(rnd() * 1200);
    paint(90, y, w, 16, ink);
  }
  // Seal: a red ring.
  const cx = 1500;
  const cy = 980;
  for (let y = cy - 120; y <= cy + 120; y += 1) {
    for (let x = cx - 180; x <= cx + 180; x += 1) {
      const d = ((x - cx) / 178) ** 2 + ((y - cy) / 118) ** 2;
      if (d <= 1 && d >= 0.9 && y >= 0 && y < height) {
        const i = (y * width + x) * 4;
        data[i] = 220;
        data[i + 1] = 30;
        data[i + 2] = 30;
      }
    }
  }
  // The QR code, top left.
  const qr = QRCode.create(payloadFor(fields), { errorCorrectionLevel: 'M' });
  const n = qr.modules.size;
  const size = 7;
  paint(40, 40, n * size + 28, n * size + 28, [255, 255, 255]);
  for (let y = 0; y < n; y += 1) {
    for (let x = 0; x < n; x += 1) {
      if (qr.modules.get(y, x)) paint(54 + x * size, 54 + y * size, size, size, [10, 10, 10]);
    }
  }
  return PNG.sync.write(png, { colorType: 2 });
}

// `percent` of the invoices, spread evenly, are PNG scans.
export function isScan(index, percent = 15) {
  return (index * percent) % 100 < percent;
}

export function writeCorpus(dir, count, scanPercent = 15) {
  mkdirSync(dir, { recursive: true });
  const list = [];
  for (let index = 0; index < count; index += 1) {
    const fields = invoiceFields(index);
    const scan = isScan(index, scanPercent);
    const name = `发票${String(index + 1).padStart(3, '0')}${scan ? '-扫描.png' : '.pdf'}`;
    const bytes = scan ? invoiceScanPng(index, fields) : invoicePdf(index, fields);
    writeFileSync(join(dir, name), bytes);
    list.push({ name, kind: scan ? 'png' : 'pdf', payload: payloadFor(fields), bytes: bytes.length });
  }
  return list;
}

// The shared real invoices (../shared/fixtures/real-invoices), or null when
// this checkout does not have them.
export function realInvoiceFolder() {
  const dir = join(import.meta.dirname, '..', '..', 'shared', 'fixtures', 'real-invoices');
  return existsSync(join(dir, 'qr-payloads.json')) ? dir : null;
}

// The bytes of copy `index` of a PDF, told apart from the other copies: the
// page takes a file whose bytes the list holds already as a repeat and
// gives it no row, so identical copies would import as one. A comment after
// the end marker changes no reader's view of the document.
export function distinctPdfCopy(bytes, index) {
  return Buffer.concat([bytes, Buffer.from(`\n% copy ${index + 1}\n`, 'latin1')]);
}

// A corpus of `count` copies of the real invoices, taken in turn: real fonts
// (not embedded), real seals as signature widgets, real QR codes.
export function writeRealCorpus(dir, count) {
  const source = realInvoiceFolder();
  if (!source) return null;
  const payloads = JSON.parse(readFileSync(join(source, 'qr-payloads.json'), 'utf8'));
  const names = Object.keys(payloads).sort();
  mkdirSync(dir, { recursive: true });
  const list = [];
  for (let index = 0; index < count; index += 1) {
    const original = names[index % names.length];
    const name = `真实${String(index + 1).padStart(3, '0')}-${original}`;
    const bytes = distinctPdfCopy(readFileSync(join(source, original)), index);
    writeFileSync(join(dir, name), bytes);
    list.push({ name, kind: 'pdf', payload: payloads[original], bytes: bytes.length });
  }
  return list;
}
