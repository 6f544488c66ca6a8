// The invoice fields an OFD invoice carries as data, read before any QR
// code: the original invoice file attached to the package (whose GraphCode,
// when present, is the QR payload itself), the custom tags that point at the
// page's text objects, and the document's custom data entries.
import {
  INVOICE_NUMBER_LABEL, invoiceFromQrText, normalizeInvoiceDate, parseInvoiceAmount, requireField,
} from '../recognition/qr.js';
import { descendantNamed, elementsOf, textOf } from './xml.js';

// Element names (and custom data names) of each field, as the classic and
// the fully digital invoice files write them.
const FIELD_NAMES = {
  invoiceCode: ['InvoiceCode', '发票代码'],
  invoiceNumber: ['InvoiceNo', 'InvoiceNumber', 'EIid', '发票号码'],
  invoiceDate: ['IssueDate', 'IssueTime', 'RequestTime', '开票日期'],
  invoiceAmount: ['TaxExclusiveTotalAmount', 'TotalAmWithoutTax', 'TotalAmount', '合计金额'],
  invoiceCheckCode: ['InvoiceCheckCode', 'CheckCode', '校验码'],
  invoiceType: ['InvoiceType', '发票类型代码'],
};

const EMPTY = () => ({
  invoiceType: '', invoiceCode: '', invoiceNumber: '', invoiceAmount: '', invoiceDate: '', invoiceCheckCode: '',
});

// A date is a few characters even with a time and spacing; a longer field
// is no date, and is refused before any pattern runs over it.
const DATE_FIELD_MAX = 64;

// "2020年10月10日" and "2020-10-10 12:00:00" read as the QR code's
// eight digits, so both routes store the same date. Whatever follows the day
// (a time) is not looked at, so the pattern never backtracks over it.
function dateDigits(text) {
  const trimmed = String(text).trim();
  if (trimmed.length > DATE_FIELD_MAX) throw new Error('开票日期不是有效日期');
  const match = /^(\d{4})\s*[年\-/.]\s*(\d{1,2})\s*[月\-/.]\s*(\d{1,2})\s*日?(?:[\sT]|$)/.exec(trimmed);
  if (!match) return trimmed;
  return `${match[1]}${match[2].padStart(2, '0')}${match[3].padStart(2, '0')}`;
}

// Printed amounts carry a currency sign and may group thousands.
function amountText(text) {
  return String(text).trim().replace(/^[¥￥]\s*/, '').replace(/,/g, '');
}

function fieldsFromElements(root, valueOf) {
  const fields = EMPTY();
  for (const [field, names] of Object.entries(FIELD_NAMES)) {
    for (const name of names) {
      const value = valueOf(descendantNamed(root, name));
      if (value) {
        fields[field] = value;
        break;
      }
    }
  }
  return fields;
}

// Text of every text object on the pages, by page ID and object ID (custom
// tags point at them that way).
function objectTexts(doc) {
  const texts = new Map();
  const walk = (pageId, objects) => {
    for (const object of objects) {
      if (object.kind === 'text' && object.id) texts.set(`${pageId}/${object.id}`, object.codes.map((code) => code.text).join(''));
      if (object.kind === 'block') walk(pageId, object.objects);
    }
  };
  for (const page of doc.pages) for (const layer of page.layers) walk(page.id, layer.objects);
  return texts;
}

function sources(doc) {
  const list = [];
  for (const attachment of doc.attachments) {
    if (attachment.format !== 'xml' && !attachment.path.toLowerCase().endsWith('.xml')) continue;
    if (!doc.pkg.has(attachment.path)) continue;
    try {
      const root = doc.xml(attachment.path);
      const graphCode = textOf(descendantNamed(root, 'GraphCode'));
      list.push({ name: attachment.path, graphCode, fields: fieldsFromElements(root, textOf) });
    } catch (error) {
      console.warn('[OFD发票数据读取失败]', error.message);
    }
  }
  if (doc.customTags.length) {
    const texts = objectTexts(doc);
    for (const tag of doc.customTags) {
      if (!doc.pkg.has(tag.path)) continue;
      try {
        const root = doc.xml(tag.path);
        const valueOf = (element) => {
          const refs = element ? elementsOf(element).filter((child) => child.localName === 'ObjectRef') : [];
          return refs.map((ref) => texts.get(`${ref.getAttribute('PageRef')}/${textOf(ref)}`) || '').join('').trim();
        };
        list.push({ name: tag.path, graphCode: '', fields: fieldsFromElements(root, valueOf) });
      } catch (error) {
        console.warn('[OFD发票数据读取失败]', error.message);
      }
    }
  }
  if (doc.customData.size) {
    const fields = EMPTY();
    for (const [field, names] of Object.entries(FIELD_NAMES)) {
      const name = names.find((candidate) => doc.customData.get(candidate));
      if (name) fields[field] = doc.customData.get(name);
    }
    list.push({ name: 'OFD.xml', graphCode: '', fields });
  }
  return list;
}

// { fields, source, text } from the first source that holds the invoice
// number, its missing fields filled from the later ones; { error } when the
// data is there but a field fails the rules the QR route applies; null when
// the package carries no invoice data.
export function invoiceDataOf(doc) {
  const found = sources(doc);
  for (const source of found) {
    if (!source.graphCode) continue;
    try {
      return { ...invoiceFromQrText(source.graphCode), source: source.name };
    } catch (error) {
      console.warn('[OFD发票数据读取失败]', `${source.name}: GraphCode: ${error.message}`);
    }
  }
  const first = found.find((source) => source.fields.invoiceNumber);
  if (!first) return null;
  const merged = EMPTY();
  for (const source of [first, ...found.filter((other) => other !== first)]) {
    for (const field of Object.keys(merged)) if (!merged[field] && source.fields[field]) merged[field] = source.fields[field];
  }
  try {
    const invoiceDate = normalizeInvoiceDate(dateDigits(merged.invoiceDate));
    const invoiceNumber = requireField(merged.invoiceNumber, INVOICE_NUMBER_LABEL);
    const invoiceAmount = parseInvoiceAmount(amountText(merged.invoiceAmount));
    return {
      invoiceType: /^\d{2}$/.test(merged.invoiceType.trim()) ? merged.invoiceType.trim() : '',
      invoiceCode: merged.invoiceCode.trim(),
      invoiceNumber,
      invoiceAmount,
      invoiceDate,
      invoiceCheckCode: merged.invoiceCheckCode.replace(/\s+/g, ''),
      text: JSON.stringify(merged),
      source: first.name,
    };
  } catch (error) {
    return { error: `发票数据不完整: ${first.name}: ${error.message}` };
  }
}

