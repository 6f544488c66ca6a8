import { describe, expect, it } from 'vitest';
import {
  duplicateKeys,
  eachInvoiceOnce,
  filterQueue,
  formatInvoiceAmount,
  invoiceKey,
  invoiceKindText,
  isDuplicateEntry,
  isNumericInvoiceAmount,
  isSpecialInvoice,
  kindCounts,
  moveEntry,
  rowClassOf,
  sortFiles,
  statusTextOf,
  summarize,
} from '../../src/queue-model.js';
import { spreadsheetTypeName } from '../../src/recognition/kinds.js';
import { invoiceFromQrText } from '../../src/recognition/qr.js';
import { summaryTypeText } from '../../src/sheets/sheet-kinds.js';

// A finished, recognised entry unless the overrides say otherwise.
function entry(id, overrides = {}) {
  return {
    localFileId: id,
    name: `${id}.pdf`,
    previewStatus: 'ready',
    recognitionStatus: 'ready',
    invoiceType: '10',
    invoiceNumber: '',
    invoiceAmount: 1,
    invoiceDate: '2024-01-01',
    ...overrides,
  };
}

const ids = (entries) => entries.map((item) => item.localFileId);

describe('invoice kind', () => {
  it.each([
    ['01', true, '专票'],
    ['02', true, '专票'],
    ['03', true, '专票'],
    ['08', true, '专票'],
    ['20', true, '专票'],
    ['15', false, '普票'],
    ['31', true, '专票'],
    [' 01 ', true, '专票'],
    ['04', false, '普票'],
    ['14', false, '普票'],
    ['10', false, '普票'],
    ['32', false, '普票'],
    ['11', false, '普票'],
    ['41', false, '普票'],
    ['99', false, '普票'],
    ['51', false, '火车票'],
    ['61', false, '机票'],
    [' 51', false, '火车票'],
    ['', false, '--'],
  ])('type %j: special %s, cell %s', (type, special, text) => {
    const item = entry('a', { invoiceType: type });
    expect(isSpecialInvoice(item)).toBe(special);
    expect(invoiceKindText(item)).toBe(text);
  });
});

describe('an electronic special invoice by its QR code (type 20)', () => {
  // As the classic electronic special invoices of two provinces write it.
  const qr = invoiceFromQrText('01,20,044002000111,12345678,1000.00,20230315,12345678901234567890,A1B2,');

  it('is 专票 in the queue, the totals, the summary sheet and the spreadsheet', () => {
    const item = entry('special', { ...qr, invoiceNumber: qr.invoiceNumber });
    expect(qr.invoiceType).toBe('20');
    expect(qr.invoiceAmount).toBe(1000);
    expect(invoiceKindText(item)).toBe('专票');
    expect(summaryTypeText(item)).toBe('专票');
    expect(spreadsheetTypeName(qr.invoiceType)).toBe('增值税电子专用发票');
    const totals = summarize([item, entry('normal', { invoiceType: '10', invoiceAmount: 5 })]);
    expect(totals.special).toMatchObject({ count: 1, amount: 1000 });
    expect(totals.normal).toMatchObject({ count: 1, amount: 5 });
  });
});

describe('amount text', () => {
  it.each([
    [1234.5, '1,234.50'],
    [0, '0.00'],
    [100.5, '100.50'],
    [-3.5, '-3.50'],
    [1234567.891, '1,234,567.89'],
    [-0, '0.00'],
    [-0.001, '-0.00'],
    [0.125, '0.13'],
    [999999999999999900000, '999,999,999,999,999,868,928.00'],
    [1e21, '1,000,000,000,000,000,000,000.00'],
    [-1e21, '-1,000,000,000,000,000,000,000.00'],
    [2 ** 80, '1,208,925,819,614,629,174,706,176.00'],
    [NaN, ''],
    [Infinity, ''],
    [null, ''],
    ['12', ''],
  ])('%s gives %j', (value, text) => {
    expect(formatInvoiceAmount(value)).toBe(text);
    expect(isNumericInvoiceAmount(value)).toBe(text !== '');
  });
});

describe('duplicates', () => {
  const queue = [
    entry('a', { invoiceNumber: '111', invoiceCode: '044001900111' }),
    entry('b', { invoiceNumber: ' 111 ', invoiceCode: '044001900111' }),
    entry('c', { invoiceNumber: '111', invoiceCode: '044001900111', invoiceType: '04', invoiceDate: '2020-01-01' }),
    entry('d', { invoiceNumber: '222' }),
    entry('e', { invoiceNumber: '' }),
    entry('f', { invoiceNumber: '' }),
  ];
  const duplicates = duplicateKeys(queue);

  it('marks every entry of a repeated invoice, the first one too', () => {
    expect([...duplicates]).toEqual([invoiceKey(queue[0])]);
    expect(queue.map((item) => isDuplicateEntry(item, duplicates))).toEqual([true, true, true, false, false, false]);
  });

  // The same invoice is the same kind, code and number; the fully digital
  // kinds (20-digit numbers, no code) by their number alone.
  it.each([
    ['same code and number', { invoiceCode: '1', invoiceNumber: '9' }, { invoiceCode: '1', invoiceNumber: '9' }, true],
    ['another code', { invoiceCode: '1', invoiceNumber: '9' }, { invoiceCode: '2', invoiceNumber: '9' }, false],
    ['special and ordinary', { invoiceType: '01', invoiceCode: '1', invoiceNumber: '9' }, { invoiceType: '04', invoiceCode: '1', invoiceNumber: '9' }, false],
    ['ordinary paper and electronic', { invoiceType: '04', invoiceCode: '1', invoiceNumber: '9' }, { invoiceType: '10', invoiceCode: '1', invoiceNumber: '9' }, true],
    ['fully digital, by number alone', { invoiceType: '31', invoiceNumber: '24442000000123456789' }, { invoiceType: '32', invoiceNumber: '24442000000123456789' }, true],
    ['fully digital read from text (no type)', { invoiceType: '', invoiceNumber: '24442000000123456789' }, { invoiceType: '32', invoiceNumber: '24442000000123456789' }, true],
    ['a train ticket and an invoice', { invoiceType: '51', invoiceNumber: '9' }, { invoiceCode: '', invoiceNumber: '9' }, false],
    ['no number', { invoiceNumber: '' }, { invoiceNumber: '' }, false],
  ])('%s', (_label, one, other, same) => {
    const pair = [entry('x', one), entry('y', other)];
    expect(duplicateKeys(pair).size).toBe(same ? 1 : 0);
  });

  it('filters keep queue order', () => {
    const mixed = [...queue, entry('g', { recognitionStatus: 'unrecognized', invoiceDate: '' })];
    expect(ids(filterQueue(mixed, 'all', duplicates))).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g']);
    expect(ids(filterQueue(mixed, 'duplicate', duplicates))).toEqual(['a', 'b', 'c']);
    expect(ids(filterQueue(mixed, 'unrecognized', duplicates))).toEqual(['g']);
  });

  it('the kind filter narrows whatever the status filter shows, and counts each kind', () => {
    const mixed = [
      entry('invoice', { invoiceNumber: '9' }),
      entry('train', { invoiceType: '51', invoiceNumber: '9' }),
      entry('air', { invoiceType: '61' }),
      entry('text-only', { invoiceType: '' }),
      entry('unreadable', { invoiceType: '', recognitionStatus: 'unrecognized', invoiceDate: '' }),
      entry('pending', { invoiceType: '', recognitionStatus: 'pending', invoiceDate: '' }),
    ];
    const twice = duplicateKeys(mixed);
    expect(ids(filterQueue(mixed, 'all', twice, 'invoice'))).toEqual(['invoice', 'text-only']);
    expect(ids(filterQueue(mixed, 'all', twice, 'train'))).toEqual(['train']);
    // A ticket and an invoice of the same number are two invoices.
    expect(ids(filterQueue(mixed, 'duplicate', twice, 'train'))).toEqual([]);
    expect(ids(filterQueue(mixed, 'unrecognized', twice, 'air'))).toEqual([]);
    expect(ids(filterQueue(mixed, 'all', twice, 'all'))).toHaveLength(6);
    expect(kindCounts(mixed)).toEqual({ all: 6, invoice: 2, train: 1, air: 1 });
  });
});

describe('status text and row class', () => {
  const duplicates = new Set([invoiceKey(entry('a', { invoiceNumber: '777' }))]);
  it.each([
    ['pending', entry('a', { previewStatus: 'pending', recognitionStatus: 'pending' }), '处理中', 'queue-item'],
    ['rendered, not yet recognised', entry('a', { recognitionStatus: 'pending', invoiceDate: '' }), '处理中', 'queue-item'],
    ['recognising', entry('a', { recognitionStatus: 'recognizing', invoiceDate: '' }), '处理中', 'queue-item'],
    ['duplicate', entry('a', { invoiceNumber: '777' }), '重复', 'queue-item duplicate'],
    ['unrecognised', entry('a', { recognitionStatus: 'unrecognized', invoiceDate: '', invoiceAmount: null }), '未识别', 'queue-item warn'],
    ['failed preview', entry('a', { previewStatus: 'failed', recognitionStatus: 'unrecognized', invoiceDate: '', invoiceAmount: null }), '未识别', 'queue-item warn'],
    ['complete', entry('a', { invoiceNumber: '123' }), '正常', 'queue-item'],
    ['recognised without a number', entry('a', { invoiceNumber: '' }), '正常', 'queue-item warn'],
    ['recognised without an amount', entry('a', { invoiceNumber: '1', invoiceAmount: null }), '正常', 'queue-item warn'],
  ])('%s', (_label, item, status, rowClass) => {
    expect(statusTextOf(item, duplicates)).toBe(status);
    expect(rowClassOf(item, duplicates)).toBe(rowClass);
  });
});

describe('sortFiles', () => {
  const normalLate = entry('normal-late', { invoiceDate: '2024-03-01', invoiceNumber: '1' });
  const specialEarly = entry('special-early', { invoiceType: '01', invoiceDate: '2024-01-01', invoiceNumber: '2' });
  const normalEarly = entry('normal-early', { invoiceDate: '2024-01-01', invoiceNumber: '3' });
  const pending = entry('pending', { recognitionStatus: 'pending', invoiceDate: '', invoiceNumber: '', invoiceAmount: null });
  const unrecognized = entry('unrecognized', { recognitionStatus: 'unrecognized', invoiceDate: '', invoiceNumber: '', invoiceAmount: null });
  const queue = [pending, normalLate, specialEarly, unrecognized, normalEarly];

  it.each([
    ['date-only', 'bottom', ['normal-early', 'special-early', 'normal-late', 'pending', 'unrecognized']],
    ['type-date', 'bottom', ['normal-early', 'normal-late', 'special-early', 'pending', 'unrecognized']],
    ['date-only', 'top', ['pending', 'unrecognized', 'normal-early', 'special-early', 'normal-late']],
    ['unknown-field', 'bottom', ['normal-early', 'special-early', 'normal-late', 'pending', 'unrecognized']],
    ['type-date', 'keep', ['pending', 'normal-late', 'special-early', 'unrecognized', 'normal-early']],
  ])('field %s, placement %s', (field, placement, expected) => {
    expect(ids(sortFiles(queue, field, placement))).toEqual(expected);
  });

  it('breaks ties by number tail, then amount, then previous order', () => {
    const tie = (id, invoiceNumber, invoiceAmount) => entry(id, { invoiceNumber, invoiceAmount });
    const sorted = sortFiles([
      tie('tail-300', '99000300', 1),
      tie('tail-100-big', '11000100', 50),
      tie('tail-100-small', '22000100', 5),
      tie('tail-100-nan', '33000100', null),
      tie('tail-200', '88000200', 1),
      tie('tail-100-small-again', '44000100', 5),
    ], 'date-only', 'bottom');
    expect(ids(sorted)).toEqual(['tail-100-nan', 'tail-100-small', 'tail-100-small-again', 'tail-100-big', 'tail-200', 'tail-300']);
  });

  it('by type puts ordinary invoices, special ones, train and then air tickets, each by date', () => {
    const air = entry('air', { invoiceType: '61', invoiceDate: '2024-01-01', invoiceNumber: '4' });
    const trainLate = entry('train-late', { invoiceType: '51', invoiceDate: '2024-02-01', invoiceNumber: '5' });
    const trainEarly = entry('train-early', { invoiceType: '51', invoiceDate: '2023-12-01', invoiceNumber: '6' });
    const mixed = [air, trainLate, specialEarly, normalLate, trainEarly, normalEarly];
    expect(ids(sortFiles(mixed, 'type-date', 'bottom'))).toEqual(['normal-early', 'normal-late', 'special-early', 'train-early', 'train-late', 'air']);
    expect(ids(sortFiles(mixed, 'date-only', 'bottom'))).toEqual(['train-early', 'normal-early', 'special-early', 'air', 'train-late', 'normal-late']);
  });

  it('treats an entry with only an amount as recognised', () => {
    const amountOnly = entry('amount-only', { invoiceDate: '', invoiceNumber: '', invoiceAmount: 3 });
    expect(ids(sortFiles([unrecognized, amountOnly], 'date-only', 'bottom'))).toEqual(['unrecognized', 'amount-only']);
  });

  it('returns the same list untouched with keep', () => {
    expect(sortFiles(queue, 'date-only', 'keep')).toBe(queue);
  });
});

describe('moveEntry', () => {
  const queue = ['A', 'B', 'C', 'D'].map((id) => entry(id));
  it.each([
    [0, 2, ['B', 'C', 'A', 'D']],
    [3, 1, ['A', 'D', 'B', 'C']],
    [1, 0, ['B', 'A', 'C', 'D']],
  ])('from %i to %i', (from, to, expected) => {
    expect(ids(moveEntry(queue, from, to))).toEqual(expected);
    expect(ids(queue)).toEqual(['A', 'B', 'C', 'D']);
  });
});

describe('summarize', () => {
  const figure = (count, amount, total = 0, totalMissing = count) => ({ count, amount, total, totalMissing });

  it('counts only recognised entries, split by kind, non-numeric amounts as 0', () => {
    const totals = summarize([
      entry('a', { invoiceType: '04', invoiceAmount: 1234.5 }),
      entry('b', { invoiceType: '01', invoiceAmount: 100 }),
      entry('c', { invoiceType: '', invoiceAmount: null }),
      entry('d', { recognitionStatus: 'pending', invoiceAmount: 999 }),
      entry('e', { recognitionStatus: 'unrecognized', invoiceAmount: null }),
    ]);
    expect(totals).toMatchObject({
      recognized: figure(3, 1334.5),
      normal: figure(2, 1234.5),
      special: figure(1, 100),
      tickets: figure(0, 0),
      leftOut: 0,
    });
  });

  it('counts tickets in a figure of their own, not under 普票, and each kind apart', () => {
    const totals = summarize([
      entry('a', { invoiceType: '32', invoiceAmount: 10 }),
      entry('b', { invoiceType: '51', invoiceAmount: 553, invoiceTotal: 553 }),
      entry('c', { invoiceType: '61', invoiceAmount: 1280, invoiceTotal: 1280 }),
      entry('d', { invoiceType: '51', invoiceAmount: 47 }),
      entry('e', { invoiceType: '31', invoiceAmount: 106 }),
      entry('f', { invoiceType: '51', recognitionStatus: 'recognizing', invoiceAmount: 9 }),
    ]);
    // Their QR amounts are the totals: every figure leads with 价税合计.
    expect(totals.recognized).toEqual(figure(5, 1996, 1996, 0));
    expect(totals.normal).toEqual(figure(1, 10, 10, 0));
    expect(totals.special).toEqual(figure(1, 106, 106, 0));
    expect(totals.tickets).toEqual(figure(3, 1880, 1880, 0));
    expect(totals.kinds).toEqual({
      normal: figure(1, 10, 10, 0),
      special: figure(1, 106, 106, 0),
      train: figure(2, 600, 600, 0),
      air: figure(1, 1280, 1280, 0),
    });
  });

  it('adds the tax-inclusive totals beside the QR amounts, and counts those that tell none', () => {
    const totals = summarize([
      entry('a', { invoiceType: '10', invoiceAmount: 47.26, invoiceTotal: 53.4 }),
      entry('b', { invoiceType: '31', invoiceAmount: 106, invoiceTotal: 106 }),
      entry('c', { invoiceType: '10', invoiceAmount: 10, invoiceTotal: null }),
      entry('d', { invoiceType: '04', invoiceAmount: 100, invoiceTax: 13 }),
      entry('e', { recognitionStatus: 'unrecognized', invoiceTotal: 500 }),
    ]);
    expect(totals.recognized).toEqual(figure(4, 263.26, 272.4, 1));
    expect(totals.special).toEqual(figure(1, 106, 106, 0));
  });

  it('counts each invoice once: the later copies are left out and counted apart', () => {
    const first = entry('first', { invoiceType: '04', invoiceCode: '1', invoiceNumber: '9', invoiceAmount: 100, invoiceTotal: 113 });
    const copy = entry('copy', { invoiceType: '04', invoiceCode: '1', invoiceNumber: '9', invoiceAmount: 100, invoiceTotal: 113 });
    const digital = entry('digital', { invoiceType: '32', invoiceNumber: '24442000000123456789', invoiceAmount: 50 });
    const digitalCopy = entry('digital-copy', { invoiceType: '32', invoiceNumber: '24442000000123456789', invoiceAmount: 50 });
    const totals = summarize([first, digital, copy, digitalCopy]);
    expect(totals.recognized).toEqual(figure(2, 150, 163, 0));
    expect(totals.leftOut).toBe(2);
  });
});

describe('eachInvoiceOnce', () => {
  const a = entry('a', { invoiceCode: '1', invoiceNumber: '9' });
  const b = entry('b', { invoiceCode: '1', invoiceNumber: '8' });
  const aCopy = entry('a-copy', { invoiceCode: '1', invoiceNumber: '9' });
  const unread = entry('unread', { recognitionStatus: 'unrecognized', invoiceNumber: '' });
  const unreadToo = entry('unread-too', { recognitionStatus: 'unrecognized', invoiceNumber: '' });
  const list = [aCopy, b, a, unread, unreadToo];

  it.each([
    ['by default each invoice goes out once, by its first entry', {}, ['a-copy', 'b', 'unread', 'unread-too'], [], ['a']],
    ['copies wanted (a selection, the 重复 tab): every entry goes out, the copies named', { copiesWanted: true }, ['a-copy', 'b', 'a', 'unread', 'unread-too'], ['a'], ['a']],
  ])('%s', (_label, options, out, copiesOut, leftOut) => {
    const taken = eachInvoiceOnce(list, options);
    expect(ids(taken.out)).toEqual(out);
    expect(ids(taken.copiesOut)).toEqual(copiesOut);
    expect(ids(taken.leftOut)).toEqual(leftOut);
    expect(ids(taken.counted)).toEqual(['a-copy', 'b', 'unread', 'unread-too']);
  });
});
