// The invoice fields an OFD invoice carries as data, read before any QR
// code: the original invoice file attached to the package (whose GraphCode,
// when present, is the QR payload itself), the custom tags that point at the
// page's text objects, and the document's custom data entries. Each figure
// is read by its meaning (amount before tax, tax, tax-inclusive total): which
// of them is the row's amount depends on the kind (carried-data.js).
import {
  INVOICE_NUMBER_LABEL, invoiceFromQrText, normalizeInvoiceDate, parseInvoiceAmount, requireField,
} from '../recognition/qr.js';
import { amountByQrRule } from '../recognition/carried-data.js';
import { descendantNamed, elementsOf, textOf } from './xml.js';
import { attachedXmlPaths } from './attachments.js';
import { invoiceFieldsOfXbrl } from '../recognition/xbrl-invoice.js';

const OFD_NAMESPACE = 'http://www.ofdspec.org/2016';

// Element names (and custom data names) of each field, as the classic and
// the fully digital invoice files write them.
const FIELD_NAMES = {
  invoiceCode: ['InvoiceCode', '发票代码'],
  invoiceNumber: ['InvoiceNo', 'InvoiceNumber', 'EIid', '发票号码'],
  invoiceDate: ['IssueDate', 'IssueTime', 'RequestTime', '开票日期'],
  netAmount: ['TaxExclusiveTotalAmount', 'TotalAmWithoutTax', 'TotalAmount', '合计金额'],
  taxAmount: ['TaxTotalAmount', 'TotalTaxAm', '合计税额'],
  totalAmount: ['TaxInclusiveTotalAmount', 'TotalTax-includedAmount', '价税合计'],
  invoiceCheckCode: ['InvoiceCheckCode', 'CheckCode', '校验码'],
  invoiceType: ['InvoiceType', '发票类型代码'],
  sellerName: ['SellerName', '销售方名称'],
  sellerTaxId: ['SellerTaxID', 'SellerIdNum', '销售方纳税人识别号', '销售方统一社会信用代码/纳税人识别号'],
  buyerName: ['BuyerName', '购买方名称'],
  buyerTaxId: ['BuyerTaxID', 'BuyerIdNum', '购买方纳税人识别号', '购买方统一社会信用代码/纳税人识别号'],
};

const AMOUNT_FIELDS = new Set(['netAmount', 'taxAmount', 'totalAmount']);

const EMPTY = () => Object.fromEntries(Object.keys(FIELD_NAMES).map((field) => [field, '']));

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

// A printed figure as a number, or null.
function figureOf(text) {
  const value = amountText(text);
  return /^-?\d+(?:\.\d+)?$/.test(value) ? Number(value) : null;
}

function fieldsFromElements(root, valueOf) {
  const fields = EMPTY();
  for (const [field, names] of Object.entries(FIELD_NAMES)) {
    for (const name of names) {
      const value = valueOf(descendantNamed(root, name), field);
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

// A custom tag part as written, or as the common invoice producer writes it:
// its root with an empty prefix ("<:eInvoice xmlns:=\"\">") and the ofd:
// prefix of its references undeclared, which no XML parser takes. Those two
// are mended and nothing else.
function tagRoot(doc, path) {
  try {
    return doc.xml(path);
  } catch (error) {
    const text = doc.pkg.text(path);
    if (!/<\/?:[A-Za-z_]/.test(text) || typeof doc.parseText !== 'function') throw error;
    let mended = text.replace(/<(\/?):(?=[A-Za-z_])/g, '<$1').replace(/\sxmlns:=(["'])\1/g, '');
    if (/<\/?ofd:/.test(mended) && !/xmlns:ofd\s*=/.test(mended)) {
      mended = mended.replace(/<([A-Za-z_][\w.-]*)(?=[\s>/])/, `<$1 xmlns:ofd="${OFD_NAMESPACE}"`);
    }
    return doc.parseText(mended, path);
  }
}

function sources(doc) {
  const list = [];
  for (const path of attachedXmlPaths(doc)) {
    try {
      const root = doc.xml(path);
      // An XBRL instance is read by its taxonomy: an invoice's (`inv`)
      // here; a ticket's is the ticket reader's (tickets.js), whose names
      // mean other things ("TotalAmount" is an itinerary's 合计).
      if (root.localName === 'xbrl') {
        const fields = invoiceFieldsOfXbrl(root);
        if (fields) list.push({ name: path, graphCode: '', fields });
        continue;
      }
      const graphCode = textOf(descendantNamed(root, 'GraphCode'));
      list.push({ name: path, graphCode, fields: fieldsFromElements(root, textOf) });
    } catch (error) {
      console.warn('[OFD发票数据读取失败]', error.message);
    }
  }
  if (doc.customTags.length) {
    const texts = objectTexts(doc);
    for (const tag of doc.customTags) {
      if (!doc.pkg.has(tag.path)) continue;
      try {
        const root = tagRoot(doc, tag.path);
        // A figure's tag may point at the capitals as well as the figure
        // ("肆仟肆佰肆拾玖圆整", "¥4449.00"): the last object that reads as
        // a number is the figure.
        const valueOf = (element, field) => {
          const refs = element ? elementsOf(element).filter((child) => child.localName === 'ObjectRef') : [];
          const parts = refs.map((ref) => (texts.get(`${ref.getAttribute('PageRef')}/${textOf(ref)}`) || '').trim());
          if (AMOUNT_FIELDS.has(field)) return parts.filter((part) => figureOf(part) !== null).pop() || '';
          return parts.join('').trim();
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

// The figures and parties of merged data, for the row.
function extrasOf(merged) {
  return {
    netAmount: figureOf(merged.netAmount),
    taxAmount: figureOf(merged.taxAmount),
    totalAmount: figureOf(merged.totalAmount),
    sellerName: merged.sellerName.trim(),
    sellerTaxId: merged.sellerTaxId.trim(),
    buyerName: merged.buyerName.trim(),
    buyerTaxId: merged.buyerTaxId.trim(),
  };
}

function mergedFields(found, first) {
  const merged = EMPTY();
  for (const source of [first, ...found.filter((other) => other !== first)]) {
    for (const field of Object.keys(merged)) if (!merged[field] && source.fields[field]) merged[field] = source.fields[field];
  }
  return merged;
}

// { fields, figures, parties, source, text } from the first source that
// holds the invoice number, its missing fields filled from the later ones;
// { error } when the data is there but a field fails the rules the QR route
// applies; null when the package carries no invoice data. `invoiceAmount`
// follows the QR rule of the kind the data names (or, without one, of the
// kind its number shows); `amountFromQr` is set when it is the QR payload's.
export function invoiceDataOf(doc) {
  const found = sources(doc);
  for (const source of found) {
    if (!source.graphCode) continue;
    try {
      const extras = extrasOf(mergedFields(found, source));
      return { ...invoiceFromQrText(source.graphCode), ...extras, amountFromQr: true, source: source.name };
    } catch (error) {
      console.warn('[OFD发票数据读取失败]', `${source.name}: GraphCode: ${error.message}`);
    }
  }
  const first = found.find((source) => source.fields.invoiceNumber);
  if (!first) return null;
  const merged = mergedFields(found, first);
  try {
    const invoiceDate = normalizeInvoiceDate(dateDigits(merged.invoiceDate));
    const invoiceNumber = requireField(merged.invoiceNumber, INVOICE_NUMBER_LABEL);
    const invoiceType = /^\d{2}$/.test(merged.invoiceType.trim()) ? merged.invoiceType.trim() : '';
    const invoiceCode = merged.invoiceCode.trim();
    const extras = extrasOf(merged);
    const ruled = amountByQrRule(invoiceType, extras, { invoiceNumber, invoiceCode });
    const invoiceAmount = parseInvoiceAmount(ruled ?? extras.netAmount ?? extras.totalAmount);
    return {
      invoiceType,
      invoiceCode,
      invoiceNumber,
      invoiceAmount,
      invoiceDate,
      invoiceCheckCode: merged.invoiceCheckCode.replace(/\s+/g, ''),
      ...extras,
      text: JSON.stringify(merged),
      source: first.name,
    };
  } catch (error) {
    return { error: `发票数据不完整: ${first.name}: ${error.message}` };
  }
}
