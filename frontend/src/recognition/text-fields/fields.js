// The invoice fields printed on the first page, found by their labels and
// where the labels stand, never by fixed coordinates: the classic layout
// (types 10/04/01/14: buyer block at the top, seller block at the bottom) and
// the fully digital one (types 31/32: buyer and seller side by side at the
// top) are read by the same rules.
import {
  TEXT_LIMITS, compactOf, findLabels, readLines, tokensAfter, valueAfter,
} from './lines.js';
import { readFieldsByPlace } from './by-place.js';
import { normalizePrintedDate } from './printed-date.js';

const NAME_LABEL = /名称:/g;
const TAX_ID_LABEL = /(?:统一社会信用代码\/?)?纳税人识别号:|统一社会信用代码:/g;
// OCR misreads a character of a label now and then ("发票与码", "开票日戎",
// "(小宇)"): the labels below allow one, where no other label could match.
const NUMBER_LABEL = /发票[^代]码:?/g;
const CODE_LABEL = /发票代码:?/g;
const DATE_LABEL = /开票日[^,，。:]:?/g;
const CHECK_CODE_LABEL = /校验码:?/g;
// "价税合计(小写)" on digital invoices, a lone "(小写)" on classic ones.
const TOTAL_LABEL = /\(小[^)]\)?/g;
// The totals row; 价税合计 is another row.
const SUM_LABEL = /(?<!税)合计/g;
// A run that begins another label ends the value before it.
const NEXT_LABEL = /^(?:名称|纳税人识别号|统一社会信用代码|地址|电话|开户行|发票号码|发票代码|开票日期|校验码|[购销](?:买方|售方)?(?:信息)?$)/;
// An amount at the start of a printed token: yuan with at most two places
// (jiao and fen), not followed by more figures ("1,234.00160.42" is two
// amounts printed together, and neither is read from it); or "***".
// OCR reads ¥ as Y now and then.
const AMOUNT = /^(?:-?[¥Y]?-?[0-9][0-9,]*(?:\.[0-9]{1,2})?(?![0-9.,])|\*{2,})/;
// A sign or currency printed apart from its figures.
const AMOUNT_PREFIX = /^[-¥]+$/;

// Both parties are marked by their side labels: the characters 购/买 and
// 销/售 standing left of their blocks (written downwards, or as one run).
function partyMarkers(lines) {
  const markers = [];
  for (const line of lines) {
    for (const run of line.runs) {
      const text = run.compact;
      if (text.includes('章')) continue; // the seal line "销售方:(章)" under the table
      if (/^(?:购|买)(?:买方|方)?(?:信息)?$/.test(text) || /^购买方/.test(text)) markers.push({ party: 'buyer', x: run.x, y: run.y });
      else if (/^(?:销|售)(?:售方|方)?(?:信息)?$/.test(text) || /^销售方/.test(text)) markers.push({ party: 'seller', x: run.x, y: run.y });
    }
  }
  return markers;
}

// The party a label belongs to: of the markers left of it and level with its
// block, the nearest to its left (the seller's marker stands between the
// buyer's and the seller's labels on digital invoices); failing that, the
// nearest marker up or down.
function partyOf(label, markers) {
  const left = markers.filter((marker) => marker.x <= label.x + 1);
  if (!left.length) return null;
  const level = left.filter((marker) => Math.abs(marker.y - label.y) <= label.line.size * 5);
  if (level.length) return level.reduce((a, b) => (b.x > a.x ? b : a)).party;
  return left.reduce((a, b) => (Math.abs(b.y - label.y) < Math.abs(a.y - label.y) ? b : a)).party;
}

// Without side labels (drawn as graphics, or turned): the buyer comes first,
// left of the seller on one line (digital) or above it (classic).
function partiesByPlace(labels) {
  const byPlace = new Map();
  if (labels.length < 2) return byPlace;
  const [a, b] = labels.slice().sort((p, q) => p.y - q.y || p.x - q.x);
  const sameLine = Math.abs(a.y - b.y) <= a.line.size * 0.4;
  const [buyer, seller] = sameLine && b.x < a.x ? [b, a] : [a, b];
  byPlace.set(buyer, 'buyer');
  byPlace.set(seller, 'seller');
  return byPlace;
}

// Classic invoices draw a column to the right of each party block (密码区 by
// the buyer, 备注 by the seller), labelled with single characters; a value
// never reaches past that column's label. The column labels are found once
// per page.
function columnLabels(lines) {
  const found = [];
  for (const line of lines) {
    for (const run of line.runs) if (/^[密码区备注]$/.test(run.compact)) found.push({ x: run.x, y: line.y });
  }
  return found;
}

function columnBound(label, columns) {
  let bound = Infinity;
  for (const column of columns) {
    if (Math.abs(column.y - label.y) > label.line.size * 5) continue;
    if (column.x > label.endX) bound = Math.min(bound, column.x - 1);
  }
  return bound;
}

function firstMatch(text, pattern) {
  const match = pattern.exec(text);
  return match ? match[0] : '';
}

// The value after a label, without the stop OCR may read the label's colon
// as (";", "."), or a colon the label pattern left to the value.
function valueAfterLabel(label) {
  return compactOf(valueAfter(label, { stop: NEXT_LABEL })).replace(/^[:;；.,，]+/, '');
}

// { digits, y } of the first label with figures after it.
function digitsAfter(lines, pattern) {
  for (const label of findLabels(lines, pattern)) {
    const value = valueAfterLabel(label);
    const digits = firstMatch(value, /^[0-9]+/);
    if (digits) return { digits, y: label.y };
  }
  return { digits: '', y: -Infinity };
}

function readDate(lines) {
  for (const label of findLabels(lines, DATE_LABEL)) {
    const value = valueAfterLabel(label);
    const printed = firstMatch(value, /^[0-9]{4}(?:年[0-9]{1,2}月[0-9]{1,2}日|[-/.][0-9]{1,2}[-/.][0-9]{1,2})/);
    const date = printed && normalizePrintedDate(printed);
    if (date) return { printed, date };
  }
  return { printed: '', date: '' };
}

function readCheckCode(lines) {
  for (const label of findLabels(lines, CHECK_CODE_LABEL)) {
    const value = compactOf(valueAfter(label, { stop: NEXT_LABEL }));
    const code = firstMatch(value, /^[0-9A-Za-z]+/);
    if (code) return code;
  }
  return '';
}

// An amount as printed ("¥1,234.50", "-¥3.00", "***") into its text without
// the currency sign and its value; "***" (tax exempt) has no value.
export function parsePrintedAmount(token) {
  const text = String(token ?? '').replace(/^(-?)Y/, '$1').replace(/¥/g, '');
  if (!/^-?-?[0-9][0-9,]*(?:\.[0-9]+)?$/.test(text)) return { text: token ? String(token) : '', value: null };
  const clean = text.replace(/^--/, '-');
  const value = Number(clean.replace(/,/g, ''));
  return { text: clean, value: Number.isFinite(value) ? value : null };
}

// The amounts printed after a label, token by token as the runs print them;
// a token that is no amount is passed over.
function amountsAfter(label) {
  const amounts = [];
  let prefix = '';
  for (const token of tokensAfter(label)) {
    if (AMOUNT_PREFIX.test(token)) {
      prefix += token;
      continue;
    }
    const match = AMOUNT.exec(prefix + token);
    prefix = '';
    if (match) amounts.push(match[0]);
  }
  return amounts;
}

function readTotal(lines) {
  for (const label of findLabels(lines, TOTAL_LABEL)) {
    const [token] = amountsAfter(label);
    const amount = parsePrintedAmount(token);
    if (amount.value !== null) return amount;
  }
  return { text: '', value: null };
}

// The totals row: the pre-tax sum first, the tax after it.
function readSums(lines) {
  for (const label of findLabels(lines, SUM_LABEL)) {
    const tokens = amountsAfter(label);
    if (!tokens.length) continue;
    const net = parsePrintedAmount(tokens[0]);
    const tax = tokens.length > 1 ? parsePrintedAmount(tokens[tokens.length - 1]) : { text: '', value: null };
    return { net, tax };
  }
  return { net: { text: '', value: null }, tax: { text: '', value: null } };
}

function readParties(lines) {
  const markers = partyMarkers(lines);
  const columns = columnLabels(lines);
  const parties = {
    buyer: { name: '', taxId: '' },
    seller: { name: '', taxId: '' },
  };
  const take = (pattern, read) => {
    const labels = findLabels(lines, pattern);
    const fallback = markers.length ? null : partiesByPlace(labels);
    for (const label of labels) {
      if (parties.buyer[read.field] && parties.seller[read.field]) break;
      const party = fallback ? fallback.get(label) : partyOf(label, markers);
      if (!party || parties[party][read.field]) continue;
      const value = valueAfter(label, { rightBound: columnBound(label, columns), stop: NEXT_LABEL });
      parties[party][read.field] = read.clean(value);
    }
  };
  take(NAME_LABEL, { field: 'name', clean: (value) => value.trim() });
  take(TAX_ID_LABEL, { field: 'taxId', clean: (value) => firstMatch(compactOf(value), /^[0-9A-Za-z]+/) });
  return { parties, markers };
}

// The title: the largest print on the upper half of the page that names an
// invoice ("天津增值税电子普通发票", "电子发票(增值税专用发票)").
function readTitle(lines, pageHeight) {
  let best = null;
  for (const line of lines) {
    if (pageHeight && line.y > pageHeight / 2) continue;
    if (!line.text.includes('发票')) continue;
    const size = line.runs.reduce((largest, run) => Math.max(largest, run.size), 0);
    if (!best || size > best.size) best = { size, line };
  }
  if (!best) return '';
  // The largest runs only: the title line also carries small print beside it.
  return Array.from(best.line.runs.filter((run) => run.size >= best.size * 0.8).map((run) => run.compact).join('')).slice(0, TEXT_LIMITS.valueChars).join('');
}

// The type code the QR code would carry, from the title.
export function invoiceTypeOfTitle(title) {
  if (/铁路电子客票/.test(title)) return '51';
  if (/航空运输电子客票行程单/.test(title)) return '61';
  if (/电子发票\(/.test(title)) return /专用发票/.test(title) ? '31' : '32';
  if (/电子专用发票/.test(title)) return '20';
  if (/通行费/.test(title) && /电子普通发票/.test(title)) return '14';
  if (/电子普通发票/.test(title)) return '10';
  if (/专用发票/.test(title)) return '01';
  if (/普通发票/.test(title)) return '04';
  return '';
}

// Kinds whose numbers have 8 figures: OCR of a digital invoice's title can
// read like one of theirs.
const CLASSIC_TYPES = new Set(['01', '04', '08', '10', '14', '20']);

const EMPTY_AMOUNT = { text: '', value: null };

// pageText: { items, width, height, transform? } (pdf.js text content of the
// first page and its viewport at scale 1). Every field is '' (texts) or null
// (amounts) when the page does not print it.
export function readInvoiceTextFields(pageText) {
  const lines = readLines(pageText);
  const title = readTitle(lines, Number(pageText?.height) || 0);
  const { parties, markers } = readParties(lines);
  let { net, tax } = lines.length ? readSums(lines) : { net: EMPTY_AMOUNT, tax: EMPTY_AMOUNT };
  let total = readTotal(lines);
  let date = readDate(lines);
  let invoiceCode = digitsAfter(lines, CODE_LABEL).digits;
  const numbered = digitsAfter(lines, NUMBER_LABEL);
  let invoiceNumber = numbered.digits;
  let invoiceType = invoiceTypeOfTitle(title);
  if (pageText?.ocr) {
    const placed = readFieldsByPlace(lines, { width: Number(pageText.width) || 0, height: Number(pageText.height) || 0, numberY: numbered.y });
    if (!date.date && placed.date) date = placed.date;
    if (!invoiceNumber) invoiceNumber = placed.invoiceNumber;
    if (!invoiceCode && invoiceNumber === placed.invoiceNumber) invoiceCode = placed.invoiceCode;
    // Three amounts that add up outweigh what garbled labels gave.
    if (placed.sums) ({ net, tax, total } = placed.sums);
    // The 12-figure codes of electronic ordinary invoices end in 11, those of
    // toll invoices in 12; the QR codes of both carry the type 10. (A title
    // read without its 电子 reads as a paper invoice's.)
    if ((!invoiceType || invoiceType === '04') && /^[0-9]{10}1[12]$/.test(invoiceCode)) invoiceType = '10';
    if (invoiceNumber.length === 20 && (!invoiceType || CLASSIC_TYPES.has(invoiceType))) invoiceType = lines.some((line) => line.text.includes('专用发票')) ? '31' : '32';
  }
  const seller = markers.find((marker) => marker.party === 'seller');
  const buyer = markers.find((marker) => marker.party === 'buyer');
  // Digital invoices put the seller beside the buyer; classic ones below.
  const layout = seller && buyer && Math.abs(seller.y - buyer.y) < 20 && seller.x > buyer.x ? 'digital' : 'classic';
  return {
    layout,
    title,
    invoiceType,
    invoiceCode,
    invoiceNumber,
    invoiceDate: date.date,
    invoiceDatePrinted: date.printed,
    invoiceCheckCode: readCheckCode(lines),
    totalAmount: total.value,
    totalText: total.text,
    netAmount: net.value,
    netText: net.text,
    taxAmount: tax.value,
    taxText: tax.text,
    sellerName: parties.seller.name,
    sellerTaxId: parties.seller.taxId,
    buyerName: parties.buyer.name,
    buyerTaxId: parties.buyer.taxId,
  };
}
