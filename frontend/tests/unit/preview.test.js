import { describe, expect, test } from 'vitest';
import { normalizePreviewPage, previewPageTemplate, printCopyMarkup, printPageRules } from '../../src/services/preview.js';

describe('normalizePreviewPage', () => {
  test.each([
    [{ src: 'blob:x', orientation: 'landscape' }, { src: 'blob:x', orientation: 'landscape' }],
    [{ src: 'blob:x', orientation: 'Landscape' }, { src: 'blob:x', orientation: 'portrait' }],
    [{ src: 42 }, { src: '42', orientation: 'portrait' }],
    [{ src: undefined }, { src: 'undefined', orientation: 'portrait' }],
  ])('%o gives %o', (page, expected) => {
    expect(normalizePreviewPage(page)).toEqual(expected);
  });

  test.each([[null], [undefined], ['blob:x'], [{ orientation: 'portrait' }]])('%o is not a sheet', (page) => {
    expect(() => normalizePreviewPage(page)).toThrow('预览页面数据无效');
  });
});

describe('preview page markup', () => {
  test('escapes the source and carries the zoom about the centre', () => {
    const html = previewPageTemplate({ src: 'blob:a"><script>', orientation: 'landscape' }, 2, 0.5);
    expect(html).toContain('<div class="page-label">第 2 页</div>');
    expect(html).toContain('class="a4-paper landscape" data-orientation="landscape"');
    expect(html).toContain('src="blob:a&quot;&gt;&lt;script&gt;"');
    expect(html).toContain('alt="预览页-2"');
    expect(html).toContain('style="transform: scale(0.5); transform-origin: center center;"');
    expect(html).not.toContain('<script>');
  });

  test('a deferred sheet keeps its escaped source waiting in data-src', () => {
    const html = previewPageTemplate({ src: 'blob:a"b', orientation: 'portrait' }, 13, 1, true);
    expect(html).toContain('data-src="blob:a&quot;b"');
    expect(html).not.toMatch(/\ssrc=/);
  });

  test.each([[Number.NaN], [Infinity], [undefined]])('a zoom of %s shows scale 1', (zoom) => {
    expect(previewPageTemplate({ src: 's', orientation: 'portrait' }, 1, zoom)).toContain('transform: scale(1);');
  });
});

describe('print copy markup', () => {
  const sheets = [
    { src: 'blob:1', orientation: 'portrait' },
    { src: 'blob:2', orientation: 'landscape' },
  ];

  test('page breaks after every block but the last; page box by orientation; each sheet at the full page width', () => {
    const html = printCopyMarkup(sheets);
    const blocks = html.split('<div data-orientation=').slice(1);
    expect(blocks).toHaveLength(2);
    expect(blocks[0]).toContain('page-break-after:always;');
    expect(blocks[1]).not.toContain('page-break-after');
    expect(blocks[0]).toContain('width:210mm;height:297mm;overflow:hidden;');
    expect(blocks[1]).toContain('width:297mm;height:210mm;overflow:hidden;');
    expect(html.match(/width:100%;max-width:none;display:block;/g)).toHaveLength(2);
  });

  test('page rules', () => {
    expect(printPageRules('A4 landscape')).toBe(
      '@page { size: A4 landscape; margin: 0; }\nbody { margin: 0; background: #fff; }\n#print-root { padding: 0; background: #fff; }',
    );
  });
});
