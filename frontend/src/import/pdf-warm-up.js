// A page in the shape of an invoice for an image worker to draw and search
// while the list is idle. The engine compiles pdf.js's drawing and the QR
// reader's scanning well only once they have run on a real page: a fresh
// worker takes twice as long over the first invoice as over the next one,
// with a QR search ten times as long. Drawing this page first makes the
// user's first invoice the "next one".
//
// Nothing of it is shown or kept.

import { cidFont, pdfFromObjects, ucs2Hex } from './small-pdf.js';

// The QR code of an invoice-shaped payload (level M), one row per entry,
// each row's modules as the bits of a base-36 number, the leftmost module
// the highest bit. Written down rather than made here: the app carries a QR
// reader, not a writer.
export const WARM_UP_QR = Object.freeze({
  payload: '01,10,,00000000,0.00,20240101,,',
  size: 29,
  rows: Object.freeze([
    '8tchhb', '4j8f9d', '6gjzh9', '6gufkt', '6h1h0d', '4iq2wx', '8tz2pr', 'e9z4', '5wkq36', '6yiyuh',
    '8tfknx', '8gugfe', '5nqb16', '2f6lij', '45ds2d', '4weo88', '4a7cnl', '3mutid', '53n1hx', '488t9m',
    '5idvch', '1836d', '8t7adx', '4ilhqx', '6hetxb', '6gglii', '6hh3kl', '4isqzu', '8u5xoz',
  ]),
});

// Each row of the code as '0' and '1' (dark) from left to right.
export function warmUpQrModules() {
  return WARM_UP_QR.rows.map((row) => parseInt(row, 36).toString(2).padStart(WARM_UP_QR.size, '0'));
}

// The dark modules as PDF rectangles, `module` points each, the code's
// top-left corner at (x, top) on a page `height` points high.
function qrRectangles(x, top, module, height) {
  const parts = [];
  warmUpQrModules().forEach((bits, y) => {
    for (let column = 0; column < bits.length; column += 1) {
      if (bits[column] === '1') parts.push(`${x + column * module} ${height - top - (y + 1) * module} ${module} ${module} re`);
    }
  });
  return `0 0 0 rg ${parts.join(' ')} f`;
}

// A 595 × 396 pt page (the size of an issued invoice) with its QR code in the
// top-left corner, a title and labels in a Chinese font the file does not
// embed, figures in Helvetica, a red seal and the table's rules: bytes of a
// valid PDF with its cross-reference table.
export function warmUpInvoicePdf() {
  const width = 595;
  const height = 396;
  const label = (text, x, y, size = 10) => `BT /F2 ${size} Tf ${x} ${y} Td <${ucs2Hex(text)}> Tj ET`;
  const rules = [];
  for (let y = 60; y <= 300; y += 30) rules.push(`20 ${y} m ${width - 20} ${y} l S`);
  const content = [
    qrRectangles(24, 20, 2, height),
    label('电子发票（普通发票）', 200, 360, 18),
    label('发票号码：', 420, 350),
    label('开票日期：', 420, 334),
    label('购买方信息', 24, 280),
    label('销售方信息', 310, 280),
    label('项目名称', 30, 232),
    label('金额', 300, 232),
    label('税额', 480, 232),
    label('价税合计（大写）', 30, 82),
    'BT /F1 10 Tf 490 350 Td (00000000) Tj ET',
    'BT /F1 10 Tf 490 334 Td (2024-01-01) Tj ET',
    'BT /F1 10 Tf 300 200 Td (0.00) Tj 180 0 Td (0.00) Tj ET',
    '0 0 0 RG 0.5 w',
    ...rules,
    `20 60 m 20 300 l S ${width - 20} 60 m ${width - 20} 300 l S`,
    '0.85 0.1 0.1 rg 0.85 0.1 0.1 RG 2 w',
    '470 40 m 470 62 452 80 430 80 c 408 80 390 62 390 40 c 390 18 408 0 430 0 c 452 0 470 18 470 40 c S',
  ].join('\n');
  return pdfFromObjects([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    ...cidFont('SimSun', 'CIDFontType2'),
  ]);
}
