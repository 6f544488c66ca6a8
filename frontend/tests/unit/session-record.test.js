import { describe, expect, it } from 'vitest';
import {
  applyKeptFields,
  isPlainData,
  keptFieldsOf,
  sessionRecordOf,
  takesKeptFields,
} from '../../src/session-record.js';

// An entry as the import leaves it, with fields another part of the page
// added (a kind, a ticket record, twins by id).
function entry(id, overrides = {}) {
  return {
    localFileId: `uuid-${id}`,
    name: `${id}.pdf`,
    file: new Blob(['%PDF']),
    sourceId: `f${id}`,
    ext: 'pdf',
    previewStatus: 'ready',
    pages: [{ src: 'blob:app://localhost/1', ownsSrc: true }],
    previewError: '',
    recognitionStatus: 'ready',
    recognitionError: '',
    invoiceType: '10',
    invoiceNumber: `2000000${id}`,
    invoiceAmount: 12.5,
    invoiceDate: '2024-02-01',
    invoiceKind: 'vat-normal',
    ticket: { route: ['北京', '上海'], seat: null, price: 553 },
    twinIds: [`uuid-${id}-xml`],
    ...overrides,
  };
}

describe('the kept fields of an entry', () => {
  it('are every plain data field but the file, its pages, its id and its name', () => {
    const fields = keptFieldsOf(entry(1));
    expect(Object.keys(fields).sort()).toEqual([
      'ext', 'invoiceAmount', 'invoiceDate', 'invoiceKind', 'invoiceNumber', 'invoiceType', 'localFileId',
      'previewError', 'previewStatus', 'recognitionError', 'recognitionStatus', 'ticket', 'twinIds',
    ]);
    expect(fields.ticket).toEqual({ route: ['北京', '上海'], seat: null, price: 553 });
    expect(JSON.parse(JSON.stringify(fields))).toEqual(fields);
  });

  it.each([
    ['a text', 'abc', true],
    ['null', null, true],
    ['a finite number', -3.5, true],
    ['NaN', Number.NaN, false],
    ['an object URL', 'blob:app://localhost/2', false],
    ['a plain object of plain data', { a: [1, 'x', { b: false }] }, true],
    ['a Blob', new Blob([]), false],
    ['bytes', new Uint8Array(4), false],
    ['a function', () => 1, false],
    ['a Map', new Map(), false],
    ['an object holding a Blob', { page: { blob: new Blob([]) } }, false],
    ['a nest deeper than any record', JSON.parse('['.repeat(20) + ']'.repeat(20)), false],
    ['a text longer than any field', 'x'.repeat(5000), false],
  ])('%s is plain data: %s', (_, value, plain) => {
    expect(isPlainData(value)).toBe(plain);
  });
});

describe('the kept list', () => {
  it('holds the entries the host read, in order, with the layout, and the failed rows it had no id for with their cause', () => {
    const unread = { ...entry(4), sourceId: '', previewStatus: 'failed', readError: '读取压缩包失败: 条目过多' };
    const files = [entry(2), unread, entry(1), { ...entry(3), sourceId: '' }];
    const record = sessionRecordOf(files, 'quad');
    expect(record.layout).toBe('quad');
    expect(record.sortPending).toBe(false);
    expect(record.entries.map((item) => [item.sourceId, item.name, item.error])).toEqual([
      ['f2', '2.pdf', undefined], ['', '4.pdf', '读取压缩包失败: 条目过多'], ['f1', '1.pdf', undefined]]);
    expect(record.entries[0].fields.invoiceNumber).toBe('20000002');
    expect(record.entries[1].fields.readError).toBeUndefined();
    expect(sessionRecordOf([], 'nonsense', true)).toEqual({ layout: 'dual', sortPending: true, entries: [] });
  });
});

describe('a restored entry', () => {
  const fresh = (overrides = {}) => ({
    localFileId: 'new-uuid', name: '1.pdf', ext: 'pdf', previewStatus: 'ready', previewError: '',
    recognitionStatus: 'pending', invoiceNumber: '', ...overrides,
  });

  it.each([
    ['drawn now and recognised before', {}, {}, true],
    ['recognised as nothing before', {}, { recognitionStatus: 'unrecognized' }, true],
    ['not drawn now', { previewStatus: 'failed' }, {}, false],
    ['not drawn before (its fields say nothing of the file)', {}, { previewStatus: 'failed', recognitionStatus: 'unrecognized' }, false],
    ['taken while still being recognised', {}, { recognitionStatus: 'recognizing' }, false],
  ])('%s: takes its kept fields: %s', (_, now, before, takes) => {
    expect(takesKeptFields(fresh(now), keptFieldsOf(entry(1, before)))).toBe(takes);
  });

  it('takes every kept field but those the import decides', () => {
    const restored = fresh();
    applyKeptFields(restored, { ...keptFieldsOf(entry(1)), previewStatus: 'failed', previewError: 'old', ext: 'image' });
    expect(restored).toMatchObject({
      localFileId: 'new-uuid', ext: 'pdf', previewStatus: 'ready', previewError: '',
      recognitionStatus: 'ready', invoiceNumber: '20000001', invoiceKind: 'vat-normal', twinIds: ['uuid-1-xml'],
    });
  });
});
