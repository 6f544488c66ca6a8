import { describe, expect, it } from 'vitest';
import { rowMarkup, rowSignature, rowsLeftInPlace } from '../../src/services/queue.js';
import { invoiceKey } from '../../src/queue-model.js';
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

describe('rowMarkup: printed-text additions', () => {
  // The 价税合计 leads where the row tells it, the QR amount small under it
  // where the two differ; else the QR amount alone.
  it.each([
    ['QR-read with a printed total', { recognitionSource: 'qr', invoiceTotal: 1395 }, { total: '1,395.00', tag: false }],
    ['read from text', { recognitionSource: 'text', invoiceTotal: 53.4, recognitionError: '未识别到发票二维码' }, { total: '53.40', tag: true }],
    ['a total equal to the QR amount (fully digital)', { recognitionSource: 'qr', invoiceType: '32', invoiceTotal: 1234.5 }, { total: '1,234.50', same: true, tag: false }],
    ['a scan (no text)', { recognitionSource: 'qr', invoiceTotal: null }, { total: null, tag: false }],
    ['text-read but unrecognised', { recognitionSource: 'text', recognitionStatus: 'unrecognized' }, { total: null, tag: false }],
  ])('%s', (_label, overrides, { total, same, tag }) => {
    const markup = rowMarkup({ ...base, ...overrides }, new Set());
    if (total === null) {
      expect(markup).toContain('<span class="amount-main">1,234.50元</span>');
      expect(markup).not.toContain('amount-qr');
    } else {
      expect(markup).toContain(`<span class="amount-main" title="价税合计 ${total}元">${total}元</span>`);
      expect(markup.includes('<span class="amount-qr" title="二维码金额（不含税） 1,234.50元">不含税 1,234.50</span>')).toBe(!same);
      if (same) expect(markup).not.toContain('amount-qr');
    }
    expect(markup.includes('<span class="source-tag" title="二维码无法读取，由票面文字识别（未识别到发票二维码）">文本</span>')).toBe(tag);
    if (!tag) expect(markup).not.toContain('source-tag');
  });

  it('shows a QR/text disagreement as an escaped warning line', () => {
    const warning = '票面与二维码不一致：金额 票面<47.26>，二维码50.00';
    const markup = rowMarkup({ ...base, recognitionWarning: warning }, new Set());
    const escaped = '票面与二维码不一致：金额 票面&lt;47.26&gt;，二维码50.00';
    expect(markup).toContain(`<div class="meta-line warn-line" title="${escaped}">${escaped}</div>`);
    expect(rowMarkup(base, new Set())).not.toContain('warn-line');
  });
});

describe('recognition source line', () => {
  it.each([
    ['ofd', 'data', '识别自OFD发票数据'],
    ['ofd', 'qr', '识别自二维码'],
    ['ofd', '', null],
    ['pdf', 'qr', null],
    ['xml', 'xml', '识别自XML发票数据'],
  ])('%s recognised from %j', (ext, source, line) => {
    const markup = rowMarkup({ ...base, name: 'a.ofd', ext, recognitionSource: source }, new Set());
    if (line) expect(markup).toContain(`<div class="meta-line source-line">${line}</div>`);
    else expect(markup).not.toContain('source-line');
  });

  it('a row of one invoice in several files lists them in its tooltips and says so', () => {
    const twins = [{ name: 'a<1>.ofd', ext: 'ofd', sourceId: '' }, { name: 'a.xml', ext: 'xml', sourceId: '' }];
    const markup = rowMarkup({ ...base, name: 'a.pdf', ext: 'pdf', recognitionSource: 'xml', twins, twinNames: 'a<1>.ofd\na.xml' }, new Set());
    expect(markup).toContain('<div class="queue-cell name" title="a.pdf\na&lt;1&gt;.ofd\na.xml">a.pdf</div>');
    expect(markup).toContain('<div class="meta-line source-line" title="a.pdf\na&lt;1&gt;.ofd\na.xml">识别自XML发票数据 · 同一发票 3 个文件：PDF、OFD、XML</div>');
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
    ['g.xml', true, 'xml'],
    ['G.XML', true, 'xml'],
    ['h.zip', false, 'zip'],
    ['e.gif', false, 'image'],
    ['pdf', false, 'image'],
    ['', false, 'image'],
  ])('%j: supported %s, kind %s', (name, supported, kind) => {
    expect(isSupportedFileName(name)).toBe(supported);
    expect(fileKindOf(name)).toBe(kind);
  });
});

describe('rowsLeftInPlace', () => {
  // Letters stand for rows: the queue's rows as they are, and as wanted. The
  // rows left in place must already be in the wanted order, and as many as
  // can be.
  it.each([
    ['the same order', 'abcde', 'abcde', 5],
    ['one row rebuilt (gone, and a new one in its place)', 'abde', 'abxde', 4],
    ['one row moved up', 'abcde', 'eabcd', 4],
    ['one row moved down', 'abcde', 'bcdea', 4],
    ['rows added at the end', 'abc', 'abcde', 3],
    ['rows added at the front', 'cde', 'abcde', 3],
    ['the order turned round', 'abcde', 'edcba', 1],
    ['two runs swapped', 'abcdefgh', 'efghabcd', 4],
    ['a sort of interleaved rows', 'aebfcgdh', 'abcdefgh', 5],
    ['an empty queue filled', '', 'abc', 0],
    ['rows that are no longer wanted', 'axbyc', 'abc', 3],
  ])('%s', (_label, current, wanted, count) => {
    const staying = rowsLeftInPlace([...current], [...wanted]);
    expect(staying.size).toBe(count);
    const inOrderOf = (order) => [...order].filter((row) => staying.has(row)).join('');
    expect(inOrderOf(current)).toBe(inOrderOf(wanted));
  });
});

describe('rowSignature', () => {
  // A redraw reuses a row's markup while its signature stays: any change of
  // an entry that changes the markup must change the signature too.
  const full = {
    ...base,
    ext: 'pdf',
    invoiceTotal: 1395.0,
    previewStatus: 'failed',
    previewError: '坏了',
    recognitionSource: 'text',
    recognitionError: '二维码不清',
    recognitionWarning: '金额不一致',
  };
  const others = ['', 'x', 'ofd', 'text', 'qr', 'data', 'ready', 'failed', 'pending', 'recognizing', 'unrecognized', '01', '04', '10',
    '20240201', '1234567890', 0, 12.5, '12.5', null, undefined];

  // An OFD invoice read from its QR code shows a source line the other
  // shows not, so both are varied.
  const ofd = { ...full, ext: 'ofd', recognitionSource: 'qr', previewStatus: 'ready' };

  it.each(Object.keys(full))('covers %s', (field) => {
    for (const entry of [full, ofd]) {
      for (const duplicates of [new Set(), new Set([invoiceKey(full)])]) {
        for (const value of others) {
          const changed = { ...entry, [field]: value };
          if (rowMarkup(changed, duplicates) !== rowMarkup(entry, duplicates)) {
            expect(rowSignature(changed, duplicates)).not.toBe(rowSignature(entry, duplicates));
          }
        }
      }
    }
  });

  it('changes when the entry becomes a duplicate', () => {
    expect(rowSignature(full, new Set([invoiceKey(full)]))).not.toBe(rowSignature(full, new Set()));
  });
});
