// One invoice, several files: the tax platform hands a fully digital invoice
// out as PDF, OFD and XML at once, and a bundle or folder often holds all
// three. Files of different formats with the same invoice number are one
// invoice and make one row; two files of the same format with the same
// number stay two rows (duplicates), as before.

// Whose pages the row shows: the PDF, else the OFD, else the page drawn from
// the XML.
const DRAW_ORDER = ['pdf', 'ofd', 'xml'];
// Whose fields the row takes: the XML's, then a ticket's instance (embedded,
// attached or its own XML file), then an OFD's own data, then the QR code,
// then the printed text.
const SOURCE_ORDER = ['xml', 'ticket', 'data', 'qr', 'text'];

const FORMAT_NAMES = { pdf: 'PDF', ofd: 'OFD', xml: 'XML' };
// Where a row's fields were read, as a disagreement names it.
const SOURCE_NAMES = { xml: 'XML', ticket: '客票数据', data: 'OFD数据', qr: '二维码', text: '票面' };

const readFrom = (entry) => SOURCE_NAMES[entry.recognitionSource] || FORMAT_NAMES[entry.ext] || entry.ext;

// The fields a row holds about its invoice (not about its file).
const INVOICE_FIELDS = [
  'invoiceType', 'invoiceCode', 'invoiceNumber', 'invoiceAmount', 'invoiceDate', 'invoiceCheckCode',
  'invoiceTotal', 'invoiceTax', 'sellerName', 'sellerTaxId', 'buyerName', 'buyerTaxId',
];

const rank = (order, value) => {
  const at = order.indexOf(value);
  return at < 0 ? order.length : at;
};

const numberOf = (entry) => String(entry?.invoiceNumber ?? '').trim();

// The formats a row's files are in, its own first.
export function formatsOf(entry) {
  return [entry.ext, ...(entry.twins || []).map((twin) => twin.ext)];
}

// Every file of a row: { name, ext, sourceId }, the one it shows first.
export function filesOf(entry) {
  return [{ name: entry.name, ext: entry.ext, sourceId: entry.sourceId || '' }, ...(entry.twins || [])];
}

function canJoin(entry) {
  return entry.recognitionStatus === 'ready' && numberOf(entry) !== '' && formatsOf(entry).every((ext) => DRAW_ORDER.includes(ext));
}

// Of `candidates`, the row `entry` belongs to: recognised, the same number,
// and no file in a format `entry` has; null when there is none.
export function twinFor(entry, candidates) {
  if (!canJoin(entry)) return null;
  const own = new Set(formatsOf(entry));
  return candidates.find((other) => other !== entry && canJoin(other) && numberOf(other) === numberOf(entry)
    && formatsOf(other).every((ext) => !own.has(ext))) || null;
}

const isFigure = (value) => typeof value === 'number' && Number.isFinite(value);

function disagreements(best, other) {
  const found = [];
  const compare = (label, a, b) => {
    const x = String(a ?? '').trim();
    const y = String(b ?? '').trim();
    if (x && y && x !== y) found.push(`${label} ${readFrom(best)}${x}，${readFrom(other)}${y}`);
  };
  compare('开票日期', best.invoiceDate, other.invoiceDate);
  compare('发票类型', best.invoiceType, other.invoiceType);
  if (isFigure(best.invoiceAmount) && isFigure(other.invoiceAmount) && Math.abs(best.invoiceAmount - other.invoiceAmount) >= 0.005) {
    compare('金额', best.invoiceAmount.toFixed(2), other.invoiceAmount.toFixed(2));
  }
  return found;
}

// Joins two rows of one invoice into one: the entry whose file draws best
// keeps its pages and becomes the row; its fields are the richest reading's,
// gaps filled from the other; where they disagree the row says so. Gives {
// kept, dropped }: the caller puts `kept` where the first of the two stood
// and lets go of `dropped`'s pages.
export function joinTwins(first, second) {
  const [kept, dropped] = rank(DRAW_ORDER, second.ext) < rank(DRAW_ORDER, first.ext) ? [second, first] : [first, second];
  const [best, other] = rank(SOURCE_ORDER, second.recognitionSource) < rank(SOURCE_ORDER, first.recognitionSource)
    ? [second, first]
    : [first, second];
  const fields = {};
  for (const field of INVOICE_FIELDS) {
    const value = best[field];
    fields[field] = value === null || value === undefined || value === '' ? other[field] : value;
  }
  const found = disagreements(best, other);
  const warnings = [best.recognitionWarning, other.recognitionWarning];
  if (found.length) warnings.push(`同一发票的文件不一致：${found.join('；')}`);

  // Listed in the order the formats draw in (PDF, OFD, XML), whatever order
  // the files were joined in.
  const twins = [...filesOf(dropped), ...(kept.twins || [])]
    .sort((a, b) => rank(DRAW_ORDER, a.ext) - rank(DRAW_ORDER, b.ext));
  // A ticket's trip, wherever one of the files carried it: a PDF without
  // its instance beside the ticket's own XML still shows the trip.
  const withTicket = [best, other].find((entry) => entry.ticket);
  Object.assign(kept, fields, {
    ticket: withTicket ? withTicket.ticket : kept.ticket ?? null,
    ticketError: withTicket ? '' : kept.ticketError ?? '',
    recognitionSource: best.recognitionSource,
    recognitionError: '',
    recognitionWarning: [...new Set(warnings.filter(Boolean))].join('；'),
    twins,
    twinNames: twins.map((twin) => twin.name).join('\n'),
  });
  return { kept, dropped };
}

// The row's line about its files: "同一发票 3 个文件：PDF、OFD、XML".
export function twinSummary(entry) {
  if (!entry.twins || !entry.twins.length) return '';
  const formats = formatsOf(entry).map((ext) => FORMAT_NAMES[ext] || ext);
  return `同一发票 ${formats.length} 个文件：${formats.join('、')}`;
}
