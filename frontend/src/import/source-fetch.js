// A file fetched from the host's source route ("/sources/<id>") in parts of
// SOURCE_PART_BYTES: no one response holds a large file, and a PDF whose
// first part has no PDF header (zeros under a PDF's name) is refused before
// the rest is fetched. A host that answers ranges whole (200) is read whole.
import { NOT_PDF, PDF_LIMITS, hasPdfHeader } from './pdf-bounds.js';

export const SOURCE_PART_BYTES = 8 * 1024 * 1024;
// Longest reason for a failed fetch shown in a row.
const MAX_REASON_LENGTH = 500;

// Why a file was not taken (the row shows it as it is), as opposed to a
// fetch that failed.
export class RefusedFile extends Error {}

async function fetchPart(url, from) {
  const response = await fetch(url, { headers: { Range: `bytes=${from}-${from + SOURCE_PART_BYTES - 1}` } });
  if (!response.ok) {
    const reason = (await response.text().catch(() => '')).trim().slice(0, MAX_REASON_LENGTH);
    throw new Error(reason || `HTTP ${response.status}`);
  }
  const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(response.headers.get('Content-Range') || '');
  const blob = await response.blob();
  if (response.status !== 206 || !range) return { blob, total: blob.size };
  if (Number(range[1]) !== from || blob.size !== Number(range[2]) - from + 1) throw new Error('文件已改变');
  return { blob, total: Number(range[3]) };
}

async function checkHead(blob) {
  const head = new Uint8Array(await blob.slice(0, PDF_LIMITS.headerWindow).arrayBuffer());
  if (!hasPdfHeader(head)) throw new RefusedFile(NOT_PDF);
}

// The file's bytes as one Blob; `pdf`: the file is to be read as a PDF.
export async function fetchSourceBytes(url, { pdf = false } = {}) {
  const first = await fetchPart(url, 0);
  if (pdf && first.blob.size > 0) await checkHead(first.blob);
  if (first.blob.size >= first.total) return first.blob;
  const parts = [first.blob];
  for (let at = first.blob.size; at < first.total;) {
    const next = await fetchPart(url, at);
    if (next.total !== first.total || next.blob.size === 0) throw new Error('文件已改变');
    parts.push(next.blob);
    at += next.blob.size;
  }
  return new Blob(parts);
}
