// Queue rules that need no page: invoice kind, duplicates, status texts,
// row classes, amount texts, filtering, sorting and reordering.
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

// Invoice numbers that occur in more than one entry, over the whole queue.
export function duplicateNumbers(entries) {
  const counts = new Map();
  for (const entry of entries) {
    const number = String(entry.invoiceNumber ?? '').trim();
    if (number) counts.set(number, (counts.get(number) || 0) + 1);
  }
  const duplicates = new Set();
  for (const [number, count] of counts) if (count > 1) duplicates.add(number);
  return duplicates;
}

export function isDuplicateEntry(entry, duplicates) {
  const number = String(entry.invoiceNumber ?? '').trim();
  return number !== '' && duplicates.has(number);
}

function isInProgress(entry) {
  return entry.recognitionStatus === 'pending' || entry.recognitionStatus === 'recognizing';
}

export function statusTextOf(entry, duplicates) {
  if (isInProgress(entry) || entry.previewStatus === 'pending') return '处理中';
  if (isDuplicateEntry(entry, duplicates)) return '重复';
  if (entry.recognitionStatus === 'unrecognized') return '未识别';
  return '正常';
}

export function isIncompleteEntry(entry) {
  return !entry.invoiceDate || !entry.invoiceNumber || !isNumericInvoiceAmount(entry.invoiceAmount);
}

export function rowClassOf(entry, duplicates) {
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

// The recognised entries' counts and sums: all of them, ordinary and special
// invoices, tickets (train and air, counted under neither invoice figure),
// and each of the four kinds on its own (`kinds`, for the summary's tooltip).
export function summarize(entries) {
  const figure = () => ({ count: 0, amount: 0 });
  const totals = {
    recognized: figure(),
    normal: figure(),
    special: figure(),
    tickets: figure(),
    kinds: { normal: figure(), special: figure(), [KIND_TRAIN]: figure(), [KIND_AIR]: figure() },
    // Tax-inclusive: the printed 价税合计 of the recognised invoices; `missing`
    // counts those that print none (scans, unreadable text).
    taxInclusive: { count: 0, amount: 0, missing: 0 },
  };
  const add = (target, amount) => {
    target.count += 1;
    target.amount += amount;
  };
  for (const entry of entries) {
    if (entry.recognitionStatus !== 'ready') continue;
    const amount = amountKey(entry);
    add(totals.recognized, amount);
    const kind = kindOf(entry);
    if (kind === KIND_TRAIN || kind === KIND_AIR) {
      add(totals.tickets, amount);
      add(totals.kinds[kind], amount);
    } else {
      const group = isSpecialInvoice(entry) ? 'special' : 'normal';
      add(totals[group], amount);
      add(totals.kinds[group], amount);
    }
    if (isNumericInvoiceAmount(entry.invoiceTotal)) {
      totals.taxInclusive.count += 1;
      totals.taxInclusive.amount += entry.invoiceTotal;
    } else {
      totals.taxInclusive.missing += 1;
    }
  }
  return totals;
}
