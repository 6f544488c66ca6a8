// A small writer of fully digital invoices (数电发票) as the tax platform's
// XML, from the published structure: EInvoice / Header / EIid and
// InherentLabel, EInvoiceData with the parties, BasicInformation (totals),
// IssuItemInformation per item and AdditionalInformation, and
// TaxSupervisionInfo. No real invoice of this kind is public with a licence.
import { xmlEscape } from './ofd-fixtures.mjs';

const el = (name, value) => (value === undefined || value === null ? '' : `<${name}>${xmlEscape(value)}</${name}>`);

// Options: kind '31' or '32'; number (20 digits); issued ('YYYY-MM-DD
// hh:mm:ss'); net, tax, total (texts); items [{ name, model, unit, quantity,
// unitPrice, amount, taxRate, tax }]; seller, buyer ({ name, taxId });
// remark; drawer; root (the root element's name, for the refused and the
// lower-case kinds); words (TotalTax-includedAmountInChinese); omit (names
// of elements to leave out); wrapItems (the name of an element the items
// stand in together, as some producers write them); wrapParty (the name of
// an element inside each party block that holds its fields); label (the
// type label's inner XML, for its variants); encoding (the declaration's).
export function xmlInvoice({
  kind = '32',
  number = '24440000000012345678',
  issued = '2024-12-05 10:30:00',
  net = '100.00',
  tax = '13.00',
  total = '113.00',
  items = null,
  seller = { name: '测试销售方有限公司', taxId: '91440300MA5TEST01X' },
  buyer = { name: '测试购买方有限公司', taxId: '91110000MA0TEST02Y' },
  remark = '测试备注',
  drawer = '张三',
  root = 'EInvoice',
  words,
  omit = [],
  wrapItems = '',
  wrapParty = '',
  label: labelXml,
  encoding = 'UTF-8',
} = {}) {
  const skip = new Set(omit);
  const e = (name, value) => (skip.has(name) ? '' : el(name, value));
  const label = kind === '31' ? ['01', '增值税专用发票'] : ['02', '普通发票'];
  const lines = items ?? [{ name: '*信息技术服务*软件服务费', model: 'V1', unit: '项', quantity: '1', unitPrice: net, amount: net, taxRate: '0.13', tax }];
  const itemsXml = lines.map((item) => '<IssuItemInformation>'
    + `${el('ItemName', item.name)}${el('SpecMod', item.model)}${el('MeaUnits', item.unit)}${el('Quantity', item.quantity)}`
    + `${el('UnPrice', item.unitPrice)}${el('Amount', item.amount)}${el('TaxRate', item.taxRate)}${el('ComTaxAm', item.tax)}`
    + '</IssuItemInformation>').join('');
  const itemXml = wrapItems ? `<${wrapItems}>${itemsXml}</${wrapItems}>` : itemsXml;
  const inParty = (xml) => (wrapParty ? `<${wrapParty}>${xml}</${wrapParty}>` : xml);
  const labelInner = labelXml ?? `<LabelCode>${label[0]}</LabelCode><LabelName>${label[1]}</LabelName>`;
  return `<?xml version="1.0" encoding="${encoding}"?>`
    + `<${root}><Header>${e('EIid', number)}<EInvoiceTag>SWEI3200</EInvoiceTag><Version>0.32</Version>`
    + '<InherentLabel><EInvoiceType><LabelCode>01</LabelCode><LabelName>电子发票</LabelName></EInvoiceType>'
    + `${skip.has('GeneralOrSpecialVAT') ? '' : `<GeneralOrSpecialVAT>${labelInner}</GeneralOrSpecialVAT>`}`
    + '</InherentLabel></Header>'
    + '<EInvoiceData>'
    + `<SellerInformation>${inParty(`${el('SellerIdNum', seller.taxId)}${el('SellerName', seller.name)}<SellerAddr>测试地址</SellerAddr><SellerTelNum>010-1234</SellerTelNum>`)}</SellerInformation>`
    + `<BuyerInformation>${inParty(`${el('BuyerIdNum', buyer.taxId)}${el('BuyerName', buyer.name)}`)}</BuyerInformation>`
    + `<BasicInformation>${e('TotalAmWithoutTax', net)}${e('TotalTaxAm', tax)}${e('TotalTax-includedAmount', total)}`
    + `${el('TotalTax-includedAmountInChinese', words)}${el('Drawer', drawer)}${el('RequestTime', issued)}</BasicInformation>`
    + itemXml
    + `<AdditionalInformation>${el('Remark', remark)}</AdditionalInformation>`
    + '</EInvoiceData>'
    + `<TaxSupervisionInfo>${e('InvoiceNumber', number)}${e('IssueTime', issued)}<TaxBureauName>国家税务总局测试局</TaxBureauName></TaxSupervisionInfo>`
    + `</${root}>`;
}

// The QR payload the same invoice's PDF or OFD carries: the fully digital
// kinds put the tax-inclusive total into it and leave code and check code
// empty.
export function qrPayloadOf({ kind = '32', number = '24440000000012345678', issued = '2024-12-05 10:30:00', total = '113.00' } = {}) {
  return `01,${kind},,${number},${total},${issued.slice(0, 10).replace(/-/g, '')},,A1B2`;
}

// Text as GBK bytes (what a producer declaring encoding="GBK" writes): each
// character by the table the platform's decoder itself has.
let gbkTable = null;
export function gbkBytes(text) {
  if (!gbkTable) {
    gbkTable = new Map();
    const decoder = new TextDecoder('gbk', { fatal: true });
    for (let lead = 0x81; lead <= 0xfe; lead += 1) {
      for (let trail = 0x40; trail <= 0xfe; trail += 1) {
        if (trail === 0x7f) continue;
        try {
          const char = decoder.decode(new Uint8Array([lead, trail]));
          if (!gbkTable.has(char)) gbkTable.set(char, [lead, trail]);
        } catch {
          // Not a character in GBK.
        }
      }
    }
  }
  const bytes = [];
  for (const char of text) {
    const code = char.codePointAt(0);
    if (code < 0x80) bytes.push(code);
    else if (gbkTable.has(char)) bytes.push(...gbkTable.get(char));
    else throw new Error(`not in GBK: ${char}`);
  }
  return new Uint8Array(bytes);
}
