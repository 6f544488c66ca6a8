// Fixed numbers of the page: rendering resolution, QR search areas and the
// pixel size of composed A4 sheets.

export function createConstants() {
  return Object.freeze({
    PDF_RENDER_SCALE: 3,
    // Where the outputs take the invoices' own pages, a PDF's page image only
    // feeds the preview: drawn at this scale per unit of device pixel ratio
    // (never above PDF_RENDER_SCALE). The widest sheet the preview shows is
    // 418 CSS pixels at zoom 2.5, and no invoice page spans it with more
    // than an A4 width (595 pt): 1.76 pixels per point.
    PDF_PREVIEW_SCALE: 2,
    IMAGE_MAX_EDGE: 7000,
    // Fractions of the page image, tried in order; the invoice QR code sits in
    // the top-left corner, the next regions catch scans with wider margins.
    // A railway ticket has its code on the right, halfway down: its region
    // comes last, so an invoice whose code is where invoices have it is
    // searched no longer than before. Its code is large (`coarse`): where the
    // page image shows no code, only the other regions are drawn again
    // sharper.
    QR_SCAN_REGIONS: Object.freeze([
      Object.freeze({ left: 0, top: 0, width: 0.42, height: 0.42 }),
      Object.freeze({ left: 0, top: 0, width: 0.5, height: 0.5 }),
      Object.freeze({ left: 0, top: 0, width: 0.58, height: 0.46 }),
      Object.freeze({ left: 0.58, top: 0.12, width: 0.42, height: 0.76, coarse: true }),
    ]),
    COMPOSE_PAGE_WIDTH: 3508,
    COMPOSE_PAGE_HEIGHT: 4961,
    COMPOSE_LANDSCAPE_PAGE_WIDTH: 4961,
    COMPOSE_LANDSCAPE_PAGE_HEIGHT: 3508,
    // Sheet positions are stated on a 2480-pixel-wide grid (A4 at 300 dpi).
    COMPOSE_SCALE: 3508 / 2480,
  });
}
