// Fully digital invoices (数电发票) as the tax platform's XML: the whole
// invoice as data, read into the fields the QR code of the same invoice
// gives (so its PDF, its OFD and its XML make one row's figures) and into
// what its page prints (parties, items, totals, remarks), from which a page
// is drawn when no PDF or OFD comes with it.
//
// The structure: EInvoice / Header (EIid, InherentLabel / GeneralOrSpecialVAT
// / LabelCode), EInvoiceData (SellerInformation, BuyerInformation,
// BasicInformation with the totals, one IssuItemInformation per item,
// AdditionalInformation), TaxSupervisionInfo (InvoiceNumber, IssueTime).
// Names are matched without regard to case or namespace prefix: files seen in
// the wild differ in both.
import { INVOICE_NUMBER_LABEL, normalizeInvoiceDate, parseInvoiceAmount, requireField } from './qr.js';
import { decodeXmlText } from '../ofd/package.js';
import { elementsOf, hasDeclarations, parseXml, textOf } from '../ofd/xml.js';
import { readTicketRoot, TicketDataError, tripDetails, typeOfTicket } from './tickets.js';
import { KIND_TRAIN } from './kinds.js';
import { asciiText, writtenAmount } from './written-figures.js';
import { EMBEDDED_XML_MAX_BYTES } from '../import/pdf-pages.js';

// An invoice's XML is a few kilobytes; a long list of items stays well below.
export const XML_MAX_BYTES = 4 * 1024 * 1024;
// Items read (and drawn) at most; the totals still come from the invoice's own.
export const XML_MAX_ITEMS = 500;

export const TYPE_SPECIAL = '31';
export const TYPE_NORMAL = '32';

const ROOT_NAME = 'einvoice';

export class XmlInvoiceError extends Error {}

const lower = (name) => String(name ?? '').toLowerCase();

function childOf(element, name) {
  const wanted = lower(name);
  return elementsOf(element).find((child) => lower(child.localName) === wanted) || null;
}

// The element at a path of names below `element` ("Header/EIid"), or null.
function at(element, path) {
  let node = element;
  for (const name of path.split('/')) {
    node = node && childOf(node, name);
    if (!node) return null;
  }
  return node;
}

// The first element of that name anywhere below `element` (depth first), with
// a bound on the depth walked: a file that nests without end is not waited on.
const MAX_DEPTH = 32;
function findBelow(element, name, depth = 0) {
  if (!element || depth > MAX_DEPTH) return null;
  const wanted = lower(name);
  for (const child of elementsOf(element)) {
    if (lower(child.localName) === wanted) return child;
    const found = findBelow(child, name, depth + 1);
    if (found) return found;
  }
  return null;
}

// Every element of that name below `element`, in document order, without
// looking inside one found (the bound on depth as above).
function allBelow(element, name, found = [], depth = 0) {
  if (!element || depth > MAX_DEPTH) return found;
  const wanted = lower(name);
  for (const child of elementsOf(element)) {
    if (lower(child.localName) === wanted) found.push(child);
    else allBelow(child, name, found, depth + 1);
  }
  return found;
}

// The element at a path of blocks ("TaxSupervisionInfo/InvoiceNumber"), each
// name found at any depth within the one before: producers wrap and move
// blocks, but a field stays inside its block.
function within(element, path) {
  let node = element;
  for (const name of path.split('/')) {
    node = findBelow(node, name);
    if (!node) return null;
  }
  return node;
}

// The text of the first of `paths` that has one: at the path as published,
// then each name found within its block, then the field's name anywhere.
function textAt(root, ...paths) {
  for (const find of [at, within, (element, path) => findBelow(element, path.split('/').pop())]) {
    for (const path of paths) {
      const text = textOf(find(root, path));
      if (text) return text;
    }
  }
  return '';
}

// The text of a file's bytes: the declared encoding, or UTF-8. Refused before
// any parser sees it: anything larger than an invoice can be, and any
// document type declaration (entities are the way a hostile file makes a
// parser expand or fetch; an invoice has none).
export function xmlInvoiceText(bytes) {
  if (bytes.length > XML_MAX_BYTES) {
    throw new XmlInvoiceError(`XML文件过大: ${bytes.length} 字节（上限 ${XML_MAX_BYTES / 1024 / 1024} MiB）`);
  }
  const text = decodeXmlText(bytes);
  if (hasDeclarations(text)) throw new XmlInvoiceError('XML文件含文档类型声明，不予读取');
  return text;
}

// "0.13", "0.130000", "13" and "13%" as "13%" (a rate is below one as a
// fraction, so a figure of one or more is already in percent); "*", "免税",
// "不征税" as written.
export function taxRateText(text) {
  const value = asciiText(text);
  if (/^-?\d+(?:\.\d+)?%$/.test(value)) return value;
  if (/^-?\d*\.?\d+$/.test(value)) {
    const number = Number(value);
    const percent = Math.abs(number) >= 1 ? number : number * 100;
    return `${Number(percent.toFixed(4))}%`;
  }
  return value;
}

// The kind code the QR code of the invoice carries: 01 in the label (增值税
// 专用发票) is a fully digital special invoice, 02 (普通发票) an ordinary one.
function invoiceTypeOf(root) {
  const label = at(root, 'Header/InherentLabel/GeneralOrSpecialVAT') || findBelow(root, 'GeneralOrSpecialVAT');
  if (!label) return '';
  let code = asciiText(textOf(findBelow(label, 'LabelCode')) || (elementsOf(label).length ? '' : textOf(label)));
  if (/^\d$/.test(code)) code = `0${code}`;
  if (code === '01') return TYPE_SPECIAL;
  if (code === '02') return TYPE_NORMAL;
  const name = textOf(findBelow(label, 'LabelName'));
  if (name.includes('专用')) return TYPE_SPECIAL;
  if (name.includes('普通')) return TYPE_NORMAL;
  return '';
}

// "2024-12-05 10:30:00", "2024-12-05T10:30:00", "2024年12月05日",
// "20241205" and "20241205103000" as the QR code's eight digits; anything
// else as written.
function dateDigits(text) {
  const value = asciiText(text);
  const compact = /^(\d{4})(\d{2})(\d{2})(?:\d{6}(?:\d{3})?)?$/.exec(value);
  const match = compact || /^(\d{4})[-/.年]?(\d{1,2})[-/.月]?(\d{1,2})日?(?:[\sT]|$)/.exec(value);
  if (!match) return value;
  return `${match[1]}${match[2].padStart(2, '0')}${match[3].padStart(2, '0')}`;
}

// A party's block and its fields, each at any depth within the block; a
// field the file writes outside any such block is still its own by its
// prefixed name ("SellerName").
function party(root, block, prefix) {
  const element = at(root, `EInvoiceData/${block}`) || findBelow(root, block);
  const field = (name) => textOf(findBelow(element, `${prefix}${name}`)) || textOf(findBelow(root, `${prefix}${name}`));
  return {
    name: field('Name'),
    taxId: asciiText(field('IdNum')),
    address: field('Addr'),
    phone: field('TelNum'),
    bank: field('BankName'),
    account: field('BankAccNum'),
  };
}

// The items wherever they stand in the data (some producers list them in an
// element of their own), each field at any depth within its item.
function itemsOf(root) {
  const data = at(root, 'EInvoiceData') || findBelow(root, 'EInvoiceData') || root;
  const items = [];
  let more = 0;
  for (const element of allBelow(data, 'IssuItemInformation')) {
    if (items.length >= XML_MAX_ITEMS) {
      more += 1;
      continue;
    }
    const field = (name) => textOf(findBelow(element, name));
    items.push({
      name: field('ItemName'),
      model: field('SpecMod'),
      unit: field('MeaUnits'),
      quantity: field('Quantity'),
      unitPrice: field('UnPrice'),
      amount: writtenAmount(field('Amount')),
      taxRate: taxRateText(field('TaxRate')),
      tax: writtenAmount(field('ComTaxAm')),
    });
  }
  return { items, more };
}

// The invoice an XML file holds: the six QR fields (`invoiceAmount` by the
// QR rule of the fully digital kinds, the tax-inclusive total), the printed
// figures and parties, the items and the rest of the page. Fails with the
// cause when the file is not a fully digital invoice or lacks what the QR
// code would give.
export function readXmlInvoice(bytes, { name = '', DOMParser } = {}) {
  const text = xmlInvoiceText(bytes);
  let root;
  try {
    root = parseXml(text, name, DOMParser);
  } catch (error) {
    throw new XmlInvoiceError(`XML文件解析失败${name ? `: ${name}` : ''}`);
  }
  if (lower(root.localName) === 'xbrl') {
    // Held to the bound of an embedded instance: the ticket step reads it
    // again as one.
    if (bytes.length > EMBEDDED_XML_MAX_BYTES) throw new XmlInvoiceError(`客票数据无法读取: 附件过大（${bytes.length}字节）`);
    const ticket = ticketOf(root, name);
    if (ticket) return ticket;
  }
  if (lower(root.localName) !== ROOT_NAME) {
    throw new XmlInvoiceError(`不是数电发票XML: 根元素为 <${root.localName}>，应为 <EInvoice>`);
  }

  const basic = (field) => textAt(root, `EInvoiceData/BasicInformation/${field}`);
  const netAmount = writtenAmount(basic('TotalAmWithoutTax'));
  const taxAmount = writtenAmount(basic('TotalTaxAm'));
  let totalAmount = writtenAmount(basic('TotalTax-includedAmount'));
  if (totalAmount == null && netAmount != null && taxAmount != null) totalAmount = Math.round((netAmount + taxAmount) * 100) / 100;

  const seller = party(root, 'SellerInformation', 'Seller');
  const buyer = party(root, 'BuyerInformation', 'Buyer');
  const { items, more } = itemsOf(root);
  const invoiceType = invoiceTypeOf(root);
  const fields = {
    invoiceType,
    invoiceCode: '',
    invoiceNumber: asciiText(textAt(root, 'Header/EIid', 'TaxSupervisionInfo/InvoiceNumber')),
    invoiceDate: textAt(root, 'TaxSupervisionInfo/IssueTime', 'EInvoiceData/BasicInformation/RequestTime'),
    invoiceCheckCode: '',
  };
  try {
    fields.invoiceDate = normalizeInvoiceDate(dateDigits(fields.invoiceDate));
    fields.invoiceNumber = requireField(fields.invoiceNumber, INVOICE_NUMBER_LABEL);
    fields.invoiceAmount = parseInvoiceAmount(totalAmount);
  } catch (error) {
    throw new XmlInvoiceError(`数电发票XML不完整: ${error.message}`);
  }
  return {
    ...fields,
    netAmount,
    taxAmount,
    totalAmount,
    totalInWords: basic('TotalTax-includedAmountInChinese'),
    seller,
    buyer,
    items,
    moreItems: more,
    remark: textAt(root, 'EInvoiceData/AdditionalInformation/Remark', 'EInvoiceData/BasicInformation/Remark'),
    drawer: basic('Drawer'),
    // What the log shows of it, as the QR route logs the payload.
    text: `${fields.invoiceType},${fields.invoiceNumber},${fields.invoiceAmount},${fields.invoiceDate}`,
  };
}

const NO_PARTY = Object.freeze({ name: '', taxId: '', address: '', phone: '', bank: '', account: '' });
const round2 = (value) => Math.round(value * 100) / 100;

// A railway ticket's or an air itinerary's own XML (the XBRL instance 12306
// and the platform hand out beside its PDF and OFD) read as the invoice its
// drawn page shows: the QR fields (the amount the fare total, as these
// kinds' QR codes carry it), the buyer, the fare as one item and the trip as
// the remarks; `ticket` the instance's reading, which the ticket step then
// takes as it takes an embedded one. Null when the instance is no ticket's.
function ticketOf(root, name) {
  let ticket;
  try {
    ticket = readTicketRoot(root, name);
  } catch (error) {
    if (error instanceof TicketDataError) throw new XmlInvoiceError(`客票数据无法读取: ${error.message}`);
    throw error;
  }
  if (!ticket) return null;
  const train = ticket.kind === KIND_TRAIN;
  const taxAmount = ticket.taxAmount;
  const netAmount = ticket.netAmount ?? (taxAmount === null ? null : round2(ticket.total - taxAmount));
  const fields = {
    invoiceType: typeOfTicket(ticket),
    invoiceCode: '',
    invoiceNumber: ticket.invoiceNumber,
    invoiceDate: ticket.issueDate,
    invoiceCheckCode: '',
    invoiceAmount: ticket.total,
  };
  return {
    ...fields,
    netAmount,
    taxAmount,
    totalAmount: ticket.total,
    totalInWords: '',
    seller: NO_PARTY,
    buyer: { ...NO_PARTY, name: ticket.buyerName, taxId: ticket.buyerTaxId },
    items: [{
      name: train ? '*运输服务*铁路旅客运输' : '*运输服务*航空旅客运输',
      model: '',
      unit: '',
      quantity: '',
      unitPrice: '',
      amount: netAmount,
      taxRate: taxRateText(ticket.taxRate),
      tax: taxAmount,
    }],
    moreItems: 0,
    remark: tripDetails({ ...ticket, source: '' }),
    drawer: '',
    ticket,
    text: `${fields.invoiceType},${fields.invoiceNumber},${fields.invoiceAmount},${fields.invoiceDate}`,
  };
}

const DIGITS = '零壹贰叁肆伍陆柒捌玖';
const SMALL_UNITS = ['', '拾', '佰', '仟'];
const GROUP_UNITS = ['', '万', '亿', '万亿'];

// An amount in Chinese capital numerals as invoices print it:
// 4449.00 → 肆仟肆佰肆拾玖圆整, 100.50 → 壹佰圆伍角, 1005.01 → 壹仟零伍圆零壹分.
export function amountInCapitals(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  const fen = Math.round(Math.abs(value) * 100);
  if (fen >= 1e18) return '';
  const sign = value < 0 && fen > 0 ? '（负数）' : '';
  const whole = Math.floor(fen / 100);
  const jiao = Math.floor(fen / 10) % 10;
  const cent = fen % 10;
  let integer = '';
  if (whole > 0) {
    const groups = [];
    for (let rest = whole; rest > 0; rest = Math.floor(rest / 10000)) groups.push(rest % 10000);
    let zeroPending = false;
    for (let g = groups.length - 1; g >= 0; g -= 1) {
      const group = groups[g];
      if (group === 0) {
        zeroPending = integer !== '';
        continue;
      }
      let text = '';
      for (let d = 3; d >= 0; d -= 1) {
        const digit = Math.floor(group / 10 ** d) % 10;
        if (digit === 0) {
          if (text !== '' || integer !== '') zeroPending = true;
          continue;
        }
        if (zeroPending && (text !== '' || integer !== '')) text += '零';
        zeroPending = false;
        text += DIGITS[digit] + SMALL_UNITS[d];
      }
      integer += text + GROUP_UNITS[g];
      zeroPending = group % 10 === 0;
    }
    integer += '圆';
  }
  let decimals = '';
  if (jiao === 0 && cent === 0) decimals = integer ? '整' : '零圆整';
  else if (jiao === 0) decimals = `${integer ? '零' : ''}${DIGITS[cent]}分`;
  else decimals = `${DIGITS[jiao]}角${cent ? `${DIGITS[cent]}分` : ''}`;
  return sign + integer + decimals;
}
