// JBIG2 images written from ITU T.88's structures, for tests: one page
// holding one immediate lossless generic region (template 0, the nominal
// adaptive pixels, no typical prediction), arithmetic-coded with the MQ
// coder of Annex E. As a whole file (the file header, sequential or
// random-access organisation) or as bare segments (the embedded form).
import { concatBytes } from './zip-craft.mjs';

// Annex E, Table E.1: Qe, NMPS, NLPS, SWITCH.
const QE = [
  [0x5601, 1, 1, 1], [0x3401, 2, 6, 0], [0x1801, 3, 9, 0], [0x0ac1, 4, 12, 0], [0x0521, 5, 29, 0], [0x0221, 38, 33, 0],
  [0x5601, 7, 6, 1], [0x5401, 8, 14, 0], [0x4801, 9, 14, 0], [0x3801, 10, 14, 0], [0x3001, 11, 17, 0], [0x2401, 12, 18, 0],
  [0x1c01, 13, 20, 0], [0x1601, 29, 21, 0], [0x5601, 15, 14, 1], [0x5401, 16, 14, 0], [0x5101, 17, 15, 0], [0x4801, 18, 16, 0],
  [0x3801, 19, 17, 0], [0x3401, 20, 18, 0], [0x3001, 21, 19, 0], [0x2801, 22, 19, 0], [0x2401, 23, 20, 0], [0x2201, 24, 21, 0],
  [0x1c01, 25, 22, 0], [0x1801, 26, 23, 0], [0x1601, 27, 24, 0], [0x1401, 28, 25, 0], [0x1201, 29, 26, 0], [0x1101, 30, 27, 0],
  [0x0ac1, 31, 28, 0], [0x09c1, 32, 29, 0], [0x08a1, 33, 30, 0], [0x0521, 34, 31, 0], [0x0441, 35, 32, 0], [0x02a1, 36, 33, 0],
  [0x0221, 37, 34, 0], [0x0141, 38, 35, 0], [0x0111, 39, 36, 0], [0x0085, 40, 37, 0], [0x0049, 41, 38, 0], [0x0025, 42, 39, 0],
  [0x0015, 43, 40, 0], [0x0009, 44, 41, 0], [0x0005, 45, 42, 0], [0x0001, 45, 43, 0], [0x5601, 46, 46, 0],
];

// The MQ encoder (E.2). C is kept as a plain number: it outgrows 32 bits
// in the flush.
function mqEncoder() {
  const out = [];
  const index = new Uint8Array(1 << 16);
  const mps = new Uint8Array(1 << 16);
  let a = 0x8000;
  let c = 0;
  let ct = 12;
  let b = -1; // the byte before the first, never written
  const emit = (value) => {
    if (b >= 0) out.push(b);
    b = value;
  };
  const byteOut = () => {
    if (b === 0xff) {
      emit(Math.floor(c / 2 ** 20));
      c %= 2 ** 20;
      ct = 7;
    } else if (c < 0x8000000) {
      emit(Math.floor(c / 2 ** 19));
      c %= 2 ** 19;
      ct = 8;
    } else {
      b += 1;
      if (b === 0xff) {
        c %= 0x8000000;
        emit(Math.floor(c / 2 ** 20));
        c %= 2 ** 20;
        ct = 7;
      } else {
        emit(Math.floor(c / 2 ** 19));
        c %= 2 ** 19;
        ct = 8;
      }
    }
  };
  const renorm = () => {
    do {
      a *= 2;
      c *= 2;
      ct -= 1;
      if (ct === 0) byteOut();
    } while (a < 0x8000);
  };
  return {
    encode(cx, bit) {
      const [qe, nmps, nlps, switchFlag] = QE[index[cx]];
      a -= qe;
      if (bit === mps[cx]) {
        if (a < 0x8000) {
          if (a < qe) a = qe;
          else c += qe;
          index[cx] = nmps;
          renorm();
        } else {
          c += qe;
        }
      } else {
        if (a < qe) c += qe;
        else a = qe;
        if (switchFlag) mps[cx] = 1 - mps[cx];
        index[cx] = nlps;
        renorm();
      }
    },
    flush() {
      const temp = c + a;
      c = Math.floor(c / 0x10000) * 0x10000 + 0xffff;
      if (c >= temp) c -= 0x8000;
      c *= 2 ** ct;
      byteOut();
      c *= 2 ** ct;
      byteOut();
      if (b !== 0xff) emit(0xff);
      emit(0xac);
      emit(-1);
      return Uint8Array.from(out);
    },
  };
}

// Template 0's sixteen pixels (6.2.5.3, the nominal AT pixels among them),
// most significant first: two rows above, one row above, then this row.
const TEMPLATE0 = [
  [-2, -2], [-1, -2], [0, -2], [1, -2], [2, -2],
  [-3, -1], [-2, -1], [-1, -1], [0, -1], [1, -1], [2, -1], [3, -1],
  [-4, 0], [-3, 0], [-2, 0], [-1, 0],
];

// `rows`: arrays of 0/1 (1 black).
export function genericRegionData(rows) {
  const height = rows.length;
  const width = rows[0].length;
  const pixel = (x, y) => (x >= 0 && y >= 0 && x < width ? rows[y][x] : 0);
  const coder = mqEncoder();
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      let cx = 0;
      for (const [dx, dy] of TEMPLATE0) cx = (cx << 1) | pixel(x + dx, y + dy);
      coder.encode(cx, rows[y][x]);
    }
  }
  return coder.flush();
}

const u32 = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];

function segment(number, type, page, data) {
  return { head: Uint8Array.from([...u32(number), type, 0, page, ...u32(data.length)]), data };
}


// The page's segments: its information (7.4.8), the region (7.4.6), then
// (in a file) the end of the page and of the file.
function segmentsOf(rows, whole) {
  const height = rows.length;
  const width = rows[0].length;
  const info = Uint8Array.from([...u32(width), ...u32(height), ...u32(0), ...u32(0), 0, 0, 0]);
  const region = concatBytes([
    Uint8Array.from([...u32(width), ...u32(height), ...u32(0), ...u32(0), 0]),
    // Flags: arithmetic, template 0, no typical prediction; the AT pixels.
    Uint8Array.from([0, 3, 0xff, 0xfd, 0xff, 2, 0xfe, 0xfe, 0xfe]),
    genericRegionData(rows),
  ]);
  const list = [segment(0, 48, 1, info), segment(1, 38, 1, region)];
  if (whole) list.push(segment(2, 49, 1, new Uint8Array(0)), segment(3, 51, 0, new Uint8Array(0)));
  return list;
}

// form: 'file' (sequential), 'random' (a file of random-access
// organisation: every header, then every segment's data), 'segments'.
export function jbig2Image(rows, form = 'file') {
  if (form === 'segments') return concatBytes(segmentsOf(rows, false).flatMap((s) => [s.head, s.data]));
  const list = segmentsOf(rows, true);
  const header = Uint8Array.from([0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a, form === 'random' ? 0 : 1, ...u32(1)]);
  if (form === 'random') return concatBytes([header, ...list.map((s) => s.head), ...list.map((s) => s.data)]);
  return concatBytes([header, ...list.flatMap((s) => [s.head, s.data])]);
}
