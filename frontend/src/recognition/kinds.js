// Invoice kinds by the type code of the QR code (its second field): the name
// the spreadsheet writes, the short label of the queue's type column, whether
// the kind is a special (deductible) invoice, whether its QR amount is the
// tax-inclusive total, and which of the queue's groups it belongs to.

export const KIND_INVOICE = 'invoice';
export const KIND_TRAIN = 'train';
export const KIND_AIR = 'air';
export const KIND_UNRECOGNISED = 'unrecognised';

export const TRAIN_TICKET_TYPE = '51';
export const AIR_TICKET_TYPE = '61';

const LABEL_SPECIAL = '专票';
const LABEL_NORMAL = '普票';

// `amountIsTotal`: fully digital invoices and tickets put the tax-inclusive
// total into the QR code; the classic ones the amount before tax. The classic
// codes are the tax authority's list of invoice kinds (01 to 15); the
// electronic special invoice issued since 2020 writes 20 in its QR code
// (08 is what other systems call it), both deductible.
const TYPES = new Map([
  ['01', { name: '增值税专用发票', label: LABEL_SPECIAL }],
  ['02', { name: '货物运输业增值税专用发票', label: LABEL_SPECIAL }],
  ['04', { name: '增值税普通发票', label: LABEL_NORMAL }],
  ['08', { name: '增值税电子专用发票', label: LABEL_SPECIAL }],
  ['10', { name: '增值税电子普通发票', label: LABEL_NORMAL }],
  ['11', { name: '增值税普通发票(卷式)', label: LABEL_NORMAL }],
  ['14', { name: '增值税电子普通发票(通行费)', label: LABEL_NORMAL }],
  ['15', { name: '二手车销售统一发票', label: LABEL_NORMAL }],
  ['20', { name: '增值税电子专用发票', label: LABEL_SPECIAL }],
  ['31', { name: '电子发票(增值税专用发票)', label: LABEL_SPECIAL, amountIsTotal: true }],
  ['32', { name: '电子发票(普通发票)', label: LABEL_NORMAL, amountIsTotal: true }],
  ['41', { name: '通行费电子普通发票(卷式)', label: LABEL_NORMAL }],
  [TRAIN_TICKET_TYPE, { name: '电子发票(铁路电子客票)', label: '火车票', kind: KIND_TRAIN, amountIsTotal: true }],
  [AIR_TICKET_TYPE, { name: '电子发票(航空运输电子客票行程单)', label: '机票', kind: KIND_AIR, amountIsTotal: true }],
]);

// 03 (a motor-vehicle sales invoice) has no name of its own in the
// spreadsheet but counts as special.
const SPECIAL_TYPES = new Set(['01', '02', '03', '08', '20', '31']);

export function typeCodeOf(entry) {
  return String(entry?.invoiceType ?? '').trim();
}

export function isSpecialType(code) {
  return SPECIAL_TYPES.has(String(code ?? '').trim());
}

export function isSpecialInvoice(entry) {
  return isSpecialType(typeCodeOf(entry));
}

export function qrAmountIsTotal(code) {
  return TYPES.get(String(code ?? '').trim())?.amountIsTotal === true;
}

export function isTicketType(code) {
  const text = String(code ?? '').trim();
  return text === TRAIN_TICKET_TYPE || text === AIR_TICKET_TYPE;
}

// The spreadsheet's 发票类型: a code of the table gives its name, any other
// code is written as it is, no code gives the empty text.
export function spreadsheetTypeName(code) {
  const text = code == null ? '' : String(code);
  if (!text) return '';
  return TYPES.get(text)?.name ?? text;
}

// The queue's type cell: "--" when no type code was read; a code outside the
// table reads 专票 or 普票 by the special set.
export function kindLabel(entry) {
  const code = typeCodeOf(entry);
  if (!code) return '--';
  return TYPES.get(code)?.label ?? (isSpecialType(code) ? LABEL_SPECIAL : LABEL_NORMAL);
}

// Which group an entry belongs to: a ticket by its type code; any other
// entry that was recognised (or carries a type code) is an invoice; the rest
// (unreadable, or not yet read) are unrecognised.
export function kindOf(entry) {
  const code = typeCodeOf(entry);
  const kind = TYPES.get(code)?.kind;
  if (kind) return kind;
  if (code || entry?.recognitionStatus === 'ready') return KIND_INVOICE;
  return KIND_UNRECOGNISED;
}

export function isTicket(entry) {
  const kind = kindOf(entry);
  return kind === KIND_TRAIN || kind === KIND_AIR;
}

// Order of the kinds in the sort "先类型再日期": ordinary invoices before
// special ones (as before tickets were told apart), then train and air
// tickets.
const KIND_RANKS = { normal: 0, special: 1, [KIND_TRAIN]: 2, [KIND_AIR]: 3 };

export function kindRank(entry) {
  const kind = kindOf(entry);
  if (kind === KIND_TRAIN || kind === KIND_AIR) return KIND_RANKS[kind];
  return isSpecialInvoice(entry) ? KIND_RANKS.special : KIND_RANKS.normal;
}

// The queue's kind filter: its values in the order of its controls, with
// their labels.
export const KIND_FILTERS = Object.freeze([
  Object.freeze({ value: 'all', label: '全部类型' }),
  Object.freeze({ value: KIND_INVOICE, label: '发票' }),
  Object.freeze({ value: KIND_TRAIN, label: '火车票' }),
  Object.freeze({ value: KIND_AIR, label: '机票' }),
]);

export function matchesKindFilter(entry, filter) {
  if (!filter || filter === 'all') return true;
  return kindOf(entry) === filter;
}
