// A TrueType font written from the format's tables for tests, as OFD
// producers embed subsets: head, maxp, hhea, hmtx, loca and glyf only (no
// cmap, no name, no OS/2, so a browser's font loader refuses it). Glyph 1
// is a filled box of 1000 × 800 units, glyph 2 that box moved 100 units
// right as a composite, glyph 0 empty.
import { concatBytes } from './zip-craft.mjs';

const u16 = (n) => [(n >> 8) & 0xff, n & 0xff];
const u32 = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];

export function boxFont({ unitsPerEm = 1000 } = {}) {
  const box = Uint8Array.from([
    ...u16(1), ...u16(0), ...u16(0), ...u16(1000), ...u16(800), // one contour, its bounds
    ...u16(3), ...u16(0), // the contour ends at point 3; no instructions
    1, 1, 1, 1, // on-curve points, coordinates as words
    ...u16(0), ...u16(1000), ...u16(0), ...u16(-1000 & 0xffff), // x deltas
    ...u16(0), ...u16(0), ...u16(800), ...u16(0), // y deltas
  ]);
  const moved = Uint8Array.from([
    ...u16(0xffff), ...u16(100), ...u16(0), ...u16(1100), ...u16(800),
    ...u16(3), ...u16(1), ...u16(100), ...u16(0), // words, x/y values; glyph 1 at (100, 0)
  ]);
  const pad = (bytes) => (bytes.length % 2 ? concatBytes([bytes, new Uint8Array(1)]) : bytes);
  const glyphs = [new Uint8Array(0), pad(box), pad(moved)];
  const offsets = [0];
  for (const glyph of glyphs) offsets.push(offsets[offsets.length - 1] + glyph.length);
  const head = new Uint8Array(54);
  head.set([...u32(0x00010000), ...u32(0x00010000), ...u32(0), ...u32(0x5f0f3cf5), ...u16(0), ...u16(unitsPerEm)]);
  const tables = {
    glyf: concatBytes(glyphs),
    head,
    hhea: Uint8Array.from([...u32(0x00010000), ...new Array(30).fill(0), ...u16(3)]),
    hmtx: Uint8Array.from([...u16(500), ...u16(0), ...u16(1000), ...u16(0), ...u16(1100), ...u16(0)]),
    loca: Uint8Array.from(offsets.flatMap((offset) => u16(offset / 2))),
    maxp: Uint8Array.from([...u32(0x00005000), ...u16(3)]),
  };
  const tags = Object.keys(tables).sort();
  let at = 12 + tags.length * 16;
  const records = [];
  const bodies = [];
  for (const tag of tags) {
    const body = pad(tables[tag]);
    records.push(Uint8Array.from([...Array.from(tag, (c) => c.charCodeAt(0)), ...u32(0), ...u32(at), ...u32(tables[tag].length)]));
    bodies.push(body);
    at += body.length;
  }
  return concatBytes([Uint8Array.from([...u32(0x00010000), ...u16(tags.length), ...u16(64), ...u16(2), ...u16(32)]), ...records, ...bodies]);
}
