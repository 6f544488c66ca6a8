// Zip packages written byte by byte, so a test can make one lie: entries
// that share their data, sizes that differ from the data, unknown methods.
// CRCs are left zero (the reader under test does not check them).
import { deflateSync } from 'fflate';

const u16 = (n) => [n & 0xff, (n >>> 8) & 0xff];
const u32 = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];

// entries: [{ name, data (the part's bytes), method = 8, size (declared
// size, default the data's), flags = 0, sameAs (the index of an earlier
// entry whose local header and data this one points at) }].
export function craftZip(entries) {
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
        ...u32(0x04034b50), ...u16(20), ...u16(flags), ...u16(method), ...u16(0), ...u16(0), ...u32(0),
        ...u32(compressed.length), ...u32(entry.size ?? entry.data.length), ...u16(name.length), ...u16(0),
      ]);
      chunks.push(header, name, compressed);
      offset += header.length + name.length + compressed.length;
    }
    placed[index] = { at, compressed };
    central.push(new Uint8Array([
      ...u32(0x02014b50), ...u16(20), ...u16(20), ...u16(flags), ...u16(method), ...u16(0), ...u16(0), ...u32(0),
      ...u32(compressed.length), ...u32(entry.size ?? entry.data.length), ...u16(name.length), ...u16(0), ...u16(0),
      ...u16(0), ...u16(0), ...u32(0), ...u32(at),
    ]), name);
  });
  const directoryAt = offset;
  const directorySize = central.reduce((sum, part) => sum + part.length, 0);
  const end = new Uint8Array([
    ...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(entries.length), ...u16(entries.length),
    ...u32(directorySize), ...u32(directoryAt), ...u16(0),
  ]);
  const all = [...chunks, ...central, end];
  const out = new Uint8Array(all.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of all) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
