// The sheet plan the host writes the merged PDF (and prints) from: the same
// sheets, slots and divider lines as the composed bitmaps, stated in points
// on A4 pages, with each invoice file's own bytes (or, for a file the host
// read itself, its id), so the host can place the invoices' own pages as
// vectors. The layout is decided here, by compose.js, and nowhere else.

import { sheetGeometry, withCutLines } from './compose.js';
import { placedPages, sheetList } from './sheet-list.js';
import { bytesToBase64, canvasToPngBlob, decodeImageFile } from '../utils.js';
import { create2dCanvas, releaseCanvas } from '../import/render-pages.js';

export { placedPages };

// jsPDF's A4, so both routes give pages of the same size.
export const A4_POINTS = Object.freeze({ width: 595.28, height: 841.89 });

function imageTypeOf(file) {
  const name = String(file && file.name ? file.name : '').toLowerCase();
  const type = String(file && file.type ? file.type : '').toLowerCase();
  if (type === 'image/png' || name.endsWith('.png')) return 'png';
  if (type === 'image/jpeg' || name.endsWith('.jpg') || name.endsWith('.jpeg')) return 'jpeg';
  return '';
}

// What goes into a slot: the PDF's own page, the image file itself, or (for
// anything else, such as pages converted from other formats) the rendered
// page image.
function sourceKeyOf(placed) {
  const { entry, number, image } = placed;
  const ref = typeof entry.sourceId === 'string' ? entry.sourceId : '';
  if (entry.ext === 'pdf' && entry.file) return { key: entry, type: 'pdf', blob: entry.file, ref, page: number };
  const type = entry.pages.length === 1 ? imageTypeOf(entry.file) : '';
  // A photo shown straightened is straightened by the host from the file
  // and the corners its sheet was found at.
  const paper = Array.isArray(entry.paper) && !entry.showOriginal ? entry.paper : null;
  if (type) return { key: entry, type, blob: entry.file, ref, page: 1, paper };
  return { key: image, type: 'png', blob: image.blob, ref: '', page: 1, fullSize: image.fullSize };
}

// Clockwise quarter turns (0-3) that stand a page image's file upright.
function uprightTurnOf(image) {
  const turn = Number(image && image.turn);
  return Number.isInteger(turn) && turn > 0 && turn < 4 ? turn : 0;
}

function pointsOf(geometry, layoutWidth, layoutHeight) {
  const sx = layoutWidth / geometry.width;
  const sy = layoutHeight / geometry.height;
  return {
    box: (slot) => ({ x: slot.x * sx, y: slot.y * sy, width: slot.width * sx, height: slot.height * sy }),
    line: ([x1, y1, x2, y2]) => [x1 * sx, y1 * sy, x2 * sx, y2 * sy],
    width: geometry.lineWidth * sx,
    dash: Array.isArray(geometry.dash) ? geometry.dash.map((value) => value * sx) : null,
  };
}

// The plan's shape without the bytes: sheets with slots naming sources by
// index, and the list of sources (their blobs still to be read). Exported for
// tests; `buildSheetPlan` adds the bytes. `layout` is a layout mode or the
// sheet settings of sheet-list.js (the automatic layout, cut lines, the
// summary).
export function planLayout(files, layout, showDivider, constants) {
  const sources = [];
  const indexOf = new Map();
  const pageImages = new Map();  // "source:page" -> the rendered page image
  const slotSource = (placed) => {
    const found = sourceKeyOf(placed);
    if (!indexOf.has(found.key)) {
      indexOf.set(found.key, sources.length);
      sources.push({
        type: found.type,
        name: String(placed.entry.name ?? ''),
        blob: found.blob,
        ref: found.ref,
        paper: found.paper || null,
        fullSize: typeof found.fullSize === 'function' ? found.fullSize : null,
      });
    }
    const source = indexOf.get(found.key);
    pageImages.set(`${source}:${found.page}`, placed.image);
    // A page that stands turned in its file (a scan, a photo) was drawn
    // upright for the preview; the file's own page is turned where placed.
    const turn = found.key === placed.image ? 0 : uprightTurnOf(placed.image);
    return turn ? { source, page: found.page, turn } : { source, page: found.page };
  };

  const sheets = [];
  for (const item of sheetList(files, layout, showDivider)) {
    if (item.type === 'summary') {
      // Texts and rules only, already in points on a portrait A4 page.
      sheets.push({
        width: A4_POINTS.width,
        height: A4_POINTS.height,
        orientation: 'portrait',
        quarterTurn: false,
        slots: [],
        lines: [],
        lineWidth: 0,
        marks: item.page.marks,
      });
    } else if (item.layout === 'single') {
      // A single page is shown whole and centred on a portrait A4 page.
      const [placed] = item.pages;
      sheets.push({
        width: A4_POINTS.width,
        height: A4_POINTS.height,
        orientation: 'portrait',
        quarterTurn: false,
        slots: [{ x: 0, y: 0, width: A4_POINTS.width, height: A4_POINTS.height, ...slotSource(placed) }],
        lines: [],
        lineWidth: 0,
      });
    } else {
      const plain = sheetGeometry(item.layout, constants);
      const geometry = item.cutLines ? withCutLines(plain, constants) : plain;
      const landscape = geometry.orientation === 'landscape';
      const width = landscape ? A4_POINTS.height : A4_POINTS.width;
      const height = landscape ? A4_POINTS.width : A4_POINTS.height;
      const to = pointsOf(geometry, width, height);
      const drawn = item.showDivider;
      sheets.push({
        width,
        height,
        orientation: geometry.orientation,
        quarterTurn: geometry.quarterTurn,
        slots: item.pages.map((placed, i) => ({ ...to.box(geometry.slots[i]), ...slotSource(placed) })),
        lines: drawn ? geometry.lines.map(to.line) : [],
        lineWidth: drawn ? to.width : 0,
        ...(drawn && to.dash ? { lineDash: to.dash, lineColor: geometry.lineColor } : {}),
      });
    }
  }
  return { sheets, sources, pageImageOf: (source, page) => pageImages.get(`${source}:${page}`) };
}

async function blobBase64(blob) {
  if (!(blob instanceof Blob)) throw new Error('加载预览图片失败');
  return bytesToBase64(new Uint8Array(await blob.arrayBuffer()), blob.type || 'application/octet-stream');
}

// A picture shown as it is (a JPEG or plain PNG is its own page image) cannot
// stand in for itself where the host could not read its bytes: what the page
// shows of it is drawn anew.
async function redrawn(blob) {
  const image = await decodeImageFile(blob);
  const { canvas, context } = create2dCanvas(image.naturalWidth, image.naturalHeight);
  try {
    // On white, as the sheet shows it: what a damaged file lacks is paper.
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0);
    return await canvasToPngBlob(canvas);
  } finally {
    releaseCanvas(canvas);
  }
}

const asks = (answer, key) => Boolean(answer && typeof answer === 'object' && Array.isArray(answer[key]));

// Runs `call(plan)` with the plan of the current queue. A file the host read
// itself goes by its id; when the host answers that it cannot read some of
// those back as they were, their bytes go along in the next call. When it
// answers that it cannot read some PDF pages, their rendered images go along
// in the next. So the output never loses a page the preview shows. Print
// and merged PDF get the same plan: nothing of the preview's zoom, scroll or
// size goes into it.
export async function withSheetPlan(files, layoutMode, showDivider, constants, call) {
  const layout = planLayout(files, layoutMode, showDivider, constants);
  const sources = [];
  const withPaper = (record, source) => (source.paper ? { ...record, paper: source.paper } : record);
  for (const source of layout.sources) {
    if (source.ref) sources.push(withPaper({ type: source.type, name: source.name, ref: source.ref }, source));
    else {
      // A page image drawn only as sharp as the preview needs (a page drawn
      // from data) goes out drawn again at full size.
      const blob = source.fullSize ? await source.fullSize() : source.blob;
      sources.push(withPaper({ type: source.type, name: source.name, data: await blobBase64(blob) }, source));
    }
  }
  const plan = { sources, sheets: layout.sheets };
  let answer = await call(plan);
  if (asks(answer, 'needSources')) {
    for (const index of answer.needSources) {
      const source = layout.sources[index];
      if (!source) throw new Error('预览页面数据无效');
      sources[index] = withPaper({ type: source.type, name: source.name, data: await blobBase64(source.blob) }, source);
    }
    answer = await call(plan);
    if (asks(answer, 'needSources')) throw new Error('预览页面数据无效');
  }
  if (asks(answer, 'needPageImages')) {
    for (const { source, page } of answer.needPageImages) {
      const image = layout.pageImageOf(source, page);
      if (!image) throw new Error('预览页面数据无效');
      const fallback = sources.length;
      // A page image drawn only as sharp as the preview needs is drawn again
      // at full size for the output; one drawn upright stands in as it is
      // (the host turns the file's page, not its stand-in).
      let blob = typeof image.fullSize === 'function' && !uprightTurnOf(image) ? await image.fullSize() : image.blob;
      if (blob === layout.sources[source]?.blob) blob = await redrawn(blob);
      sources.push({ type: 'png', name: sources[source] ? sources[source].name : '', data: await blobBase64(blob) });
      for (const sheet of plan.sheets) {
        for (const slot of sheet.slots) if (slot.source === source && slot.page === page) slot.fallback = fallback;
      }
    }
    answer = await call(plan);
    if (asks(answer, 'needPageImages') || asks(answer, 'needSources')) throw new Error('预览页面数据无效');
  }
  return answer;
}
