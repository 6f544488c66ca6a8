// The summary sheet of a reimbursement: the batch listed in the queue's
// order, the count and totals per kind, the grand total in figures and in
// capital amount words, and boxes to sign, on portrait A4 pages with a
// binding margin on the left. Long batches take several pages.
//
// The pages are laid out here, once, as marks in points from the page's
// top-left corner: texts (anchored at their baseline, left, right or
// centred, compressed sideways where wider than `maxWidth`), lines
// (optionally dashed) and rectangles. The preview draws the marks on a
// canvas, the host writes them as vector text and strokes; neither decides
// a position of its own.

import { amountInWords } from './amount-words.js';
import { qrAmountIsTotal, sheetKindOf, summaryTypeText } from './sheet-kinds.js';
import { eachInvoiceOnce, formatInvoiceAmount, isNumericInvoiceAmount, taxInclusiveAmount } from '../queue-model.js';
import { KIND_TRAIN } from '../recognition/kinds.js';

export const SUMMARY_FONT_FAMILY = '"Noto Sans CJK SC", "Noto Sans CJK", "Source Han Sans SC", sans-serif';
export const SUMMARY_PAGE = Object.freeze({ width: 595.28, height: 841.89 });

const MARGIN = Object.freeze({ left: 70, right: 34, top: 40, bottom: 44 });
const BINDING_LINE_X = 48;
const TABLE_TOP = 92;
const HEADER_HEIGHT = 18;
const ROW_HEIGHT = 15;
const TEXT_SIZE = 7.5;
const HEADER_SIZE = 8;
const CELL_PADDING = 3;
const GRID_COLOR = '#666666';
const TEXT_COLOR = '#000000';
// Longest text a cell keeps before it is cut to its width.
const MAX_TEXT = 200;

const COLUMNS = [
  { title: '序号', width: 26, align: 'center' },
  { title: '类型', width: 40, align: 'left' },
  { title: '发票号码', width: 96, align: 'left' },
  { title: '开票日期', width: 56, align: 'left' },
  { title: '销售方', width: 0, align: 'left' },
  { title: '金额', width: 58, align: 'right' },
  { title: '税额', width: 50, align: 'right' },
  { title: '价税合计', width: 60, align: 'right' },
];
const TABLE_WIDTH = SUMMARY_PAGE.width - MARGIN.left - MARGIN.right;
COLUMNS[4].width = TABLE_WIDTH - COLUMNS.reduce((sum, column) => sum + column.width, 0);

const KIND_TOTAL_ROWS = [
  { kind: 'invoice', label: '发票' },
  { kind: 'train', label: '火车票' },
  { kind: 'air', label: '机票' },
  { kind: 'unrecognised', label: '未识别' },
];
const KIND_COLUMNS = [
  { title: '类型', width: 96, align: 'left' },
  { title: '张数', width: 60, align: 'right' },
  { title: '金额', width: 0, align: 'right' },
  { title: '税额', width: 0, align: 'right' },
  { title: '价税合计', width: 0, align: 'right' },
];
{
  const rest = (TABLE_WIDTH - 96 - 60) / 3;
  for (const column of KIND_COLUMNS) if (!column.width) column.width = rest;
}

const SIGN_OFF = ['报销人', '部门', '审核', '日期'];
const SIGN_OFF_HEIGHT = 46;

// A text's width in points for the layout's own decisions (cutting a long
// name): ASCII at 0.56 em, everything else at 1 em, as the CJK font draws
// them (its Latin digits are a little narrower). Both renderers still fit
// what they draw to `maxWidth`.
export function estimateTextWidth(text, size) {
  let width = 0;
  for (const char of String(text)) width += char.codePointAt(0) < 0x80 ? 0.56 : 1;
  return width * size;
}

// A text fit to print: no control characters, no unpaired surrogates (which
// JSON cannot carry to the host), bounded in length.
export function printableText(value) {
  const text = String(value ?? '')
    .replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, ' ')
    .replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd')
    .trim();
  return Array.from(text).slice(0, MAX_TEXT).join('');
}

// The text cut (with "…") to what fits in `width` at `size`.
export function fitText(text, size, width) {
  if (estimateTextWidth(text, size) <= width) return text;
  const chars = Array.from(text);
  while (chars.length && estimateTextWidth(`${chars.join('')}…`, size) > width) chars.pop();
  return chars.length ? `${chars.join('')}…` : '';
}

function amountText(value) {
  return isNumericInvoiceAmount(value) ? formatInvoiceAmount(value) : '';
}

// The tax-inclusive total of an entry: printed on it, or its QR amount where
// that already is the total, or amount and tax added up; null when unknown.
export const entryTotal = taxInclusiveAmount;

// A ticket's passenger and trip (train or flights and their stations, from
// the ticket's data read from its file), the passenger first so that a cell
// too narrow for a long itinerary still names who travelled; the dates are
// left to the date column. A ticket read from its QR code alone has none.
export function ticketSummaryText(ticket) {
  if (!ticket || typeof ticket !== 'object') return '';
  const join = (parts) => parts.map((part) => printableText(part)).filter(Boolean).join(' ');
  const route = (from, to) => (from || to ? `${printableText(from) || '?'}→${printableText(to) || '?'}` : '');
  const legs = ticket.kind === KIND_TRAIN
    ? [join([ticket.trainNumber, route(ticket.from, ticket.to)])]
    : (Array.isArray(ticket.segments) ? ticket.segments : []).map((segment) => join([segment?.flight, route(segment?.from, segment?.to)]));
  return join([ticket.passenger, legs.filter(Boolean).join(' / ')]);
}

// The amount before tax, as the 金额 column beside 税额 and 价税合计 means
// it: a classic invoice's amount; for a fully digital invoice or a ticket,
// whose amount is the tax-inclusive total, that total less its tax; null
// where the tax of such a total is unknown (the total alone says nothing of
// the part before tax).
export function entryNet(entry) {
  if (!qrAmountIsTotal(entry)) return isNumericInvoiceAmount(entry.invoiceAmount) ? entry.invoiceAmount : null;
  const total = entryTotal(entry);
  if (total === null || !isNumericInvoiceAmount(entry.invoiceTax)) return null;
  return Math.round((total - entry.invoiceTax) * 100) / 100;
}

function sellerText(entry) {
  const kind = sheetKindOf(entry);
  if (kind === 'train' || kind === 'air') {
    const trip = ticketSummaryText(entry.ticket);
    if (trip) return trip;
  }
  if (kind === 'unrecognised') return printableText(entry.name);
  return printableText(entry.sellerName);
}

function dateText(value) {
  const text = printableText(value);
  return /^\d{8}$/.test(text) ? `${text.slice(0, 4)}-${text.slice(4, 6)}-${text.slice(6)}` : text;
}

// One row per entry of the batch, in its order, with the texts each column
// shows; an entry of `copies` (a later copy of an invoice listed before it)
// says so before its seller.
export function summaryRows(files, copies = new Set()) {
  return (Array.isArray(files) ? files : []).filter(Boolean).map((entry, index) => ({
    cells: [
      String(index + 1),
      summaryTypeText(entry),
      printableText(entry.invoiceNumber),
      dateText(entry.invoiceDate),
      copies.has(entry) ? `【重复，未计入】${sellerText(entry)}` : sellerText(entry),
      amountText(entryNet(entry)),
      amountText(entry.invoiceTax),
      amountText(entryTotal(entry)),
    ],
  }));
}

// Count and sums per kind, in the order of KIND_TOTAL_ROWS, the kinds of the
// batch only; and the whole batch's.
export function summaryTotals(files) {
  // Added up in whole fen, so a long batch does not drift off its last fen.
  const fen = (value) => Math.round(value * 100);
  const byKind = new Map();
  // missingParts: rows whose amount before tax or tax is unknown (a ticket
  // read from its QR code alone); their kind's sums of those columns would
  // not add up to its total, so they are left out (see totalsBlock).
  const all = { count: 0, amount: 0, tax: 0, total: 0, missingTotals: 0, missingParts: 0 };
  for (const entry of Array.isArray(files) ? files : []) {
    if (!entry) continue;
    const kind = sheetKindOf(entry);
    if (!byKind.has(kind)) byKind.set(kind, { count: 0, amount: 0, tax: 0, total: 0, missingParts: 0 });
    const sums = byKind.get(kind);
    const total = entryTotal(entry);
    const net = entryNet(entry);
    const hasTax = isNumericInvoiceAmount(entry.invoiceTax);
    for (const target of [sums, all]) {
      target.count += 1;
      if (net !== null) target.amount += fen(net);
      if (hasTax) target.tax += fen(entry.invoiceTax);
      if (total !== null) target.total += fen(total);
      if (net === null || !hasTax) target.missingParts += 1;
    }
    if (total === null) all.missingTotals += 1;
  }
  const yuan = (value) => value / 100;
  const round = (sums) => ({ ...sums, amount: yuan(sums.amount), tax: yuan(sums.tax), total: yuan(sums.total) });
  const kinds = KIND_TOTAL_ROWS.filter(({ kind }) => byKind.has(kind)).map(({ kind, label }) => ({ kind, label, ...round(byKind.get(kind)) }));
  return { kinds, all: round(all) };
}

function text(x, y, value, { size = TEXT_SIZE, align = 'left', bold = false, maxWidth } = {}) {
  const mark = { type: 'text', x, y, text: value, size, align, bold, color: TEXT_COLOR };
  if (maxWidth !== undefined) mark.maxWidth = maxWidth;
  return mark;
}

function line(x1, y1, x2, y2, width = 0.5, dash) {
  const mark = { type: 'line', x1, y1, x2, y2, width, color: GRID_COLOR };
  if (dash) mark.dash = dash;
  return mark;
}

// A row of cells: each text inside its column, cut to fit.
function cellTexts(columns, left, top, height, values, size, bold) {
  const marks = [];
  const baseline = top + height / 2 + size * 0.36;
  let x = left;
  columns.forEach((column, i) => {
    const room = column.width - 2 * CELL_PADDING;
    const value = fitText(printableText(values[i]), size, room);
    if (value) {
      const anchor = column.align === 'right' ? x + column.width - CELL_PADDING
        : column.align === 'center' ? x + column.width / 2 : x + CELL_PADDING;
      marks.push(text(anchor, baseline, value, { size, align: column.align, bold, maxWidth: room }));
    }
    x += column.width;
  });
  return marks;
}

// The ruled grid of a table: its frame, a line under each row, and the
// column lines.
function tableGrid(columns, left, top, heights) {
  const marks = [];
  const width = columns.reduce((sum, column) => sum + column.width, 0);
  const bottom = top + heights.reduce((sum, h) => sum + h, 0);
  marks.push({ type: 'rect', x: left, y: top, width, height: bottom - top, lineWidth: 0.8, color: GRID_COLOR });
  let y = top;
  for (const h of heights.slice(0, -1)) {
    y += h;
    marks.push(line(left, y, left + width, y, 0.4));
  }
  let x = left;
  for (const column of columns.slice(0, -1)) {
    x += column.width;
    marks.push(line(x, top, x, bottom, 0.4));
  }
  return marks;
}

// "共 16 张", and the copies printed on purpose beside it.
function countLabel(counted, copies) {
  return copies ? `共 ${counted} 张，另含重复 ${copies} 张（未计入合计）` : `共 ${counted} 张`;
}

function pageFrame(number, count, dateLabel, countText) {
  const { width, height } = SUMMARY_PAGE;
  const centre = MARGIN.left + TABLE_WIDTH / 2;
  const marks = [
    // The binding margin: a dashed line to fold or punch along, and its name.
    line(BINDING_LINE_X, MARGIN.top, BINDING_LINE_X, height - MARGIN.bottom, 0.5, [3, 3]),
    ...['装', '订', '线'].map((char, i) => text(BINDING_LINE_X - 12, height / 2 - 16 + i * 16, char, { size: 8, align: 'center' })),
    text(centre, MARGIN.top + 18, '发票报销汇总表', { size: 16, align: 'center', bold: true }),
    text(MARGIN.left, TABLE_TOP - 8, `制表日期：${dateLabel}    ${countText}`, { size: 8.5 }),
    text(width - MARGIN.right, TABLE_TOP - 8, `第 ${number} / ${count} 页`, { size: 8.5, align: 'right' }),
  ];
  return marks;
}

function totalsBlock(totals, top) {
  const marks = [];
  const left = MARGIN.left;
  let y = top;
  // 金额 and 税额 of a kind with rows of unknown tax stay blank: a partial
  // sum beside a whole 价税合计 would read as figures that do not add up.
  const parts = (sums) => (sums.missingParts ? ['', ''] : [amountText(sums.amount), amountText(sums.tax)]);
  const kindRows = [...totals.kinds.map((k) => [k.label, `${k.count}`, ...parts(k), amountText(k.total)]),
    ['合计', `${totals.all.count}`, ...parts(totals.all), amountText(totals.all.total)]];
  const heights = [HEADER_HEIGHT, ...kindRows.map(() => ROW_HEIGHT)];
  marks.push(...tableGrid(KIND_COLUMNS, left, y, heights));
  marks.push(...cellTexts(KIND_COLUMNS, left, y, HEADER_HEIGHT, KIND_COLUMNS.map((c) => c.title), HEADER_SIZE, true));
  y += HEADER_HEIGHT;
  kindRows.forEach((values, i) => {
    marks.push(...cellTexts(KIND_COLUMNS, left, y, ROW_HEIGHT, values, TEXT_SIZE, i === kindRows.length - 1));
    y += ROW_HEIGHT;
  });
  y += 20;
  // The totals are always numbers: no words means more than 千亿 can write,
  // said as such rather than left blank for a reader to take as nothing.
  const words = amountInWords(totals.all.total);
  marks.push(text(left, y, `价税合计（大写）：${words ? `人民币${words}` : '金额超出千亿，无法大写'}`, { size: 10, bold: true, maxWidth: TABLE_WIDTH }));
  y += 16;
  marks.push(text(left, y, `（小写）：¥${amountText(totals.all.total) || '0.00'}`, { size: 10, bold: true }));
  if (totals.all.missingTotals) {
    y += 14;
    marks.push(text(left, y, `另有 ${totals.all.missingTotals} 张未读到价税合计，未计入合计`, { size: 7.5 }));
  }
  if (totals.all.missingParts) {
    y += 14;
    marks.push(text(left, y, `${totals.all.missingParts} 张未读到税额，其所在类别的金额、税额不合计`, { size: 7.5 }));
  }
  y += 16;
  const boxWidth = TABLE_WIDTH / SIGN_OFF.length;
  SIGN_OFF.forEach((label, i) => {
    const x = left + i * boxWidth;
    marks.push({ type: 'rect', x, y, width: boxWidth, height: SIGN_OFF_HEIGHT, lineWidth: 0.8, color: GRID_COLOR });
    marks.push(text(x + 5, y + 13, `${label}：`, { size: 9 }));
  });
  y += SIGN_OFF_HEIGHT;
  return { marks, bottom: y };
}

// The height the totals take below the last row: measured by laying them out.
function totalsHeight(totals) {
  return totalsBlock(totals, 0).bottom + 14;
}

function localDate(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// The summary's pages, each { width, height, marks }; none for an empty
// batch. Rows fill a page to its foot; the totals and sign-off boxes follow
// the last row, on a page of their own where they no longer fit.
export function summaryPages(files, { date = new Date() } = {}) {
  const entries = (Array.isArray(files) ? files : []).filter(Boolean);
  if (!entries.length) return [];
  // Each invoice counts once; copies the user printed on purpose (a
  // selection, the 重复 tab) are listed, marked, and in no total.
  const { counted, leftOut } = eachInvoiceOnce(entries);
  const copies = new Set(leftOut);
  const rows = summaryRows(entries, copies);
  const totals = summaryTotals(counted);
  const countText = countLabel(counted.length, leftOut.length);
  const foot = SUMMARY_PAGE.height - MARGIN.bottom;
  const firstRow = TABLE_TOP + HEADER_HEIGHT;
  const perPage = Math.floor((foot - firstRow) / ROW_HEIGHT);
  const chunks = [];
  for (let i = 0; i < rows.length; i += perPage) chunks.push(rows.slice(i, i + perPage));
  const lastRows = chunks[chunks.length - 1].length;
  const totalsOwnPage = firstRow + lastRows * ROW_HEIGHT + totalsHeight(totals) > foot;
  const count = chunks.length + (totalsOwnPage ? 1 : 0);
  const dateLabel = localDate(date);
  const pages = chunks.map((chunk, index) => {
    const marks = pageFrame(index + 1, count, dateLabel, countText);
    const heights = [HEADER_HEIGHT, ...chunk.map(() => ROW_HEIGHT)];
    marks.push(...tableGrid(COLUMNS, MARGIN.left, TABLE_TOP, heights));
    marks.push(...cellTexts(COLUMNS, MARGIN.left, TABLE_TOP, HEADER_HEIGHT, COLUMNS.map((c) => c.title), HEADER_SIZE, true));
    chunk.forEach((row, i) => marks.push(...cellTexts(COLUMNS, MARGIN.left, firstRow + i * ROW_HEIGHT, ROW_HEIGHT, row.cells, TEXT_SIZE, false)));
    return { ...SUMMARY_PAGE, marks };
  });
  if (totalsOwnPage) {
    pages.push({ ...SUMMARY_PAGE, marks: [...pageFrame(count, count, dateLabel, countText), ...totalsBlock(totals, TABLE_TOP).marks] });
  } else {
    pages[pages.length - 1].marks.push(...totalsBlock(totals, firstRow + lastRows * ROW_HEIGHT + 14).marks);
  }
  return pages;
}

// Draws a summary page on a 2-D context `scale` pixels per point: white
// ground, then its marks.
export function drawSummaryPage(g, page, scale) {
  g.save();
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, Math.round(page.width * scale), Math.round(page.height * scale));
  g.textBaseline = 'alphabetic';
  g.lineCap = 'butt';
  for (const mark of page.marks) {
    if (mark.type === 'text') {
      g.fillStyle = mark.color || TEXT_COLOR;
      g.font = `${mark.bold ? '700' : '400'} ${mark.size * scale}px ${SUMMARY_FONT_FAMILY}`;
      g.textAlign = mark.align === 'right' || mark.align === 'center' ? mark.align : 'left';
      if (mark.maxWidth !== undefined) g.fillText(mark.text, mark.x * scale, mark.y * scale, mark.maxWidth * scale);
      else g.fillText(mark.text, mark.x * scale, mark.y * scale);
    } else if (mark.type === 'line') {
      g.strokeStyle = mark.color || GRID_COLOR;
      g.lineWidth = mark.width * scale;
      g.setLineDash(Array.isArray(mark.dash) ? mark.dash.map((v) => v * scale) : []);
      g.beginPath();
      g.moveTo(mark.x1 * scale, mark.y1 * scale);
      g.lineTo(mark.x2 * scale, mark.y2 * scale);
      g.stroke();
    } else if (mark.type === 'rect') {
      g.strokeStyle = mark.color || GRID_COLOR;
      g.lineWidth = mark.lineWidth * scale;
      g.setLineDash([]);
      g.strokeRect(mark.x * scale, mark.y * scale, mark.width * scale, mark.height * scale);
    }
  }
  g.restore();
}
