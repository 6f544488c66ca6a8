// Invoice files generated for the import and queue browser tests: PDFs written
// with jsPDF, PNGs with pngjs, QR codes from the qrcode package, and a small
// hand-written PDF whose only red is a signature widget's appearance.

import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { jsPDF } from 'jspdf';
import { PNG } from 'pngjs';
import QRCode from 'qrcode';
import { dropFiles } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export function payloadOf({ type = '10', code = '044031900111', number, amount = '100.50', date = '20240131', check = '12345678901234567890' }) {
  return `01,${type},${code},${number},${amount},${date},${check}`;
}

function qrPngDataUrl(payload) {
  return QRCode.toDataURL(payload, { errorCorrectionLevel: 'M', margin: 2, scale: 8 });
}

// A PDF of the given page size (points) with a QR code drawn at `qr` on page
// `qrPage` (1-based) and some invoice-like lines and text on every page.
export async function qrInvoicePdf(payload, {
  width = 610,
  height = 394,
  qr = { x: 20, y: 15, size: 70 },
  pages = 1,
  qrPage = 1,
} = {}) {
  const doc = new jsPDF({ unit: 'pt', format: [width, height], orientation: width > height ? 'landscape' : 'portrait' });
  const image = await qrPngDataUrl(payload);
  for (let number = 1; number <= pages; number += 1) {
    if (number > 1) doc.addPage([width, height], width > height ? 'landscape' : 'portrait');
    doc.setDrawColor(150, 90, 40);
    doc.rect(20, height * 0.3, width - 40, height * 0.55);
    doc.setFontSize(14);
    doc.text(`Invoice test page ${number}`, width / 2, 40, { align: 'center' });
    if (number === qrPage) doc.addImage(image, 'PNG', qr.x, qr.y, qr.size, qr.size);
  }
  return Buffer.from(doc.output('arraybuffer')).toString('base64');
}

// A PNG of width × height whose background is fully transparent, with the QR
// code's dark modules opaque black at (offset, offset).
export function transparentQrPng(payload, { width = 900, height = 600, offset = 30, moduleSize = 6 } = {}) {
  const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const size = qr.modules.size;
  const png = new PNG({ width, height, colorType: 6 });
  png.data.fill(0);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const mx = Math.floor((x - offset) / moduleSize);
      const my = Math.floor((y - offset) / moduleSize);
      if (mx >= 0 && my >= 0 && mx < size && my < size && qr.modules.get(my, mx)) {
        png.data[(y * width + x) * 4 + 3] = 255;
      }
    }
  }
  return PNG.sync.write(png).toString('base64');
}

// Bytes that start like a PDF but hold no document.
export function damagedPdf() {
  return Buffer.from('%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R\nthis is not a PDF body\n').toString('base64');
}

// A one-page PDF whose page content is empty and whose only drawing is the
// appearance stream of a signature widget: a filled red disc, the way
// invoices carry their seals.
export function signatureSealPdf() {
  const appearance = '1 0 0 rg\n50 0 m 77.6 0 100 22.4 100 50 c 100 77.6 77.6 100 50 100 c 22.4 100 0 77.6 0 50 c 0 22.4 22.4 0 50 0 c f\n';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R /Annots [4 0 R] >>',
    '<< /Type /Annot /Subtype /Widget /FT /Sig /T (seal) /F 132 /Rect [150 50 250 150] /P 3 0 R /AP << /N 5 0 R >> >>',
    `<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length ${appearance.length} >>\nstream\n${appearance}endstream`,
    '<< /Length 0 >>\nstream\n\nendstream',
  ];
  let body = '%PDF-1.7\n';
  const offsets = [];
  objects.forEach((object, index) => {
    offsets.push(body.length);
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xrefAt = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xrefAt}\n%%EOF\n`;
  return Buffer.from(body, 'latin1').toString('base64');
}

export function fileRecord(name, content, mimeType) {
  return mimeType === undefined ? { name, content } : { name, mimeType, content };
}

// Bridge double: LoadInvoiceFiles answers with the records stored under the
// dropped paths in window.__testData.files (a missing path gives nothing).
export const loadFromTestData = '(paths) => paths.flatMap((path) => window.__testData.files[path] ? [window.__testData.files[path]] : [])';

export async function dropAndWait(page, paths) {
  await dropFiles(page, paths);
  await waitForIdle(page);
}

// Waits until no batch runs and no row says "处理中".
export async function waitForIdle(page) {
  await page.waitForFunction(() => {
    const line = document.getElementById('upload-sub');
    if (!line || line.classList.contains('busy')) return false;
    return [...document.querySelectorAll('#queue .queue-cell.status')].every((cell) => cell.textContent !== '处理中');
  }, null, { timeout: 120000, polling: 100 });
}

// The rows as the user reads them.
export function readRows(page) {
  return page.$$eval('#queue .queue-item', (rows) => rows.map((row) => {
    const cell = (name) => row.querySelector(`.queue-cell.${name}`)?.textContent ?? null;
    return {
      id: row.dataset.fileId,
      className: row.className,
      name: cell('name'),
      type: cell('type'),
      number: cell('number'),
      date: cell('date'),
      amount: row.querySelector('.queue-cell.amount .amount-main')?.textContent ?? cell('amount'),
      status: row.querySelector('.queue-cell.status .status-text')?.textContent ?? cell('status'),
      error: row.querySelector('.error-line')?.textContent ?? null,
      // The QR amount, small under the 价税合计 where the two differ.
      qr: row.querySelector('.amount-qr')?.textContent ?? null,
      tag: row.querySelector('.source-tag')?.textContent ?? null,
      warning: row.querySelector('.warn-line')?.textContent ?? null,
    };
  }));
}

// Records every text the drop zone's status line shows, in order.
export const recordUploadLine = () => {
  window.__uploadLines = [];
  document.addEventListener('DOMContentLoaded', () => {
    const line = document.getElementById('upload-sub');
    // Init scripts run in every frame, the page's hidden drawing frame too.
    if (!line) return;
    const note = () => {
      const text = line.textContent;
      if (window.__uploadLines[window.__uploadLines.length - 1] !== text) window.__uploadLines.push(text);
    };
    note();
    new MutationObserver(note).observe(line, { childList: true, characterData: true, subtree: true });
  });
};

// Counts object URLs made and revoked, with their sources, to follow page
// image ownership from the test.
export const recordObjectUrls = () => {
  window.__objectUrls = { created: [], revoked: [] };
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const url = create(object);
    window.__objectUrls.created.push(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.__objectUrls.revoked.push(url);
    revoke(url);
  };
};

const REAL_INVOICES = resolve(here, '..', '..', '..', '..', 'shared', 'fixtures', 'real-invoices');

// The shared real invoices, or null when this checkout does not have them.
export function realInvoices() {
  const payloadFile = join(REAL_INVOICES, 'qr-payloads.json');
  if (!existsSync(payloadFile)) return null;
  const payloads = JSON.parse(readFileSync(payloadFile, 'utf8'));
  const names = readdirSync(REAL_INVOICES).filter((name) => name.toLowerCase().endsWith('.pdf')).sort();
  return {
    dir: REAL_INVOICES,
    payloads,
    files: Object.fromEntries(names.map((name) => [name, fileRecord(name, readFileSync(join(REAL_INVOICES, name)).toString('base64'), 'application/pdf')])),
  };
}

// A white PNG page with the invoice QR code in its top-left corner.
export function qrInvoicePng(payload, { width = 900, height = 560, offset = 24, moduleSize = 5 } = {}) {
  const qr = QRCode.create(payload, { errorCorrectionLevel: 'M' });
  const size = qr.modules.size;
  const png = new PNG({ width, height, colorType: 2 });
  png.data.fill(255);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const mx = Math.floor((x - offset) / moduleSize);
      const my = Math.floor((y - offset) / moduleSize);
      if (mx >= 0 && my >= 0 && mx < size && my < size && qr.modules.get(my, mx)) {
        const i = (y * width + x) * 4;
        png.data[i] = 0;
        png.data[i + 1] = 0;
        png.data[i + 2] = 0;
      }
    }
  }
  return PNG.sync.write(png, { colorType: 2 }).toString('base64');
}

// A PDF assembled from its object bodies (object n is objects[n - 1]), with
// a correct cross-reference table.
function pdfFromObjects(objects) {
  let body = '%PDF-1.7\n';
  const offsets = [];
  objects.forEach((object, index) => {
    offsets.push(Buffer.byteLength(body, 'latin1'));
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xrefAt = Buffer.byteLength(body, 'latin1');
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xrefAt}\n%%EOF\n`;
  return Buffer.from(body, 'latin1').toString('base64');
}

// Text in the UniGB-UCS2-H encoding: two bytes per character, big-endian.
function ucs2Hex(text) {
  return Array.from(text).map((ch) => ch.codePointAt(0).toString(16).padStart(4, '0')).join('');
}

export const TEXT_INVOICE_DEFAULTS = {
  classic: {
    title: '上海增值税电子普通发票', code: '031001900111', number: '12345678', date: '2024年01月31日', check: '12345 67890 12345 67890',
    net: '1,000.00', tax: '60.00', total: '1,060.00', buyer: '上海买方有限公司', buyerId: '91310000MA1K000001',
    seller: '上海卖方科技有限公司', sellerId: '91310115MA1H000002',
  },
  digital: {
    title: '电子发票（普通发票）', code: '', number: '24322000000489101796', date: '2024年12月05日', check: '',
    net: '100.00', tax: '6.00', total: '106.00', buyer: '北京买方有限公司', buyerId: '91110108MA01GUF37R',
    seller: '江苏卖方有限公司', sellerId: '91320000MA1N000003',
  },
};

// The runs of each layout, top-down [text, x, y, size]: the classic one with
// the seller block under the totals and labels spaced into several runs, the
// fully digital one with buyer and seller side by side and label and value in
// one run.
export function textInvoiceRuns(layout, f) {
  if (layout === 'digital') {
    return [
      [f.title, 180, 40, 18],
      ['发票号码：', 400, 30, 9], [f.number, 447, 30, 7],
      ['开票日期：', 400, 45, 9], [f.date, 447, 45, 9],
      ...['购', '买', '方', '信', '息'].map((ch, i) => [ch, 14, 90 + i * 12, 9]),
      ['名称：', 30, 95, 9], [f.buyer, 57, 95, 9],
      ['统一社会信用代码/纳税人识别号：', 30, 115, 7], [f.buyerId, 143, 115, 7],
      ...['销', '售', '方', '信', '息'].map((ch, i) => [ch, 300, 90 + i * 12, 9]),
      ['名称：', 316, 95, 9], [f.seller, 343, 95, 9],
      ['统一社会信用代码/纳税人识别号：', 316, 115, 7], [f.sellerId, 429, 115, 7],
      ['项目名称', 30, 170, 9], ['金 额', 380, 170, 9], ['税 额', 520, 170, 9],
      ['合', 40, 280, 9], ['计', 70, 280, 9], [`￥${f.net}`, 380, 280, 9], [`￥${f.tax}`, 520, 280, 9],
      ['价税合计（大写）', 30, 300, 9], ['壹佰零陆圆整', 130, 300, 9], [`（小写）￥${f.total}`, 400, 300, 9],
      ['备', 14, 330, 9], ['注', 14, 345, 9], ['开票人：张三', 30, 380, 9],
    ];
  }
  return [
    [f.title, 170, 45, 20],
    ['发票代码：', 420, 25, 9], [f.code, 467, 25, 9],
    ['发票号码：', 420, 40, 9], [f.number, 467, 40, 9],
    ['开票日期：', 420, 55, 9], [f.date, 467, 55, 9],
    ['校 验 码：', 420, 70, 9], [f.check, 467, 70, 6],
    ['购', 28, 100, 9], ['买', 28, 115, 9], ['方', 28, 130, 9],
    ['名', 48, 98, 9], ['称：', 93, 98, 9], [f.buyer, 112, 98, 9],
    ['纳税人识别号：', 48, 113, 9], [f.buyerId, 112, 113, 7],
    ['密', 350, 100, 9], ['码', 350, 115, 9], ['区', 350, 130, 9],
    ['货物或应税劳务、服务名称', 40, 150, 9], ['金', 420, 150, 9], ['额', 438, 150, 9], ['税', 540, 150, 9], ['额', 558, 150, 9],
    ['合', 60, 270, 9], ['计', 100, 270, 9], ['￥', 420, 271, 9], [f.net, 429, 271, 9], ['￥', 530, 271, 9], [f.tax, 539, 271, 9],
    ['价税合计（大写）', 55, 290, 9], ['壹仟零陆拾圆整', 180, 290, 9], ['（小写）', 440, 290, 9], [`￥${f.total}`, 476, 290, 9],
    ['销', 28, 315, 9], ['售', 28, 330, 9], ['方', 28, 345, 9],
    ['名', 48, 313, 9], ['称：', 93, 313, 9], [f.seller, 112, 313, 9],
    ['纳税人识别号：', 48, 328, 9], [f.sellerId, 112, 328, 7],
    ['备', 350, 315, 9], ['注', 350, 345, 9],
    ['收款人：', 30, 380, 9], ['销售方：（章）', 440, 380, 9],
  ];
}

// An invoice PDF with a real Chinese text layer (the standard font
// STSong-Light, not embedded: pdf.js maps its codes to Unicode through the
// packed character maps the page ships), in the classic layout (610 × 394 pt)
// or the fully digital one (595 × 396 pt). `qr`: the QR payload drawn as
// vector modules in the top-left corner, or null for an invoice whose code
// cannot be read. `fields` override TEXT_INVOICE_DEFAULTS of the layout.
// `yuanSigns: false` prints the totals row's amounts without their ¥;
// `extraRuns` ([text, x, y, size]) are printed after the layout's own.
export function textInvoicePdf({ layout = 'classic', fields = {}, qr = null, yuanSigns = true, extraRuns = [] } = {}) {
  const f = { ...TEXT_INVOICE_DEFAULTS[layout], ...fields };
  const [width, height] = layout === 'digital' ? [595, 396] : [610, 394];
  let content = '';
  if (qr) {
    const code = QRCode.create(qr, { errorCorrectionLevel: 'M' });
    const size = code.modules.size;
    const module = 66 / size;
    content += '0 0 0 rg\n';
    for (let row = 0; row < size; row += 1) {
      for (let col = 0; col < size; col += 1) {
        if (code.modules.get(row, col)) content += `${(14 + col * module).toFixed(3)} ${(height - 12 - (row + 1) * module).toFixed(3)} ${module.toFixed(3)} ${module.toFixed(3)} re\n`;
      }
    }
    content += 'f\n';
  }
  content += '0.55 0.27 0.07 rg\n';
  const runs = textInvoiceRuns(layout, f).filter(([text, , y]) => yuanSigns || !(text === '￥' && y === 271));
  for (const [text, x, y, size] of [...runs, ...extraRuns]) {
    if (!text) continue;
    content += `BT /F1 ${size} Tf 1 0 0 1 ${x} ${height - y} Tm <${ucs2Hex(text)}> Tj ET\n`;
  }
  return pdfFromObjects([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /Font << /F1 4 0 R >> >> /Contents 7 0 R >>`,
    '<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [5 0 R] >>',
    '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /FontDescriptor 6 0 R /DW 1000 >>',
    '<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>',
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
  ]);
}

// An init script (handed to the page as its source): page canvases (wider
// than 1000 px) alive at once, the most in window.__canvases.most. Counted
// across frames: the page draws PDFs and OFD pages in a hidden frame's
// document, where init scripts run as well.
export function countLivePageCanvases() {
  if (window === window.top) window.__canvases = { live: new Set(), most: 0 };
  const width = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width');
  Object.defineProperty(HTMLCanvasElement.prototype, 'width', {
    get() { return width.get.call(this); },
    set(value) {
      width.set.call(this, value);
      const canvases = window.top.__canvases;
      if (value > 1000) canvases.live.add(this);
      else canvases.live.delete(this);
      canvases.most = Math.max(canvases.most, canvases.live.size);
    },
  });
}
