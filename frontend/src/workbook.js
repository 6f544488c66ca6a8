// The invoice list as the bytes of an xlsx file: one sheet named `sheetName`
// of `rows` (objects keyed by the `header` names, in that column order).
// Runs in an image worker, or on the page's thread where there is none:
// writing and zipping a list of hundreds of invoices holds a thread for a
// good part of a second.
export function workbookBytes(XLSX, rows, header, sheetName) {
  const sheet = XLSX.utils.json_to_sheet(rows, { header });
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, sheetName);
  return new Uint8Array(XLSX.write(book, { bookType: 'xlsx', type: 'array' }));
}
