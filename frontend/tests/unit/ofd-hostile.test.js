// Hostile OFD packages: each ends in a result or a clear failure of its own,
// fast, whatever its parts declare. Every package is generated here.
import { DOMParser } from '@xmldom/xmldom';
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { readOfd } from '../../src/ofd/document.js';
import { invoiceDataOf } from '../../src/ofd/invoice-data.js';
import { ofdInvoice } from '../support/ofd-fixtures.mjs';

const read = (bytes) => readOfd(bytes, { DOMParser });

// The package with one part's text changed.
function withPart(bytes, path, change) {
  const files = unzipSync(bytes);
  files[path] = strToU8(change(strFromU8(files[path])));
  return zipSync(files);
}

function timed(run) {
  const started = performance.now();
  const value = run();
  return { value, ms: performance.now() - started };
}

describe('invoice data', () => {
  it('reads a date field of 40 000 spaces without backtracking over them', () => {
    const bytes = withPart(ofdInvoice({ data: 'fields' }).bytes, 'Doc_0/Attachs/original_invoice.xml',
      (xml) => xml.replace(/<fp:IssueDate>[^<]*</, `<fp:IssueDate>2020-10-10${' '.repeat(40000)}\nx\ny<`));
    const doc = read(bytes);
    const { value, ms } = timed(() => invoiceDataOf(doc));
    expect(value).toEqual({ error: '发票数据不完整: Doc_0/Attachs/original_invoice.xml: 开票日期不是有效日期' });
    expect(ms).toBeLessThan(1000);
  });

  it.each([
    ['2020-10-10 12:00:00', '2020-10-10'],
    ['2020 年 1 月 5 日', '2020-01-05'],
    ['2020年10月10日T08', '2020-10-10'],
  ])('still reads %j', (date, expected) => {
    const bytes = withPart(ofdInvoice({ data: 'fields' }).bytes, 'Doc_0/Attachs/original_invoice.xml',
      (xml) => xml.replace(/<fp:IssueDate>[^<]*</, `<fp:IssueDate>${date}<`));
    expect(invoiceDataOf(read(bytes)).invoiceDate).toBe(expected);
  });
});
