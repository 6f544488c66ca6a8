// Glyph outlines read from an embedded TrueType subset the engine refuses,
// written here from the format's tables (tests/support/ttf-craft.mjs).
import { describe, expect, it } from 'vitest';
import { GLYPH_LIMITS, readGlyphOutlines } from '../../src/ofd/glyph-outlines.js';
import { boxFont } from '../support/ttf-craft.mjs';

describe('glyph outlines', () => {
  it('reads simple and composite glyphs, their advances and the em', () => {
    const font = readGlyphOutlines(boxFont({ unitsPerEm: 2048 }));
    expect([font.unitsPerEm, font.glyphCount]).toEqual([2048, 3]);
    expect([0, 1, 2, 7].map((id) => font.advance(id))).toEqual([500, 1000, 1100, 2048]);
    const box = [['M', 0, 0], ['L', 1000, 0], ['L', 1000, 800], ['L', 0, 800], ['L', 0, 0], ['Z']];
    expect(font.outline(1)).toEqual(box);
    expect(font.outline(2)).toEqual(box.map((c) => (c.length === 3 ? [c[0], c[1] + 100, c[2]] : c)));
    // No glyph, or none there: nothing drawn.
    expect(font.outline(0)).toEqual([]);
    expect(font.outline(99)).toEqual([]);
  });

  const bytes = () => boxFont();
  const withU16 = (at, value) => {
    const copy = bytes().slice();
    new DataView(copy.buffer).setUint16(at, value);
    return copy;
  };
  it.each([
    ['CFF outlines', () => Uint8Array.from([0x4f, 0x54, 0x54, 0x4f, ...bytes().subarray(4)]), '字体不是TrueType轮廓'],
    ['more tables than the bound', () => withU16(4, GLYPH_LIMITS.tables + 1), `字体表过多（${GLYPH_LIMITS.tables + 1}个）`],
    ['a table past the file', () => bytes().subarray(0, 120), /^字体表越界: /],
    ['no glyf table', () => {
      const copy = bytes().slice();
      copy.set([0x78, 0x78, 0x78, 0x78], 12); // the first record (glyf) renamed
      return copy;
    }, '字体缺少表: glyf'],
  ])('refuses %s', (_label, make, message) => {
    expect(() => readGlyphOutlines(make())).toThrow(message);
  });

  it('draws a glyph that breaks a bound empty, and the rest', () => {
    const copy = bytes().slice();
    const view = new DataView(copy.buffer);
    // The composite's component names itself: composites within composites
    // past the bound.
    const glyf = view.getUint32(12 + 8);
    const composite = glyf + 34;
    expect(view.getUint16(composite)).toBe(0xffff);
    view.setUint16(composite + 12, 2);
    const font = readGlyphOutlines(copy);
    expect(font.outline(2)).toEqual([]);
    expect(font.outline(1)).toHaveLength(6);
  });
});
