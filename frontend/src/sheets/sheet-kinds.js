// The kind an entry is laid out and summed up as: 'invoice', 'train', 'air'
// or 'unrecognised', and the short type text of the summary sheet.

const TRAIN_TICKET_TYPE = '51';
const AIR_TICKET_TYPE = '61';
const SPECIAL_TYPES = new Set(['01', '03', '08', '31']);

function typeCodeOf(entry) {
  return String(entry?.invoiceType ?? '').trim();
}

// A ticket by its type code; any other entry that was recognised (or
// carries a type code) is an invoice; the rest are unrecognised.
export function sheetKindOf(entry) {
  const code = typeCodeOf(entry);
  if (code === TRAIN_TICKET_TYPE) return 'train';
  if (code === AIR_TICKET_TYPE) return 'air';
  if (code || entry?.recognitionStatus === 'ready') return 'invoice';
  return 'unrecognised';
}

export function summaryTypeText(entry) {
  const kind = sheetKindOf(entry);
  if (kind === 'train') return '火车票';
  if (kind === 'air') return '机票';
  if (kind === 'unrecognised') return '未识别';
  return SPECIAL_TYPES.has(typeCodeOf(entry)) ? '专票' : '普票';
}

// Fully digital invoices and tickets carry the tax-inclusive total in their
// QR code; the classic invoices the amount before tax.
const AMOUNT_IS_TOTAL = new Set(['31', '32', TRAIN_TICKET_TYPE, AIR_TICKET_TYPE]);

export function qrAmountIsTotal(entry) {
  return AMOUNT_IS_TOTAL.has(typeCodeOf(entry));
}
