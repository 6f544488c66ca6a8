import { describe, expect, it } from 'vitest';
import { rowMarkup } from '../../src/services/queue.js';
import { fileKindOf, isSupportedFileName } from '../../src/services/files.js';

const base = {
  localFileId: 'id-1',
  name: 'a.pdf',
  previewStatus: 'ready',
  previewError: '',
  recognitionStatus: 'ready',
  invoiceType: '01',
  invoiceNumber: '1234567890',
  invoiceAmount: 1234.5,
  invoiceDate: '2024-01-31',
};

describe('rowMarkup', () => {
  it('writes the seven cells of a recognised entry', () => {
    const markup = rowMarkup(base, new Set());
    expect(markup).toContain('<div class="queue-item" draggable="true" data-file-id="id-1">');
    for (const cell of ['>专票<', '>567890<', '>2024-01-31<', '>1,234.50元<', '>正常<', 'aria-label="删除" title="删除"']) {
      expect(markup).toContain(cell);
    }
    expect(markup).not.toContain('error-line');
  });

  it('escapes texts and attribute values', () => {
    const markup = rowMarkup({ ...base, name: `"><script>x</script>'&.pdf`, localFileId: 'a"b' }, new Set());
    expect(markup).toContain('data-file-id="a&quot;b"');
    expect(markup).toContain('title="&quot;&gt;&lt;script&gt;x&lt;/script&gt;&#39;&amp;.pdf"');
    expect(markup).not.toContain('<script>');
  });

  it.each([
    ['failed with a message', { previewStatus: 'failed', previewError: 'Invalid <PDF>' }, true],
    ['failed without a message', { previewStatus: 'failed', previewError: '' }, false],
    ['ready with a stale message', { previewStatus: 'ready', previewError: 'old' }, false],
  ])('error line: %s', (_label, overrides, shown) => {
    const entry = { ...base, ...overrides, recognitionStatus: 'unrecognized', invoiceType: '', invoiceNumber: '', invoiceAmount: null, invoiceDate: '' };
    const markup = rowMarkup(entry, new Set());
    expect(markup.includes('<div class="meta-line error-line" title="Invalid &lt;PDF&gt;">预览失败：Invalid &lt;PDF&gt;</div>')).toBe(shown);
    expect(markup).toContain('>--<');
    expect(markup).toContain('>未识别<');
  });
});

describe('recognition source line', () => {
  it.each([
    ['ofd', 'data', '识别自OFD发票数据'],
    ['ofd', 'qr', '识别自二维码'],
    ['ofd', '', null],
    ['pdf', 'qr', null],
  ])('%s recognised from %j', (ext, source, line) => {
    const markup = rowMarkup({ ...base, name: 'a.ofd', ext, recognitionSource: source }, new Set());
    if (line) expect(markup).toContain(`<div class="meta-line source-line">${line}</div>`);
    else expect(markup).not.toContain('source-line');
  });
});

describe('supported files', () => {
  it.each([
    ['a.pdf', true, 'pdf'],
    ['A.PDF', true, 'pdf'],
    ['b.png', true, 'image'],
    ['c.JPG', true, 'image'],
    ['d.jpeg', true, 'image'],
    ['f.ofd', true, 'ofd'],
    ['F.OFD', true, 'ofd'],
    ['e.gif', false, 'image'],
    ['pdf', false, 'image'],
    ['', false, 'image'],
  ])('%j: supported %s, kind %s', (name, supported, kind) => {
    expect(isSupportedFileName(name)).toBe(supported);
    expect(fileKindOf(name)).toBe(kind);
  });
});
