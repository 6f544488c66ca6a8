// A zip package read the way a hostile one cannot exploit: the central
// directory first (nothing is inflated to list the parts), every entry's data
// checked to lie in the file, before the directory and apart from every other
// entry's (overlapping entries are how a few hundred kilobytes inflate to
// gigabytes), and a part inflated only when asked for, into exactly the size
// the directory declares. fflate does the inflating; the caller bounds the
// declared sizes before asking.
import { Inflate } from 'fflate';

export class ZipError extends Error {}

const END_OF_DIRECTORY = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_END_OF_DIRECTORY = 0x06064b50;
const DIRECTORY_ENTRY = 0x02014b50;
const LOCAL_HEADER = 0x04034b50;
const STORED = 0;
const DEFLATED = 8;
const ENCRYPTED = 0x1;
const UTF8_NAMES = 0x800;
// Compressed bytes handed to the inflater at a time: deflate expands about a
// thousandfold at most, so no single step makes more than about 16 MB of
// output before the size check sees it.
const INFLATE_STEP = 16 * 1024;

function u16(bytes, at) {
  return bytes[at] | (bytes[at + 1] << 8);
}

function u32(bytes, at) {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

function u64(bytes, at) {
  const value = u32(bytes, at) + u32(bytes, at + 4) * 2 ** 32;
  if (!Number.isSafeInteger(value)) throw new ZipError('压缩包目录损坏: 数值过大');
  return value;
}

function nameOf(raw, flags) {
  if (flags & UTF8_NAMES) return new TextDecoder('utf-8').decode(raw);
  // Without the flag the names are in the writer's code page; OFD part
  // names are ASCII, and anything else keeps its bytes as Latin-1.
  return new TextDecoder('latin1').decode(raw);
}

function findEndOfDirectory(bytes) {
  const lowest = Math.max(0, bytes.length - 22 - 0xffff);
  for (let at = bytes.length - 22; at >= lowest; at -= 1) {
    if (u32(bytes, at) === END_OF_DIRECTORY && at + 22 + u16(bytes, at + 20) <= bytes.length) return at;
  }
  throw new ZipError('找不到压缩包目录（文件不完整或不是zip压缩包）');
}

// { count, offset, size, end }: where the directory lies, and where the
// data must end (the start of the records after it).
function directoryOf(bytes) {
  const eocd = findEndOfDirectory(bytes);
  if (u16(bytes, eocd + 4) !== 0 || u16(bytes, eocd + 6) !== 0) throw new ZipError('不支持分卷压缩包');
  let count = u16(bytes, eocd + 10);
  let size = u32(bytes, eocd + 12);
  let offset = u32(bytes, eocd + 16);
  let end = eocd;
  if (count === 0xffff || size === 0xffffffff || offset === 0xffffffff) {
    const locator = eocd - 20;
    if (locator < 0 || u32(bytes, locator) !== ZIP64_LOCATOR) throw new ZipError('压缩包目录损坏: 缺少ZIP64目录');
    const record = u64(bytes, locator + 8);
    if (record < 0 || record + 56 > locator || u32(bytes, record) !== ZIP64_END_OF_DIRECTORY) throw new ZipError('压缩包目录损坏: ZIP64目录位置不对');
    count = u64(bytes, record + 32);
    size = u64(bytes, record + 40);
    offset = u64(bytes, record + 48);
    end = record;
  }
  if (offset + size > end) throw new ZipError('压缩包目录损坏: 目录超出文件');
  // Every directory record takes at least 46 bytes.
  if (count * 46 > size) throw new ZipError('压缩包目录损坏: 条目数与目录大小不符');
  return { count, offset, size, end };
}

// The zip64 extra field holds, in this order, whichever of the three values
// the record itself marks as 0xFFFFFFFF.
function applyZip64(entry, bytes, start, length) {
  for (let at = start; at + 4 <= start + length;) {
    const id = u16(bytes, at);
    const fieldSize = u16(bytes, at + 2);
    if (at + 4 + fieldSize > start + length) break;
    if (id === 0x0001) {
      let field = at + 4;
      const take = () => {
        if (field + 8 > at + 4 + fieldSize) throw new ZipError(`压缩包目录损坏: ${entry.name}`);
        const value = u64(bytes, field);
        field += 8;
        return value;
      };
      if (entry.size === 0xffffffff) entry.size = take();
      if (entry.compressedSize === 0xffffffff) entry.compressedSize = take();
      if (entry.offset === 0xffffffff) entry.offset = take();
      return;
    }
    at += 4 + fieldSize;
  }
}

// The entries of the package: [{ name, method, flags, size, compressedSize,
// offset, dataStart, dataEnd }]. Fails on a damaged directory, more than
// `maxEntries` entries, or entries whose data overlap.
export function readZipDirectory(bytes, { maxEntries }) {
  const directory = directoryOf(bytes);
  if (directory.count > maxEntries) throw new ZipError(`压缩包条目过多: ${directory.count}个（上限${maxEntries}个）`);
  const entries = [];
  let at = directory.offset;
  const directoryEnd = directory.offset + directory.size;
  for (let i = 0; i < directory.count; i += 1) {
    if (at + 46 > directoryEnd || u32(bytes, at) !== DIRECTORY_ENTRY) throw new ZipError('压缩包目录损坏');
    const nameLength = u16(bytes, at + 28);
    const extraLength = u16(bytes, at + 30);
    const commentLength = u16(bytes, at + 32);
    const next = at + 46 + nameLength + extraLength + commentLength;
    if (next > directoryEnd) throw new ZipError('压缩包目录损坏');
    const flags = u16(bytes, at + 8);
    const entry = {
      name: nameOf(bytes.subarray(at + 46, at + 46 + nameLength), flags),
      flags,
      method: u16(bytes, at + 10),
      compressedSize: u32(bytes, at + 20),
      size: u32(bytes, at + 24),
      offset: u32(bytes, at + 42),
    };
    applyZip64(entry, bytes, at + 46 + nameLength, extraLength);
    // The data starts after the local header, whose name and extra field
    // may differ in length from the directory's.
    const local = entry.offset;
    if (local + 30 > directory.offset || u32(bytes, local) !== LOCAL_HEADER) throw new ZipError(`压缩包条目损坏: ${entry.name}`);
    entry.dataStart = local + 30 + u16(bytes, local + 26) + u16(bytes, local + 28);
    entry.dataEnd = entry.dataStart + entry.compressedSize;
    if (entry.dataEnd > directory.offset) throw new ZipError(`压缩包条目超出数据区: ${entry.name}`);
    entries.push(entry);
    at = next;
  }
  const byPlace = entries.slice().sort((a, b) => a.offset - b.offset);
  for (let i = 1; i < byPlace.length; i += 1) {
    if (byPlace[i].offset < byPlace[i - 1].dataEnd) throw new ZipError(`压缩包条目重叠: ${byPlace[i - 1].name} 与 ${byPlace[i].name}`);
  }
  return entries;
}

// The entry's bytes, exactly `entry.size` of them: a part that inflates to
// more or less than its directory record says is refused, and inflating
// stops as soon as it would go past that size.
export function inflateEntry(bytes, entry) {
  if (entry.flags & ENCRYPTED) throw new ZipError(`部件已加密: ${entry.name}`);
  const data = bytes.subarray(entry.dataStart, entry.dataEnd);
  if (entry.method === STORED) {
    if (entry.compressedSize !== entry.size) throw new ZipError(`部件大小与目录不符: ${entry.name}`);
    return data;
  }
  if (entry.method !== DEFLATED) throw new ZipError(`不支持的压缩方式${entry.method}: ${entry.name}`);
  const out = new Uint8Array(entry.size);
  let written = 0;
  const inflater = new Inflate((chunk) => {
    if (written + chunk.length > out.length) throw new ZipError(`部件大小与目录不符: ${entry.name}（解压后超过${out.length}字节）`);
    out.set(chunk, written);
    written += chunk.length;
  });
  try {
    for (let at = 0; ; at += INFLATE_STEP) {
      const last = at + INFLATE_STEP >= data.length;
      inflater.push(data.subarray(at, at + INFLATE_STEP), last);
      if (last) break;
    }
  } catch (error) {
    if (error instanceof ZipError) throw error;
    throw new ZipError(`部件无法解压: ${entry.name}: ${error && error.message ? error.message : String(error)}`);
  }
  if (written !== out.length) throw new ZipError(`部件大小与目录不符: ${entry.name}（解压后${written}字节，目录为${out.length}字节）`);
  return out;
}
