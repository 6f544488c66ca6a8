// The invoice list as a spreadsheet: a book of worksheets, each a header row
// and rows of cells in typed columns, with column widths fitted to what they
// hold. The host writes it (bold frozen header, filters, number and date
// formats); where the host cannot, SheetJS writes the same book here, with
// everything its community build can write (no bold, no frozen row).
//
// book: { sheets: [{ name, filter, columns: [{ header, type, width }], rows: [[cell]] }] }
// type: 'text' | 'amount' (yuan, shown 0.00) | 'count' | 'date' (text
// yyyy-mm-dd, written as a real date shown so); a cell is a string, a finite
// number or ''. A string in a number column stays text (a words row).

export const COLUMN_TYPES = ['text', 'amount', 'count', 'date'];
export const AMOUNT_FORMAT = '0.00';
export const DATE_FORMAT = 'yyyy-mm-dd';
const MIN_WIDTH = 6;
// Excel's own limit is 255; past this a column is a wall of one name.
const MAX_WIDTH = 80;

// Character cells as a spreadsheet shows them: CJK and full-width forms take
// two, the rest one.
export function displayWidth(text) {
  let width = 0;
  for (const char of String(text)) {
    const code = char.codePointAt(0);
    const wide = (code >= 0x1100 && code <= 0x115f) || (code >= 0x2e80 && code <= 0xa4cf) || (code >= 0xac00 && code <= 0xd7a3)
      || (code >= 0xf900 && code <= 0xfaff) || (code >= 0xfe30 && code <= 0xfe4f) || (code >= 0xff00 && code <= 0xff60)
      || (code >= 0xffe0 && code <= 0xffe6) || code >= 0x20000;
    width += wide ? 2 : 1;
  }
  return width;
}

function shownText(cell, type) {
  if (typeof cell === 'number') return type === 'amount' ? cell.toFixed(2) : String(cell);
  return String(cell ?? '');
}

// Wide enough for the header and every cell whole (a 20-digit check code, a
// company's full name), within MIN_WIDTH..MAX_WIDTH; a little room for the
// filter button beside the header.
export function fittedWidths(header, types, rows) {
  return header.map((title, column) => {
    let widest = displayWidth(title) + 3;
    for (const row of rows) widest = Math.max(widest, displayWidth(shownText(row[column], types[column])));
    return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, widest + 2));
  });
}

// A worksheet of the book from rows keyed by header names.
export function worksheetOf(name, header, types, records, { filter = true } = {}) {
  const rows = records.map((record) => header.map((title, i) => {
    const value = Array.isArray(record) ? record[i] : record[title];
    return typeof value === 'number' && Number.isFinite(value) ? value : String(value ?? '');
  }));
  const widths = fittedWidths(header, types, rows);
  return { name, filter, columns: header.map((title, i) => ({ header: title, type: types[i], width: widths[i] })), rows };
}

// yyyy-mm-dd of a real calendar day, as an Excel day number (1900 system);
// null otherwise.
export function excelDay(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text));
  if (!match) return null;
  const [year, month, day] = match.slice(1).map(Number);
  const time = Date.UTC(year, month - 1, day);
  const date = new Date(time);
  if (year < 1900 || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  // Day 25569 is 1970-01-01; Excel counts 1900-02-29, which was no day.
  return time / 86400000 + 25569;
}

function sheetJsCell(value, type) {
  if (typeof value === 'number') {
    if (type === 'amount') return { t: 'n', v: value, z: AMOUNT_FORMAT };
    return { t: 'n', v: value };
  }
  if (type === 'date') {
    const day = excelDay(value);
    if (day !== null) return { t: 'n', v: day, z: DATE_FORMAT };
  }
  return { t: 's', v: value };
}

// The book's bytes as SheetJS writes them. Runs in an image worker, or on
// the page's thread where there is none: writing and zipping a list of
// hundreds of invoices holds a thread for a good part of a second.
export function workbookBytes(XLSX, book) {
  const out = XLSX.utils.book_new();
  for (const sheet of book.sheets) {
    const types = sheet.columns.map((column) => column.type);
    const aoa = [sheet.columns.map((column) => column.header), ...sheet.rows.map((row) => row.map((value, i) => sheetJsCell(value, types[i])))];
    const worksheet = XLSX.utils.aoa_to_sheet(aoa);
    worksheet['!cols'] = sheet.columns.map((column) => ({ wch: column.width }));
    if (sheet.filter && sheet.rows.length) {
      worksheet['!autofilter'] = { ref: XLSX.utils.encode_range({ s: { r: 0, c: 0 }, e: { r: sheet.rows.length, c: sheet.columns.length - 1 } }) };
    }
    XLSX.utils.book_append_sheet(out, worksheet, sheet.name);
  }
  // Deflated, as the host's is: a list of 5000 entries is 5.7 MB stored, 1.3 MB so.
  return new Uint8Array(XLSX.write(out, { bookType: 'xlsx', type: 'array', compression: true }));
}
