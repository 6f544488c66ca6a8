// Glyph outlines of an embedded TrueType font, by glyph index. OFD
// producers name glyphs by their index (CGTransform: ligatures, a vowel's
// parts) and often embed subsets without the tables a browser's font loader
// insists on (no cmap, no name, no OS/2), which the engine refuses: the
// glyphs are read here from the tables that hold them (head, maxp, hhea,
// hmtx, loca, glyf) and drawn as paths. CFF outlines (OTTO) are not read: such a font falls back
// to the installed ones. Every offset is checked against its table; a glyph
// that breaks a bound is drawn empty, not the file.
import { OfdError } from './package.js';

export const GLYPH_LIMITS = Object.freeze({
  // Tables in the font's directory (a full font has about twenty).
  tables: 64,
  // Contours and points of one glyph, components of a composite one and
  // composites within composites.
  contours: 4096,
  points: 65536,
  components: 256,
  depth: 8,
  // Glyphs whose outlines are kept once read.
  cached: 8192,
});

function reader(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const need = (at, size) => {
    if (at < 0 || at + size > bytes.length) throw new OfdError('字体数据不完整');
  };
  return {
    u8: (at) => (need(at, 1), view.getUint8(at)),
    u16: (at) => (need(at, 2), view.getUint16(at)),
    i16: (at) => (need(at, 2), view.getInt16(at)),
    u32: (at) => (need(at, 4), view.getUint32(at)),
    length: bytes.length,
  };
}

// The tables of the font at `at` (a collection's first font): tag -> { offset, length }.
function tablesOf(data) {
  let at = 0;
  if (data.u32(0) === 0x74746366) at = data.u32(12); // 'ttcf': the first font
  const version = data.u32(at);
  if (version !== 0x00010000 && version !== 0x74727565) throw new OfdError('字体不是TrueType轮廓');
  const count = data.u16(at + 4);
  if (count > GLYPH_LIMITS.tables) throw new OfdError(`字体表过多（${count}个）`);
  const tables = new Map();
  for (let i = 0; i < count; i += 1) {
    const entry = at + 12 + i * 16;
    const tag = String.fromCharCode(data.u8(entry), data.u8(entry + 1), data.u8(entry + 2), data.u8(entry + 3));
    const offset = data.u32(entry + 8);
    const length = data.u32(entry + 12);
    if (offset + length > data.length) throw new OfdError(`字体表越界: ${tag}`);
    tables.set(tag, { offset, length });
  }
  for (const tag of ['head', 'maxp', 'loca', 'glyf']) if (!tables.has(tag)) throw new OfdError(`字体缺少表: ${tag}`);
  return tables;
}

// A simple glyph's contours as drawing commands in font units (y up):
// quadratic B-splines with on-curve points implied between two off-curve ones.
function simpleGlyph(data, at, end, contours, into) {
  if (contours > GLYPH_LIMITS.contours) throw new OfdError('字形轮廓过多');
  const ends = [];
  for (let i = 0; i < contours; i += 1) ends.push(data.u16(at + 10 + i * 2));
  const points = contours ? ends[contours - 1] + 1 : 0;
  if (points > GLYPH_LIMITS.points) throw new OfdError('字形点过多');
  let p = at + 10 + contours * 2;
  p += 2 + data.u16(p); // instructions
  const flags = new Uint8Array(points);
  for (let i = 0; i < points;) {
    if (p >= end) throw new OfdError('字形数据不完整');
    const flag = data.u8(p++);
    flags[i++] = flag;
    if (flag & 8) {
      const repeat = data.u8(p++);
      for (let r = 0; r < repeat && i < points; r += 1) flags[i++] = flag;
    }
  }
  const coords = (shortBit, sameBit) => {
    const out = new Float64Array(points);
    let value = 0;
    for (let i = 0; i < points; i += 1) {
      const flag = flags[i];
      if (flag & shortBit) {
        const delta = data.u8(p++);
        value += flag & sameBit ? delta : -delta;
      } else if (!(flag & sameBit)) {
        value += data.i16(p);
        p += 2;
      }
      out[i] = value;
    }
    return out;
  };
  const xs = coords(2, 16);
  const ys = coords(4, 32);
  let start = 0;
  for (const last of ends) {
    if (last < start || last >= points) throw new OfdError('字形轮廓无效');
    const n = last - start + 1;
    const on = (i) => flags[start + (i % n)] & 1;
    const pt = (i) => [xs[start + (i % n)], ys[start + (i % n)]];
    // Start at an on-curve point, or between the first two off-curve ones.
    let first = 0;
    while (first < n && !on(first)) first += 1;
    let origin;
    if (first === n) {
      const [ax, ay] = pt(0);
      const [bx, by] = pt(1);
      origin = [(ax + bx) / 2, (ay + by) / 2];
      first = 0;
    } else {
      origin = pt(first);
    }
    into.push(['M', origin[0], origin[1]]);
    let control = null;
    for (let k = 1; k <= n; k += 1) {
      const i = first + k;
      const point = pt(i);
      if (on(i)) {
        if (control) into.push(['Q', control[0], control[1], point[0], point[1]]);
        else into.push(['L', point[0], point[1]]);
        control = null;
      } else if (control) {
        const mid = [(control[0] + point[0]) / 2, (control[1] + point[1]) / 2];
        into.push(['Q', control[0], control[1], mid[0], mid[1]]);
        control = point;
      } else {
        control = point;
      }
    }
    if (control) into.push(['Q', control[0], control[1], origin[0], origin[1]]);
    into.push(['Z']);
    start = last + 1;
  }
}

// A TrueType font's outlines: { unitsPerEm, glyphCount, advance(id), outline(id) } with
// outlines as [['M', x, y] | ['L', x, y] | ['Q', cx, cy, x, y] | ['Z']] in
// font units (y up). Throws an OfdError when the font's directory or its
// essential tables are not there.
export function readGlyphOutlines(bytes) {
  const data = reader(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  const tables = tablesOf(data);
  const head = tables.get('head').offset;
  const unitsPerEm = data.u16(head + 18) || 1000;
  const longLoca = data.i16(head + 50) === 1;
  const numGlyphs = data.u16(tables.get('maxp').offset + 4);
  const loca = tables.get('loca');
  const glyf = tables.get('glyf');
  const hhea = tables.get('hhea');
  const hmtx = tables.get('hmtx');
  const metrics = hhea && hmtx ? Math.min(data.u16(hhea.offset + 34), numGlyphs) : 0;
  const glyphRange = (id) => {
    if (!(id >= 0 && id < numGlyphs)) return null;
    const from = longLoca ? data.u32(loca.offset + id * 4) : data.u16(loca.offset + id * 2) * 2;
    const to = longLoca ? data.u32(loca.offset + id * 4 + 4) : data.u16(loca.offset + id * 2 + 2) * 2;
    if (to <= from || to > glyf.length) return null;
    return [glyf.offset + from, glyf.offset + to];
  };
  const read = (id, depth, into, dx = 0, dy = 0, scale = [1, 0, 0, 1]) => {
    if (depth > GLYPH_LIMITS.depth) throw new OfdError('复合字形嵌套过深');
    const range = glyphRange(id);
    if (!range) return;
    const [at, end] = range;
    const contours = data.i16(at);
    if (contours >= 0) {
      const own = [];
      simpleGlyph(data, at, end, contours, own);
      const [a, b, c, d] = scale;
      for (const command of own) {
        const out = [command[0]];
        for (let i = 1; i < command.length; i += 2) out.push(a * command[i] + c * command[i + 1] + dx, b * command[i] + d * command[i + 1] + dy);
        into.push(out);
      }
      return;
    }
    // A composite: its components, each moved (and scaled) into place.
    let p = at + 10;
    for (let component = 0; ; component += 1) {
      if (component >= GLYPH_LIMITS.components) throw new OfdError('复合字形部件过多');
      const flags = data.u16(p);
      const glyph = data.u16(p + 2);
      p += 4;
      let x;
      let y;
      if (flags & 1) {
        x = data.i16(p);
        y = data.i16(p + 2);
        p += 4;
      } else {
        x = (data.u8(p) << 24) >> 24;
        y = (data.u8(p + 1) << 24) >> 24;
        p += 2;
      }
      let own = [1, 0, 0, 1];
      const f2dot14 = (at2) => data.i16(at2) / 16384;
      if (flags & 8) {
        own = [f2dot14(p), 0, 0, f2dot14(p)];
        p += 2;
      } else if (flags & 0x40) {
        own = [f2dot14(p), 0, 0, f2dot14(p + 2)];
        p += 4;
      } else if (flags & 0x80) {
        own = [f2dot14(p), f2dot14(p + 2), f2dot14(p + 4), f2dot14(p + 6)];
        p += 8;
      }
      // Offsets as points to match (ARGS_ARE_XY_VALUES unset) are not
      // followed: the component is placed at the origin.
      const [a, b, c, d] = scale;
      const ox = flags & 2 ? x : 0;
      const oy = flags & 2 ? y : 0;
      const combined = [a * own[0] + c * own[1], b * own[0] + d * own[1], a * own[2] + c * own[3], b * own[2] + d * own[3]];
      read(glyph, depth + 1, into, a * ox + c * oy + dx, b * ox + d * oy + dy, combined);
      if (!(flags & 0x20)) break;
    }
  };
  const cache = new Map();
  return {
    unitsPerEm,
    glyphCount: numGlyphs,
    advance(id) {
      if (!metrics || !(id >= 0 && id < numGlyphs)) return unitsPerEm;
      return data.u16(hmtx.offset + Math.min(id, metrics - 1) * 4);
    },
    outline(id) {
      if (cache.has(id)) return cache.get(id);
      let commands = [];
      try {
        read(id, 0, commands);
      } catch (error) {
        console.warn('[OFD字形读取失败]', `${id}: ${error && error.message ? error.message : String(error)}`);
        commands = [];
      }
      if (cache.size < GLYPH_LIMITS.cached) cache.set(id, commands);
      return commands;
    },
  };
}
