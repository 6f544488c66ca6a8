// Invoice data a file carries (an OFD's own data, a fully digital invoice's
// XML) weighed with the page's QR code: each figure taken by its meaning, the
// row's amount by the QR code's rule for the kind, and the two compared
// where both are there.
import { qrAmountIsTotal } from './kinds.js';

// A fully digital invoice (and a ticket of that system) has a 20-digit
// number and no invoice code, and its QR code carries the tax-inclusive
// total: known even when no type code was read.
function looksFullyDigital(data) {
  return /^\d{20}$/.test(String(data.invoiceNumber ?? '').trim()) && !String(data.invoiceCode ?? '').trim();
}

const round2 = (value) => Math.round(value * 100) / 100;
const isAmount = (value) => typeof value === 'number' && Number.isFinite(value);

// The amount a QR code of this kind would carry, from the figures the data
// gives: the total (or amount plus tax) for the fully digital kinds, the
// amount before tax (or total less tax) for the classic ones; null when the
// figures do not give it.
export function amountByQrRule(invoiceType, { netAmount, taxAmount, totalAmount }, data = {}) {
  const total = isAmount(totalAmount) ? totalAmount : isAmount(netAmount) && isAmount(taxAmount) ? round2(netAmount + taxAmount) : null;
  const net = isAmount(netAmount) ? netAmount : isAmount(totalAmount) && isAmount(taxAmount) ? round2(totalAmount - taxAmount) : null;
  const wantsTotal = invoiceType ? qrAmountIsTotal(invoiceType) : looksFullyDigital(data);
  return wantsTotal ? total : net;
}

const sameAmount = (a, b) => Math.abs(a - b) < 0.005;

// [{ label, data, qr }] for every field both give and disagree on.
export function dataQrDisagreements(fields, qr) {
  if (!qr) return [];
  const found = [];
  const compare = (label, a, b) => {
    const x = String(a ?? '').trim();
    const y = String(b ?? '').trim();
    if (x && y && x !== y) found.push({ label, data: x, qr: y });
  };
  compare('发票号码', fields.invoiceNumber, qr.invoiceNumber);
  compare('开票日期', fields.invoiceDate, qr.invoiceDate);
  compare('发票类型', fields.invoiceType, qr.invoiceType);
  if (isAmount(fields.invoiceAmount) && isAmount(qr.invoiceAmount) && !sameAmount(fields.invoiceAmount, qr.invoiceAmount)) {
    found.push({ label: qrAmountIsTotal(fields.invoiceType || qr.invoiceType) ? '价税合计' : '金额', data: fields.invoiceAmount.toFixed(2), qr: qr.invoiceAmount.toFixed(2) });
  }
  return found;
}

export function dataDisagreementText(disagreements, what = '发票数据') {
  if (!disagreements.length) return '';
  return `${what}与二维码不一致：${disagreements.map((d) => `${d.label} 数据${d.data}，二维码${d.qr}`).join('；')}`;
}

// The row's reading from carried data (`data`: the six fields with the
// figures netAmount, taxAmount, totalAmount, and the parties; `fromXml` for
// an XML invoice's, `amountFromQr` when its amount is a QR payload's) and the page's
// QR reading (`qr`, or null): { fields, printed, warning }. The data's own
// fields stand; a type code only the QR code gives is taken from it.
export function readingFromData(data, qr) {
  const invoiceType = data.invoiceType || (qr ? qr.invoiceType : '') || '';
  // A GraphCode's amount is the QR payload's own; an XML invoice's was
  // already taken by the rule of its (fully digital) kind.
  const invoiceAmount = isAmount(data.invoiceAmount) && (data.amountFromQr || data.fromXml)
    ? data.invoiceAmount
    : amountByQrRule(invoiceType, data, data) ?? (isAmount(data.invoiceAmount) ? data.invoiceAmount : null);
  const fields = {
    invoiceType,
    invoiceCode: data.invoiceCode || '',
    invoiceNumber: data.invoiceNumber,
    invoiceAmount,
    invoiceDate: data.invoiceDate,
    invoiceCheckCode: data.invoiceCheckCode || '',
  };
  let invoiceTotal = isAmount(data.totalAmount) ? data.totalAmount : null;
  if (invoiceTotal == null && isAmount(data.netAmount) && isAmount(data.taxAmount)) invoiceTotal = round2(data.netAmount + data.taxAmount);
  if (invoiceTotal == null && isAmount(invoiceAmount) && qrAmountIsTotal(invoiceType)) invoiceTotal = invoiceAmount;
  const printed = {
    invoiceTotal,
    invoiceTax: isAmount(data.taxAmount) ? data.taxAmount : null,
    sellerName: data.sellerName || '',
    sellerTaxId: data.sellerTaxId || '',
    buyerName: data.buyerName || '',
    buyerTaxId: data.buyerTaxId || '',
  };
  return { fields, printed, warning: dataDisagreementText(dataQrDisagreements(fields, qr)) };
}
