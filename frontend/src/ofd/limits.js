// The bounds an OFD file is read and drawn within, whoever wrote it. A real
// invoice is a few hundred kilobytes in twenty-odd parts of under 100 KB,
// one to a few pages of A4 or smaller; every bound is far beyond that and far
// below what the page can hold. A file past one fails with a message naming
// the bound; the rest of its batch goes on.
const MB = 1024 * 1024;

export const OFD_LIMITS = Object.freeze({
  // The file as it arrives.
  fileBytes: 64 * MB,
  // Entries in the package's directory.
  entries: 10000,
  // One part as inflated (a font, an image, a seal): a whole CJK font takes
  // up to about 20 MB.
  partBytes: 32 * MB,
  // One XML part as inflated, checked before it is decoded or parsed: the
  // parsed tree takes many times the text.
  xmlPartBytes: 8 * MB,
  // Everything inflated for one file, counted as it is inflated.
  packageBytes: 96 * MB,
  // Pages drawn for one file.
  pages: 50,
  // Graphic objects and glyphs read and drawn for one file, a template's
  // counted on every page that uses it: a real one-page invoice has about
  // 700, a five-page one about 4000. This bounds the time a file's drawing
  // takes (each glyph is placed and drawn on its own).
  drawing: 100_000,
  // Page blocks inside page blocks.
  nesting: 64,
  // Seals on all pages (an invoice has one or two).
  stamps: 64,
  // Pixels of the image resources and seal pictures of one file together,
  // each checked before it is decoded (a scan of an A4 page at 300 dpi has
  // 8.7 million).
  imagePixels: 25_000_000,
  // A page's side in millimetres (a side of 5 m is no printable page).
  pageSideMm: 5000,
  // Pixels of one page's canvas: a larger page is drawn at fewer pixels per
  // millimetre (A3 at the PDF pages' resolution is 9.1 million).
  pagePixels: 10_000_000,
});

// A seal drawn as an OFD document of its own: a ring and a few words.
export const SEAL_OFD_LIMITS = Object.freeze({
  ...OFD_LIMITS,
  packageBytes: 16 * MB,
  drawing: 10_000,
  stamps: 0,
  imagePixels: 4_000_000,
});

export function megabytes(bytes) {
  return `${(bytes / MB).toFixed(bytes < 10 * MB ? 1 : 0)} MB`;
}
