// Queue rules that need no page: invoice kind, duplicates and which entries
// count, status texts, row classes, amount texts, filtering, sorting and
// reordering.
import { groupThousands } from './utils.js';
import { isSignatureFailure } from './signatures/status.js';
import {
  KIND_AIR,
  KIND_INVOICE,
  KIND_TRAIN,
  isSpecialInvoice,
  kindLabel,
  kindOf,
  kindRank,
  matchesKindFilter,
  qrAmountIsTotal,
  typeCodeOf,
} from './recognition/kinds.js';

export { isSpecialInvoice };

// Text of the type cell: "--" when no type code was read.
export function invoiceKindText(entry) {
  return kindLabel(entry);
}

export function isNumericInvoiceAmount(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

// Number.prototype.toFixed falls back to exponent notation from 1e21 on
// ("1e+21"); doubles that large are whole numbers, and BigInt writes out
// their exact digits.
const FIXED_NOTATION_LIMIT = 1e21;

export function formatInvoiceAmount(value) {
  if (!isNumericInvoiceAmount(value)) return '';
  const fixed = Math.abs(value) < FIXED_NOTATION_LIMIT ? value.toFixed(2) : `${BigInt(value)}.00`;
  return groupThousands(fixed);
}

export function invoiceNumberTail(entry) {
  return String(entry?.invoiceNumber ?? '').trim().slice(-6);
}

// Which invoice an entry holds, whatever the file it came as: its kind, code
// and number; the number alone for the fully digital kinds (their 20-digit
// number is unique by itself and they carry no code). Empty when no number
// was read: such an entry is the copy of nothing.
export function invoiceKey(entry) {
  const number = String(entry?.invoiceNumber ?? '').trim();
  if (!number) return '';
  const code = String(entry?.invoiceCode ?? '').trim();
  const type = typeCodeOf(entry);
  if (qrAmountIsTotal(type) || (!code && FULLY_DIGITAL_NUMBER.test(number))) return `#${number}`;
  const kind = kindOf(entry);
  const group = kind === KIND_TRAIN || kind === KIND_AIR ? kind : (isSpecialInvoice(entry) ? 'special' : 'normal');
  return `${group}|${code}|${number}`;
}
const FULLY_DIGITAL_NUMBER = /^\d{20}$/;

// The invoices held by more than one entry, over the whole queue.
export function duplicateKeys(entries) {
  const counts = new Map();
  for (const entry of entries) {
    const key = invoiceKey(entry);
    if (key) counts.set(key, (counts.get(key) || 0) + 1);
  }
  const duplicates = new Set();
  for (const [key, count] of counts) if (count > 1) duplicates.add(key);
  return duplicates;
}

// Every entry of a repeated invoice is a duplicate, the first one too.
export function isDuplicateEntry(entry, duplicates) {
  const key = invoiceKey(entry);
  return key !== '' && duplicates.has(key);
}

// Which entries count and which go out: the one rule behind the totals, the
// print, the merged PDF, the summary sheet and the spreadsheet's totals.
// `entries` are those in question in the queue's order (the whole list, the
// rows a filter shows, a selection). Each invoice counts once, by its first
// entry in that order; an entry whose invoice is unknown is nobody's copy.
// - `counted`: the entries the totals add up;
// - `leftOut`: the later copies, in no total;
// - `out`: what the outputs take: `counted`, or with `copiesWanted` (the
//   user asked for the copies: the 重复 tab, a selection) every entry;
// - `copiesOut`: the copies among `out` (none unless copies are wanted),
//   which the summary sheet marks.
export function eachInvoiceOnce(entries, { copiesWanted = false } = {}) {
  const seen = new Set();
  const counted = [];
  const leftOut = [];
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!entry) continue;
    const key = invoiceKey(entry);
    if (key && seen.has(key)) {
      leftOut.push(entry);
    } else {
      if (key) seen.add(key);
      counted.push(entry);
    }
  }
  return {
    counted,
    leftOut,
    out: copiesWanted ? entries.filter(Boolean) : counted,
    copiesOut: copiesWanted ? leftOut : [],
  };
}

function isInProgress(entry) {
  return entry.recognitionStatus === 'pending' || entry.recognitionStatus === 'recognizing';
}

// Handed out before (the ledger knows it): like a duplicate, it is no
// invoice of this claim's totals.
export function isLedgerSeen(entry) {
  return Boolean(entry.ledgerSeen) && entry.recognitionStatus === 'ready';
}

export function hasBuyerMismatch(entry) {
  return Boolean(entry.buyerMismatch) && entry.recognitionStatus === 'ready';
}

export function statusTextOf(entry, duplicates) {
  if (isInProgress(entry) || entry.previewStatus === 'pending') return '处理中';
  if (isLedgerSeen(entry)) return '已报销过';
  if (isDuplicateEntry(entry, duplicates)) return '重复';
  if (entry.recognitionStatus === 'unrecognized') return '未识别';
  return '正常';
}

export function isIncompleteEntry(entry) {
  return !entry.invoiceDate || !entry.invoiceNumber || !isNumericInvoiceAmount(entry.invoiceAmount);
}

export function rowClassOf(entry, duplicates) {
  if (isLedgerSeen(entry)) return 'queue-item duplicate ledger-seen';
  if (isDuplicateEntry(entry, duplicates)) return 'queue-item duplicate';
  if (isIncompleteEntry(entry) && !isInProgress(entry)) return 'queue-item warn';
  return 'queue-item';
}

// The status filter (all, duplicate, unrecognized, signature: the files
// changed after they were signed) and the kind filter (all,
// invoice, train, air) together.
export function filterQueue(entries, filter, duplicates, kindFilter = 'all') {
  const ofKind = kindFilter === 'all' ? entries : entries.filter((entry) => matchesKindFilter(entry, kindFilter));
  if (filter === 'duplicate') return ofKind.filter((entry) => isDuplicateEntry(entry, duplicates));
  if (filter === 'unrecognized') return ofKind.filter((entry) => entry.recognitionStatus === 'unrecognized');
  if (filter === 'signature') return ofKind.filter(isSignatureFailure);
  if (filter === 'seen') return ofKind.filter(isLedgerSeen);
  if (filter === 'buyer') return ofKind.filter(hasBuyerMismatch);
  return ofKind.slice();
}

// How many entries each value of the kind filter shows.
export function kindCounts(entries) {
  const counts = { all: entries.length, [KIND_INVOICE]: 0, [KIND_TRAIN]: 0, [KIND_AIR]: 0 };
  for (const entry of entries) {
    const kind = kindOf(entry);
    if (Object.hasOwn(counts, kind)) counts[kind] += 1;
  }
  return counts;
}

const collator = new Intl.Collator('zh-CN');

function amountKey(entry) {
  return isNumericInvoiceAmount(entry.invoiceAmount) ? entry.invoiceAmount : 0;
}

const compareKind = (a, b) => kindRank(a) - kindRank(b);
const compareDate = (a, b) => collator.compare(String(a.invoiceDate ?? ''), String(b.invoiceDate ?? ''));
const compareTail = (a, b) => collator.compare(invoiceNumberTail(a), invoiceNumberTail(b));
const compareAmount = (a, b) => amountKey(a) - amountKey(b);

function composite(comparators) {
  return (a, b) => {
    for (const compare of comparators) {
      const order = compare(a, b);
      if (order !== 0) return order;
    }
    return 0;
  };
}

const SORT_ORDERS = {
  'type-date': composite([compareKind, compareDate, compareTail, compareAmount]),
  'date-only': composite([compareDate, compareKind, compareTail, compareAmount]),
};

export function sortFiles(entries, field, placement) {
  if (placement === 'keep') return entries;
  const unrecognized = [];
  const recognized = [];
  for (const entry of entries) {
    (!entry.invoiceDate && !entry.invoiceNumber ? unrecognized : recognized).push(entry);
  }
  // Array.prototype.sort is stable, so full ties keep their previous order.
  recognized.sort(SORT_ORDERS[field] || SORT_ORDERS['date-only']);
  return placement === 'top' ? [...unrecognized, ...recognized] : [...recognized, ...unrecognized];
}

// The entry at `from` lands exactly where the entry at `to` stood.
export function moveEntry(entries, from, to) {
  const next = entries.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// The 价税合计 (tax included) of an entry, the figure reimbursed: printed on
// the invoice, or the QR amount where the kind's QR code carries the total
// (fully digital invoices, tickets), or amount and tax added; null when
// nothing tells it.
export function taxInclusiveAmount(entry) {
  if (isNumericInvoiceAmount(entry.invoiceTotal)) return entry.invoiceTotal;
  if (!isNumericInvoiceAmount(entry.invoiceAmount)) return null;
  if (qrAmountIsTotal(typeCodeOf(entry))) return entry.invoiceAmount;
  if (isNumericInvoiceAmount(entry.invoiceTax)) return Math.round((entry.invoiceAmount + entry.invoiceTax) * 100) / 100;
  return null;
}

// The recognised entries' counts and sums, each invoice once (the later
// copies are `leftOut`, counted apart): all of them, ordinary and special
// invoices, tickets (train and air, counted under neither invoice figure),
// and each of the four kinds on its own (`kinds`, for the summary's
// tooltip). Each figure has the QR amounts' sum (`amount`) and the 价税合计
// sum (`total`), with `totalMissing` the entries that tell no 价税合计 (a
// scan's unreadable text): where it is 0 the total is the whole figure.
export function summarize(entries) {
  const figure = () => ({ count: 0, amount: 0, total: 0, totalMissing: 0 });
  const totals = {
    recognized: figure(),
    normal: figure(),
    special: figure(),
    tickets: figure(),
    kinds: { normal: figure(), special: figure(), [KIND_TRAIN]: figure(), [KIND_AIR]: figure() },
    // Recognised entries left out as later copies of an invoice counted.
    leftOut: 0,
    // Handed out before (the ledger knows them): counted apart, in none of
    // the figures above.
    seen: figure(),
  };
  // Added up in whole fen, so a long batch does not drift off its last fen.
  const fen = (value) => Math.round(value * 100);
  const add = (target, amount, total) => {
    target.count += 1;
    target.amount += fen(amount);
    if (total === null) target.totalMissing += 1;
    else target.total += fen(total);
  };
  const { counted, leftOut } = eachInvoiceOnce(entries);
  totals.leftOut = leftOut.filter((entry) => entry.recognitionStatus === 'ready').length;
  for (const entry of counted) {
    if (entry.recognitionStatus !== 'ready') continue;
    const amount = amountKey(entry);
    const total = taxInclusiveAmount(entry);
    if (isLedgerSeen(entry)) {
      add(totals.seen, amount, total);
      continue;
    }
    const kind = kindOf(entry);
    const group = kind === KIND_TRAIN || kind === KIND_AIR ? kind : (isSpecialInvoice(entry) ? 'special' : 'normal');
    const targets = [totals.recognized, totals.kinds[group], group === KIND_TRAIN || group === KIND_AIR ? totals.tickets : totals[group]];
    for (const target of targets) add(target, amount, total);
  }
  const yuan = (target) => {
    target.amount /= 100;
    target.total /= 100;
  };
  for (const target of [totals.recognized, totals.normal, totals.special, totals.tickets, totals.seen, ...Object.values(totals.kinds)]) yuan(target);
  return totals;
}
