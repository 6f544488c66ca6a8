import { describe, expect, it } from 'vitest';
import { base64ToBytes, errorText, escapeHtml, groupThousands, mimeTypeFromName, roundToTenth } from '../../src/utils.js';

describe('groupThousands', () => {
  it.each([
    ['1234567.5', '1,234,567.5'],
    ['-1234.00', '-1,234.00'],
    ['1234.5678', '1,234.5678'],
    ['999', '999'],
    ['1000', '1,000'],
    ['0.00', '0.00'],
    ['123456', '123,456'],
  ])('%s gives %s', (input, expected) => {
    expect(groupThousands(input)).toBe(expected);
  });
});

describe('roundToTenth', () => {
  it('gives exactly 0.8 for 0.7 + 0.1', () => {
    expect(0.7 + 0.1).not.toBe(0.8);
    expect(roundToTenth(0.7 + 0.1)).toBe(0.8);
  });

  it.each([
    [1 - 0.1, 0.9],
    [0.6 - 0.1, 0.5],
    [2.4 + 0.1, 2.5],
    [0.25, 0.3],
    [0.15, 0.2],
    [1.04, 1],
  ])('%d gives %d', (input, expected) => {
    expect(roundToTenth(input)).toBe(expected);
  });
});

describe('escapeHtml', () => {
  it('escapes all five characters, the ampersand first', () => {
    expect(escapeHtml(`<a href="x" title='y'>&amp;</a>`)).toBe(
      '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;',
    );
  });

  it.each([
    [null, 'null'],
    [12.5, '12.5'],
    ['发票 & 号', '发票 &amp; 号'],
  ])('converts %s to text first', (input, expected) => {
    expect(escapeHtml(input)).toBe(expected);
  });
});

describe('mimeTypeFromName', () => {
  it.each([
    ['invoice.pdf', 'application/pdf'],
    ['INVOICE.PDF', 'application/pdf'],
    ['scan.png', 'image/png'],
    ['photo.JPG', 'image/jpeg'],
    ['photo.jpeg', 'image/jpeg'],
    ['invoice.ofd', 'application/ofd'],
    ['INVOICE.OFD', 'application/ofd'],
    ['archive.ofd.zip', 'application/octet-stream'],
    ['pdf', 'application/octet-stream'],
    ['', 'application/octet-stream'],
    [undefined, 'application/octet-stream'],
  ])('%s gives %s', (name, expected) => {
    expect(mimeTypeFromName(name)).toBe(expected);
  });
});

describe('errorText', () => {
  it.each([
    [new Error('读取文件失败: 权限不足'), '读取文件失败: 权限不足'],
    ['保存文件失败: 磁盘已满', '保存文件失败: 磁盘已满'],
    [42, '42'],
  ])('gives the message of %s', (input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});

describe('base64ToBytes', () => {
  it('decodes standard base64 and gives no bytes for a missing value', () => {
    expect(Array.from(base64ToBytes('JVBERg=='))).toEqual([0x25, 0x50, 0x44, 0x46]);
    expect(base64ToBytes(undefined).length).toBe(0);
  });

  it('fails with the decoder error on text that is not base64', () => {
    expect(() => base64ToBytes('%%%')).toThrow();
  });
});
