import { describe, expect, test } from 'vitest';
import { readTextOnHost, straightenOnHost, textLayerOfWords } from '../../src/import/photo-pages.js';
import { readInvoiceTextFields } from '../../src/recognition/text-fields/index.js';

// Node has no FileReader; the engines the page runs in have one (or this).
if (typeof Uint8Array.prototype.toBase64 !== 'function') {
  Object.defineProperty(Uint8Array.prototype, 'toBase64', {
    configurable: true,
    value() {
      return Buffer.from(this).toString('base64');
    },
  });
}

// Words as the host's OCR gives them: pixels of a 2600 x 1680 page, each on
// its line's baseline and as large as its line.
function ocrLine(y, size, words) {
  let x = 120;
  return words.map((text) => {
    const width = size * 0.9 * Array.from(text).length;
    const word = { text, x, y: y - size, width, height: size, baseline: y, size, confidence: 90 };
    x += width + size * 0.4;
    return word;
  });
}

const OCR_PAGE = {
  width: 2600,
  height: 1680,
  words: [
    ...ocrLine(120, 80, ['电子发票(普通发票)']),
    ...ocrLine(240, 34, ['发', '票', '号', '码', ':', '24442000000010055433']),
    ...ocrLine(300, 34, ['开票', '日', '期', ':', '2024', '年', '04', '月', '04', '日']),
    ...ocrLine(1300, 34, ['价税', '合计', '(', '大写', ')', '壹仟', '(小', '写', ')', '¥1234.56']),
  ],
};

describe('textLayerOfWords', () => {
  test('gives the words as text runs on their baselines, in points of a printed invoice, which the text-field reader reads', () => {
    const layer = textLayerOfWords(OCR_PAGE);
    expect(layer.width).toBeCloseTo(600, 6);
    expect(layer.height).toBeCloseTo(1680 * (600 / 2600), 6);
    const first = layer.items[1];
    expect(first.str).toBe('发');
    // PDF user space: y upwards from the page's foot, size as the scale.
    expect(first.transform[0]).toBeCloseTo(34 * (600 / 2600), 6);
    expect(first.transform[5]).toBeCloseTo(layer.height - 240 * (600 / 2600), 6);
    const fields = readInvoiceTextFields(layer);
    expect(fields).toMatchObject({
      invoiceType: '32',
      invoiceNumber: '24442000000010055433',
      invoiceDate: '2024-04-04',
      totalAmount: 1234.56,
    });
  });

  // Words of one line placed as given: [text, x, width] in pixels.
  const placed = (y, size, words) => words.map(([text, x, width]) => ({ text, x, y: y - size, width, height: size, baseline: y, size, confidence: 80 }));

  test.each([
    ['a figure parted after its point', [['合', 120, 30], ['计', 160, 30], ['¥5653.', 400, 140], ['66', 548, 40]], { netAmount: 5653.66 }],
    ['a figure parted before its point', [['(小', 120, 50], ['写', 180, 30], [')53', 220, 60], ['.40', 284, 50]], { totalAmount: 53.4 }],
    ['two amounts far apart', [['合', 120, 30], ['计', 160, 30], ['¥47.26', 400, 140], ['¥6.14', 900, 120]], { netAmount: 47.26, taxAmount: 6.14 }],
    ['a colon read as a semicolon', [['发', 120, 30], ['票', 160, 30], ['号', 200, 30], ['码', 240, 30], [';', 275, 10], ['11162913', 300, 180]], { invoiceNumber: '11162913' }],
  ])('OCR words: %s', (_label, words, expected) => {
    const layer = textLayerOfWords({ width: 2600, height: 1680, words: placed(900, 34, words) });
    expect(readInvoiceTextFields(layer)).toMatchObject(expected);
  });

  test.each([
    ['no answer', null],
    ['no size', { words: [] }],
    ['no words', { width: 10, height: 10 }],
  ])('%s gives no text layer', (_label, answer) => {
    expect(textLayerOfWords(answer)).toBeNull();
  });

  test('skips empty words and words without a size', () => {
    const layer = textLayerOfWords({ width: 100, height: 50, words: [{ text: ' ', x: 0, y: 0, width: 1, height: 1, size: 5 }, { text: 'a', x: 0, y: 0, width: 1, height: 0, size: 0 }] });
    expect(layer.items).toEqual([]);
  });
});

describe('the host calls', () => {
  test('name a file the host read by its id, and send other pictures as bytes', async () => {
    const calls = [];
    const apis = {
      StraightenInvoiceImage: async (picture) => {
        calls.push(picture);
        return { width: 4, height: 3, paper: [[0, 0], [4, 0], [4, 3], [0, 3]], page: btoa('jpeg bytes'), pageWidth: 4, pageHeight: 3 };
      },
      ReadInvoicePageText: async (picture) => {
        calls.push(picture);
        return { ...OCR_PAGE, turned: 2 };
      },
    };
    const file = new Blob(['photo'], { type: 'image/jpeg' });
    const straightened = await straightenOnHost(apis, file, 'f7');
    expect(straightened.paper).toHaveLength(4);
    expect(straightened.blob.type).toBe('image/jpeg');
    expect(await straightened.blob.text()).toBe('jpeg bytes');
    await straightenOnHost(apis, file, 'f8', { pageEdge: 1684 });
    const read = await readTextOnHost(apis, new Blob(['drawn page']), { turn: 1, findTurn: true });
    expect(read.turned).toBe(2);
    expect(read.pageText.items.length).toBeGreaterThan(10);
    expect(calls).toEqual([{ ref: 'f7' }, { ref: 'f8', pageEdge: 1684 }, { data: btoa('drawn page'), turn: 1, findTurn: true }]);
  });

  test('are skipped where the host has none, and a flat picture is not straightened', async () => {
    const file = new Blob(['photo']);
    await expect(straightenOnHost({}, file, 'f1')).resolves.toBeNull();
    await expect(readTextOnHost({}, file)).resolves.toBeNull();
    const flat = { StraightenInvoiceImage: async () => ({ width: 4, height: 3, paper: null }) };
    await expect(straightenOnHost(flat, file, 'f1')).resolves.toBeNull();
  });
});
