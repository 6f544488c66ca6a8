// A fully digital invoice that came only as XML gets a page drawn from its
// data, in the layout of the issued invoice (title, number and date, buyer
// and seller side by side, the items, totals in figures and in words,
// remarks, issuer), so it goes onto sheets, into print and into the merged
// PDF like any page. It says on itself, small, that it was made from the
// XML: nobody should take it for the issued document.
import { collectPages, create2dCanvas, finishPage, releaseCanvas } from './render-pages.js';
import { amountInCapitals, readXmlInvoice, TYPE_NORMAL, TYPE_SPECIAL } from '../recognition/xml-invoice.js';
import { AIR_TICKET_TYPE, TRAIN_TICKET_TYPE } from '../recognition/kinds.js';

export const DRAWN_FROM_XML = '据XML数据生成';

const PAGE_WIDTH_MM = 210;
const PAGE_MIN_HEIGHT_MM = 140;
const MM_PER_INCH = 25.4;
const POINTS_PER_INCH = 72;

const INK = '#9c5223';  // the frame and labels of the issued invoice
const TEXT = '#000000';
const NOTE = '#8c8c8c';
const SERIF = '"Noto Serif CJK SC", "Source Han Serif SC", "SimSun", serif';
const SANS = '"Noto Sans CJK SC", "Source Han Sans SC", "Microsoft YaHei", sans-serif';

// The frame's parts, in millimetres.
const LEFT = 5;
const RIGHT = 205;
const MIDDLE = 105;
const SIDE_LABEL = 6;  // the narrow column of a block's vertical label
const FRAME_TOP = 28;
const PARTY_HEIGHT = 22;
const HEAD_HEIGHT = 6;
const ITEM_HEIGHT = 5;
const MIN_ITEM_ROWS = 8;
const SUM_HEIGHT = 6;
const TOTAL_HEIGHT = 7;
const REMARK_LINE = 4;
const MIN_REMARK_HEIGHT = 14;
const MAX_REMARK_LINES = 12;
const BOTTOM_MARGIN = 12;

// Item columns: [left, right, heading, alignment].
const COLUMNS = [
  [LEFT, 62, '项目名称', 'left'],
  [62, 84, '规格型号', 'center'],
  [84, 96, '单位', 'center'],
  [96, 114, '数量', 'right'],
  [114, 136, '单价', 'right'],
  [136, 160, '金额', 'right'],
  [160, 178, '税率/征收率', 'center'],
  [178, RIGHT, '税额', 'right'],
];

const TITLES = {
  [TYPE_SPECIAL]: '电子发票（增值税专用发票）',
  [TYPE_NORMAL]: '电子发票（普通发票）',
  [TRAIN_TICKET_TYPE]: '电子发票（铁路电子客票）',
  [AIR_TICKET_TYPE]: '电子发票（航空运输电子客票行程单）',
};

export function pixelsOf(mm, scale) {
  return Math.max(1, Math.floor((mm * POINTS_PER_INCH * scale) / MM_PER_INCH));
}

function figure(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(2) : '';
}

function shownDate(date) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return match ? `${match[1]}年${match[2]}月${match[3]}日` : date;
}

// Draws in millimetres on a canvas of `k` pixels per millimetre, without a
// scaled context: text sizes stay whole pixels in every engine.
function painter(context, k) {
  const px = (mm) => mm * k;
  const font = (size, family = SANS, weight = '') => `${weight ? `${weight} ` : ''}${Math.max(1, px(size)).toFixed(1)}px ${family}`;
  return {
    line(x1, y1, x2, y2, width = 0.25, color = INK) {
      context.strokeStyle = color;
      context.lineWidth = Math.max(1, px(width));
      context.beginPath();
      context.moveTo(px(x1), px(y1));
      context.lineTo(px(x2), px(y2));
      context.stroke();
    },
    rect(x, y, w, h, width = 0.3) {
      context.strokeStyle = INK;
      context.lineWidth = Math.max(1, px(width));
      context.strokeRect(px(x), px(y), px(w), px(h));
    },
    width(text, size, family = SANS) {
      context.font = font(size, family);
      return context.measureText(text).width / k;
    },
    // One line of text at baseline y, kept within maxWidth: smaller (down to
    // two thirds) and then cut with "…" when it does not fit.
    text(text, x, y, { size = 3, family = SANS, color = TEXT, align = 'left', maxWidth = Infinity, weight = '' } = {}) {
      let value = String(text ?? '');
      if (!value) return;
      let used = size;
      context.font = font(used, family, weight);
      const fits = () => context.measureText(value).width / k <= maxWidth;
      while (!fits() && used > size * 0.67) {
        used *= 0.92;
        context.font = font(used, family, weight);
      }
      if (!fits()) {
        while (value.length > 1 && !fits()) value = value.slice(0, -2) + '…';
      }
      context.fillStyle = color;
      context.textAlign = align;
      context.textBaseline = 'alphabetic';
      context.fillText(value, px(x), px(y));
    },
  };
}

// Lines of at most maxWidth (mm) each, broken between characters.
function wrap(draw, text, size, maxWidth, maxLines) {
  const lines = [];
  for (const paragraph of String(text ?? '').split(/\r?\n/)) {
    let line = '';
    for (const char of Array.from(paragraph)) {
      if (line && draw.width(line + char, size) > maxWidth) {
        lines.push(line);
        line = '';
      }
      line += char;
    }
    lines.push(line);
  }
  if (lines.length > maxLines) {
    lines.length = maxLines;
    lines[maxLines - 1] = `${lines[maxLines - 1].slice(0, -1)}…`;
  }
  return lines.filter((line, index) => line || index < lines.length - 1);
}

// Characters written downwards in the middle of a narrow column.
function verticalLabel(draw, text, x, top, height, size = 3) {
  const chars = Array.from(text);
  const step = Math.min(size * 1.25, height / (chars.length + 0.5));
  const start = top + (height - step * chars.length) / 2 + step * 0.85;
  chars.forEach((char, i) => draw.text(char, x, start + i * step, { size: Math.min(size, step * 0.9), family: SERIF, color: INK, align: 'center' }));
}

// The heights the page needs: the items and remark take the room they need
// (the page grows past its usual 140 mm for a long list).
function layoutOf(invoice, draw) {
  const rows = invoice.items.length + (invoice.moreItems ? 1 : 0);
  const itemRows = Math.max(MIN_ITEM_ROWS, rows);
  const remarkLines = wrap(draw, invoice.remark, 3, RIGHT - LEFT - SIDE_LABEL - 4, MAX_REMARK_LINES);
  const remarkHeight = Math.max(MIN_REMARK_HEIGHT, remarkLines.length * REMARK_LINE + 4);
  const frameHeight = PARTY_HEIGHT + HEAD_HEIGHT + itemRows * ITEM_HEIGHT + SUM_HEIGHT + TOTAL_HEIGHT + remarkHeight;
  return {
    itemRows,
    remarkLines,
    remarkHeight,
    frameHeight,
    height: Math.max(PAGE_MIN_HEIGHT_MM, FRAME_TOP + frameHeight + BOTTOM_MARGIN),
  };
}

function drawParty(draw, party, left, right, label) {
  const top = FRAME_TOP;
  draw.line(left + SIDE_LABEL, top, left + SIDE_LABEL, top + PARTY_HEIGHT);
  verticalLabel(draw, label, left + SIDE_LABEL / 2, top, PARTY_HEIGHT);
  const x = left + SIDE_LABEL + 2;
  const width = right - x - 2;
  draw.text('名称：', x, top + 8, { family: SERIF, color: INK });
  draw.text(party.name, x + 10, top + 8, { maxWidth: width - 10 });
  const idLabel = '统一社会信用代码/纳税人识别号：';
  draw.text(idLabel, x, top + 16, { size: 2.6, family: SERIF, color: INK });
  const labelWidth = draw.width(idLabel, 2.6, SERIF);
  draw.text(party.taxId, x + labelWidth + 1, top + 16, { maxWidth: width - labelWidth - 1 });
}

function cellX([left, right, , align]) {
  if (align === 'right') return right - 1.5;
  if (align === 'center') return (left + right) / 2;
  return left + 1.5;
}

function drawItems(draw, invoice, top, rows) {
  const headY = top + HEAD_HEIGHT - 1.8;
  for (const column of COLUMNS) {
    const [left, right, heading] = column;
    draw.text(heading, (left + right) / 2, headY, { family: SERIF, color: INK, align: 'center', maxWidth: right - left - 1 });
  }
  const cells = (item) => [item.name, item.model, item.unit, item.quantity, item.unitPrice, figure(item.amount), item.taxRate, item.tax == null ? (item.taxRate === '*' ? '*' : '') : figure(item.tax)];
  invoice.items.forEach((item, index) => {
    const y = top + HEAD_HEIGHT + (index + 1) * ITEM_HEIGHT - 1.4;
    cells(item).forEach((value, c) => {
      const column = COLUMNS[c];
      draw.text(value, cellX(column), y, { size: 2.8, align: column[3], maxWidth: column[1] - column[0] - 2 });
    });
  });
  if (invoice.moreItems) {
    const y = top + HEAD_HEIGHT + (invoice.items.length + 1) * ITEM_HEIGHT - 1.4;
    draw.text(`（另有 ${invoice.moreItems} 项未列出）`, cellX(COLUMNS[0]), y, { size: 2.8, color: NOTE });
  }
  const sumTop = top + HEAD_HEIGHT + rows * ITEM_HEIGHT;
  draw.line(LEFT, sumTop, RIGHT, sumTop, 0.15);
  const sumY = sumTop + SUM_HEIGHT - 1.8;
  draw.text('合　　计', (COLUMNS[0][0] + COLUMNS[0][1]) / 2, sumY, { family: SERIF, color: INK, align: 'center' });
  const net = figure(invoice.netAmount);
  const tax = figure(invoice.taxAmount);
  if (net) draw.text(`¥${net}`, cellX(COLUMNS[5]), sumY, { align: 'right' });
  if (tax) draw.text(`¥${tax}`, cellX(COLUMNS[7]), sumY, { align: 'right' });
  return sumTop + SUM_HEIGHT;
}

export function drawXmlInvoice(context, invoice, pixelsPerMm, layout) {
  const draw = painter(context, pixelsPerMm);
  const { width, height } = context.canvas;
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, width, height);

  // Head: the mark, the title with its double rule, number and date.
  draw.text(DRAWN_FROM_XML, LEFT + 2, 8, { size: 2.4, color: NOTE });
  const title = TITLES[invoice.invoiceType] || '电子发票';
  draw.text(title, MIDDLE, 15, { size: 6, family: SERIF, color: INK, align: 'center' });
  const titleWidth = draw.width(title, 6, SERIF);
  draw.line(MIDDLE - titleWidth / 2, 17.2, MIDDLE + titleWidth / 2, 17.2, 0.25);
  draw.line(MIDDLE - titleWidth / 2, 18, MIDDLE + titleWidth / 2, 18, 0.25);
  draw.text('发票号码：', 146, 14, { family: SERIF, color: INK });
  draw.text(invoice.invoiceNumber, 161, 14, { maxWidth: RIGHT - 161 });
  draw.text('开票日期：', 146, 20, { family: SERIF, color: INK });
  draw.text(shownDate(invoice.invoiceDate), 161, 20, { maxWidth: RIGHT - 161 });

  // The frame: parties, items with the sum, the total, the remarks.
  const bottom = FRAME_TOP + layout.frameHeight;
  draw.rect(LEFT, FRAME_TOP, RIGHT - LEFT, layout.frameHeight);
  draw.line(MIDDLE, FRAME_TOP, MIDDLE, FRAME_TOP + PARTY_HEIGHT);
  drawParty(draw, invoice.buyer, LEFT, MIDDLE, '购买方信息');
  drawParty(draw, invoice.seller, MIDDLE, RIGHT, '销售方信息');
  const itemsTop = FRAME_TOP + PARTY_HEIGHT;
  draw.line(LEFT, itemsTop, RIGHT, itemsTop);
  const totalTop = drawItems(draw, invoice, itemsTop, layout.itemRows);

  draw.line(LEFT, totalTop, RIGHT, totalTop);
  const totalY = totalTop + TOTAL_HEIGHT - 2.2;
  draw.text('价税合计（大写）', (COLUMNS[0][0] + COLUMNS[0][1]) / 2, totalY, { family: SERIF, color: INK, align: 'center' });
  draw.line(COLUMNS[0][1], totalTop, COLUMNS[0][1], totalTop + TOTAL_HEIGHT);
  const words = invoice.totalInWords || amountInCapitals(invoice.totalAmount);
  draw.text(`⊗ ${words}`, COLUMNS[0][1] + 3, totalY, { maxWidth: 136 - COLUMNS[0][1] - 4 });
  draw.text('（小写）', 148, totalY, { family: SERIF, color: INK });
  draw.text(`¥${figure(invoice.totalAmount)}`, 161, totalY, { maxWidth: RIGHT - 162 });

  const remarkTop = totalTop + TOTAL_HEIGHT;
  draw.line(LEFT, remarkTop, RIGHT, remarkTop);
  draw.line(LEFT + SIDE_LABEL, remarkTop, LEFT + SIDE_LABEL, bottom);
  verticalLabel(draw, '备注', LEFT + SIDE_LABEL / 2, remarkTop, layout.remarkHeight);
  layout.remarkLines.forEach((line, i) => draw.text(line, LEFT + SIDE_LABEL + 2, remarkTop + 4.5 + i * REMARK_LINE, { maxWidth: RIGHT - LEFT - SIDE_LABEL - 4 }));

  draw.text('开票人：', LEFT + 8, bottom + 6, { family: SERIF, color: INK });
  draw.text(invoice.drawer, LEFT + 22, bottom + 6, { maxWidth: 60 });
}

// The invoice's page drawn at `scale` on a canvas of the page's thread.
function drawnCanvas(invoice, scale) {
  const k = pixelsOf(PAGE_WIDTH_MM, scale) / PAGE_WIDTH_MM;
  // Measuring needs a context; the page's own size follows from it.
  const probe = create2dCanvas(1, 1);
  const layout = layoutOf(invoice, painter(probe.context, k));
  releaseCanvas(probe.canvas);
  const { canvas, context } = create2dCanvas(pixelsOf(PAGE_WIDTH_MM, scale), pixelsOf(layout.height, scale));
  try {
    drawXmlInvoice(context, invoice, k, layout);
  } catch (error) {
    releaseCanvas(canvas);
    throw error;
  }
  return canvas;
}

// Same contract as renderPdfPages and renderOfdPages: resolves once the page
// is drawn with { done }, which settles with { pages, scan: null,
// xmlInvoice, embeddedXml } once its PNG is written. A file that is neither
// a fully digital invoice nor a ticket's instance fails here, with the cause
// its row shows. Drawn at `scale` (what
// the preview needs); where `fullScale` is larger, the page can be drawn
// again at it (`fullSize`) for an output made from its pixels, as a PDF's.
export async function renderXmlInvoicePages(file, { scale, fullScale = scale, workers, scanCanvas, DOMParser }) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const invoice = readXmlInvoice(bytes, { name: file.name, DOMParser });
  // A ticket's own XML goes on to the ticket step as an embedded instance
  // does.
  const embeddedXml = invoice.ticket ? [{ name: file.name, bytes }] : [];
  const pageAt = (at) => collectPages([finishPage(drawnCanvas(invoice, at), false, { workers, scanRegions: null, scanCanvas })], () => {});
  const finishing = pageAt(scale);
  return {
    done: finishing.then((done) => {
      if (fullScale > scale) {
        done.pages[0].fullSize = async () => {
          const [page] = (await pageAt(fullScale)).pages;
          URL.revokeObjectURL(page.src);
          return page.blob;
        };
      }
      return { ...done, xmlInvoice: invoice, embeddedXml };
    }),
  };
}
