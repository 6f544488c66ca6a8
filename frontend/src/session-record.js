// The invoice list as the host keeps it between runs, and what a restored
// entry takes back from it. No page needed.
//
// An entry's fields are kept generically, every plain data field but the
// file, its page images and the id the host knows the file by, so a field
// added to entries later is kept (and restored) without a change here.

import { LAYOUT_MODES } from './sheets/sheet-list.js';

// The layout select's values, the automatic layout per kind among them.
export const SESSION_LAYOUTS = new Set(LAYOUT_MODES);

// Not kept: the bytes and page images are made again from the file; the
// host keeps where the file is in place of its id, and its name beside the
// fields.
const NOT_KEPT = new Set(['file', 'pages', 'sourceId', 'name', 'readError']);
// Kept, but decided by the import itself when the file is read again (the
// stored value still tells whether the entry was drawn before).
// The OCR pass's progress and the bytes' hash are the new reading's too.
const DECIDED_BY_IMPORT = new Set(['name', 'ext', 'localFileId', 'previewStatus', 'previewError', 'textRead', 'textReadError', 'contentHash']);
// Nesting deep enough for any record an entry holds; deeper values are not kept.
const MAX_DEPTH = 8;
// Longest text kept per value: names, parties and messages are far shorter.
const MAX_TEXT_LENGTH = 4096;

// JSON-safe data the page made itself: texts (no object URLs), finite
// numbers, booleans, null, and plain arrays and objects of them.
export function isPlainData(value, depth = 0) {
  if (value === null || typeof value === 'boolean') return true;
  if (typeof value === 'number') return Number.isFinite(value);
  if (typeof value === 'string') return value.length <= MAX_TEXT_LENGTH && !value.startsWith('blob:');
  if (depth >= MAX_DEPTH || typeof value !== 'object') return false;
  if (Array.isArray(value)) return value.every((item) => isPlainData(item, depth + 1));
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return false;
  return Object.values(value).every((item) => isPlainData(item, depth + 1));
}

export function keptFieldsOf(entry) {
  const fields = {};
  for (const [key, value] of Object.entries(entry || {})) {
    if (!NOT_KEPT.has(key) && isPlainData(value)) fields[key] = value;
  }
  return fields;
}

// The list as the host keeps it: { layout, sortPending, entries: [{
// sourceId, name, fields }] }, in the list's order. `sortPending`: a batch
// is still adding to the list, and would sort it at its end (so a restore
// of this record does). A row of a file the host could not read has no id:
// it is kept with the cause instead (`error`), and comes back failed.
export function sessionRecordOf(files, layoutMode, sortPending = false) {
  const entries = [];
  for (const entry of Array.isArray(files) ? files : []) {
    if (!entry) continue;
    const name = String(entry.name ?? '');
    if (typeof entry.sourceId === 'string' && entry.sourceId) {
      entries.push({ sourceId: entry.sourceId, name, fields: keptFieldsOf(entry) });
    } else if (typeof entry.readError === 'string' && entry.readError) {
      entries.push({ sourceId: '', name, error: entry.readError, fields: keptFieldsOf(entry) });
    }
  }
  return { layout: SESSION_LAYOUTS.has(layoutMode) ? layoutMode : 'dual', sortPending: Boolean(sortPending), entries };
}

const isFinished = (status) => status === 'ready' || status === 'unrecognized';

// Whether a restored entry takes its kept fields in place of recognising
// its file again: it was recognised from a drawing, and is drawn again now
// (a file that is gone or changed never gets this far).
export function takesKeptFields(entry, fields) {
  return Boolean(fields) && fields.previewStatus === 'ready' && entry.previewStatus === 'ready'
    && isFinished(fields.recognitionStatus);
}

// Puts the kept fields on a restored entry, but for those the import decides.
export function applyKeptFields(entry, fields) {
  for (const [key, value] of Object.entries(fields || {})) {
    if (!DECIDED_BY_IMPORT.has(key) && !NOT_KEPT.has(key)) entry[key] = value;
  }
}
