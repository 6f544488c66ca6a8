// Zip packages written byte by byte, so a test can make one lie: entries
// that share their data, sizes that differ from the data, unknown methods.
// CRCs are left zero (the reader under test does not check them) unless an
// entry gives its own (`crc`).
import { deflateSync } from 'fflate';

const u16 = (n) => [n & 0xff, (n >>> 8) & 0xff];
const u32 = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];
const u64 = (n) => [...u32(n % 2 ** 32), ...u32(Math.floor(n / 2 ** 32))];

// entries: [{ name, data (the part's bytes), method = 8, size (declared
// size, default the data's), flags = 0, sameAs (the index of an earlier
// entry whose local header and data this one points at) }]. `zip64`: every
// directory record keeps its sizes and offset in a zip64 extra field, and the
// directory's end is a zip64 record, as writers that always use zip64 do.
export function craftZip(entries, { zip64 = false } = {}) {
  const chunks = [];
  let offset = 0;
  const central = [];
  const placed = [];
  entries.forEach((entry, index) => {
    const name = new TextEncoder().encode(entry.name);
    const method = entry.method ?? 8;
    const flags = (entry.flags ?? 0) | 0x800;
    let at;
    let compressed;
    if (entry.sameAs !== undefined) {
      ({ at, compressed } = placed[entry.sameAs]);
    } else {
      compressed = method === 8 ? deflateSync(entry.data) : entry.data;
      at = offset;
      const header = new Uint8Array([
        ...u32(0x04034b50), ...u16(20), ...u16(flags), ...u16(method), ...u16(0), ...u16(0), ...u32(entry.crc ?? 0),
        ...u32(compressed.length), ...u32(entry.size ?? entry.data.length), ...u16(name.length), ...u16(0),
      ]);
      chunks.push(header, name, compressed);
      offset += header.length + name.length + compressed.length;
    }
    placed[index] = { at, compressed };
    const size = entry.size ?? entry.data.length;
    const extra = zip64 ? new Uint8Array([...u16(1), ...u16(24), ...u64(size), ...u64(compressed.length), ...u64(at)]) : new Uint8Array(0);
    const big = (n) => (zip64 ? 0xffffffff : n);
    central.push(new Uint8Array([
      ...u32(0x02014b50), ...u16(45), ...u16(45), ...u16(flags), ...u16(method), ...u16(0), ...u16(0), ...u32(entries[index].crc ?? 0),
      ...u32(big(compressed.length)), ...u32(big(size)), ...u16(name.length), ...u16(extra.length), ...u16(0),
      ...u16(0), ...u16(0), ...u32(0), ...u32(big(at)),
    ]), name, extra);
  });
  const directoryAt = offset;
  const directorySize = central.reduce((sum, part) => sum + part.length, 0);
  const records = [];
  if (zip64) {
    const recordAt = directoryAt + directorySize;
    records.push(new Uint8Array([
      ...u32(0x06064b50), ...u64(44), ...u16(45), ...u16(45), ...u32(0), ...u32(0),
      ...u64(entries.length), ...u64(entries.length), ...u64(directorySize), ...u64(directoryAt),
    ]), new Uint8Array([...u32(0x07064b50), ...u32(0), ...u64(recordAt), ...u32(1)]));
  }
  const small = (n, max) => (zip64 ? max : n);
  const end = new Uint8Array([
    ...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(small(entries.length, 0xffff)), ...u16(small(entries.length, 0xffff)),
    ...u32(small(directorySize, 0xffffffff)), ...u32(small(directoryAt, 0xffffffff)), ...u16(0),
  ]);
  return concatBytes([...chunks, ...central, ...records, end]);
}

// The parts' bytes one after another.
export function concatBytes(parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
