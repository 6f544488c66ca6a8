// Sheet composition, the preview panel with zoom and panning, and printing.

import {
  collectPageImages,
  drawSheet,
  previewGeometry,
  scaleGeometry,
  sheetGeometry,
  withCutLines,
} from '../sheets/compose.js';
import { LAYOUT_LABELS, sheetList } from '../sheets/sheet-list.js';
import { SUMMARY_FONT_FAMILY, SUMMARY_PAGE, drawSummaryPage } from '../sheets/summary-sheet.js';
import { canvasToPngBlob, errorText, escapeHtml, loadImage, nextFrame, releaseImage } from '../utils.js';
import { imageWorkersOf } from '../import/image-workers.js';
import { workersDrawLikePage } from '../sheets/sheet-drawing-check.js';
import { withSheetPlan } from '../sheets/sheet-plan.js';
import { afterNextUpdate } from '../frame-writes.js';
import { currentFrameScale } from '../scaling.js';

const PRINT_CLEANUP_DELAY_MS = 1000;
const PAN_IGNORED_TARGETS = 'button, select, input, a';
// The widest a paper frame of the panel gets, in CSS pixels (.a4-paper).
const PAPER_FRAME_MAX_WIDTH = 418;
// Zoom clicks come in bursts; the visible sheets are redrawn once it ends.
const SHARPEN_DELAY_MS = 150;
// Sheets within this distance of the scroll box count as visible, so the next
// ones are already sharp when scrolled to.
const VISIBLE_MARGIN = '50% 0px';
// Sheets whose images load at once; the rest get theirs one per turn of the
// page's thread, so showing hundreds of sheets never holds it while they
// load. (Each frame contains its own layout, so one image arriving costs a
// few milliseconds; a dozen at a time held the thread 60-90 ms a turn.)
const EAGER_SHEETS = 12;
const SHEETS_PER_TURN = 1;
// Sheets whose images hold their bitmap at once: those in view (or about to
// be) and the ones last seen, up to this many. A loaded image keeps its PNG
// and, once painted, its decoded pixels in the page's process (about a
// megabyte a sheet at the panel's width): five hundred sheets held half a
// gigabyte. The others keep their source in data-src until they come near
// the view again.
export const LOADED_SHEETS_MAX = 40;

export function normalizePreviewPage(page) {
  if (!page || typeof page !== 'object' || !('src' in page)) throw new Error('预览页面数据无效');
  return {
    src: String(page.src),
    orientation: page.orientation === 'landscape' ? 'landscape' : 'portrait',
  };
}

function zoomScale(zoom) {
  return Number.isFinite(zoom) ? zoom : 1;
}

// The heading over the first sheet of a kind's run in the automatic layout,
// or over the first summary page.
export function groupLabelText(record) {
  if (record && record.summary && record.summaryNumber === 1) return `汇总表 · 共 ${record.summaryCount} 页`;
  const group = record && record.group;
  if (!group || !group.first) return '';
  return `${group.label} · ${LAYOUT_LABELS[group.layout] || ''} · 共 ${group.sheets} 页`;
}

// `deferred`: the image's source waits in data-src until it is handed over.
// `groupLabel`: a heading above the sheet, where a run of sheets begins.
export function previewPageTemplate(sheet, number, zoom, deferred = false, groupLabel = '') {
  const paperClass = sheet.orientation === 'landscape' ? 'a4-paper landscape' : 'a4-paper';
  const style = `transform: scale(${zoomScale(zoom)}); transform-origin: center center;`;
  const heading = groupLabel ? `<div class="page-group-label">${escapeHtml(groupLabel)}</div>\n` : '';
  return `${heading}<div class="page-label">第 ${escapeHtml(number)} 页</div>
<div class="paper-shell">
  <div class="${escapeHtml(paperClass)}" data-orientation="${escapeHtml(sheet.orientation)}">
    <div class="paper-stage"><img ${deferred || !sheet.src ? 'data-src' : 'src'}="${escapeHtml(sheet.src)}" alt="预览页-${escapeHtml(number)}" style="${escapeHtml(style)}" draggable="false" decoding="async"></div>
  </div>
</div>`;
}

export function printPageRules(pageSize) {
  return [
    `@page { size: ${pageSize}; margin: 0; }`,
    'body { margin: 0; background: #fff; }',
    '#print-root { padding: 0; background: #fff; }',
  ].join('\n');
}

// Each sheet fills its page as in the merged PDF, whatever the preview's zoom.
export function printCopyMarkup(sheets) {
  return sheets
    .map((sheet, index) => {
      const last = index === sheets.length - 1;
      const pageBreak = last ? '' : 'page-break-after:always;';
      const landscape = sheet.orientation === 'landscape';
      // WebKitGTK lays pages out at a paper height rounded down to whole
      // points (595 pt is 0.37 px short of 210 mm), so a block of the full
      // page height spills a blank page after every landscape sheet. The block
      // clips half a millimetre off the bottom, inside the sheet's white margin.
      const clip = `height:${landscape ? '209.5mm' : '296.5mm'};overflow:hidden;`;
      const outer = `${pageBreak}padding:0;display:flex;justify-content:center;${clip}`;
      const [boxWidth, boxHeight] = landscape ? ['297mm', '210mm'] : ['210mm', '297mm'];
      const box = `width:${boxWidth};height:${boxHeight};overflow:hidden;display:flex;justify-content:center;align-items:flex-start;background:#fff;`;
      const image = 'width:100%;max-width:none;display:block;height:auto;';
      return `<div data-orientation="${escapeHtml(sheet.orientation)}" style="${escapeHtml(outer)}"><div style="${escapeHtml(box)}"><img src="${escapeHtml(sheet.src)}" alt="" style="${escapeHtml(image)}"></div></div>`;
    })
    .join('');
}

export function createPreviewService(ctx) {
  const { state, elements, constants } = ctx;

  let rebuildScheduled = false;
  // Each rebuild takes the next number; only the newest may install its sheets.
  let rebuildGeneration = 0;
  // Object URLs an output operation is still reading: url -> number of holders.
  // Revoking such a URL waits until the last holder lets go.
  const heldUrls = new Map();
  const revokeWhenReleased = new Set();
  // Identifies the newest print, so an older print's clean-up leaves its copy alone.
  let printToken = 0;

  function services() {
    return ctx.services;
  }

  function refreshToolbar() {
    services().queue.renderToolbarState();
  }

  function revokeUrl(src) {
    if (!src.startsWith('blob:')) return;
    if (heldUrls.has(src)) revokeWhenReleased.add(src);
    else URL.revokeObjectURL(src);
  }

  function revokePageSources(records) {
    if (!Array.isArray(records)) return;
    for (const record of records) {
      if (!record || record.ownsSrc !== true) continue;
      const src = record.src != null ? String(record.src) : '';
      revokeUrl(src);
      // A preview sheet shown sharper than its zoom-1 bitmap owns both.
      if (typeof record.baseSrc === 'string' && record.baseSrc !== src) revokeUrl(record.baseSrc);
    }
  }

  // Keeps the blob URLs of the given records alive until the returned function
  // is called (once), whoever tries to revoke them meanwhile.
  function holdPageSources(records) {
    const urls = (Array.isArray(records) ? records : [])
      .map((record) => (record && record.src != null ? String(record.src) : ''))
      .filter((src) => src.startsWith('blob:'));
    for (const url of urls) heldUrls.set(url, (heldUrls.get(url) || 0) + 1);
    let released = false;
    return function release() {
      if (released) return;
      released = true;
      for (const url of urls) {
        const left = (heldUrls.get(url) || 1) - 1;
        if (left > 0) {
          heldUrls.set(url, left);
          continue;
        }
        heldUrls.delete(url);
        if (revokeWhenReleased.delete(url)) URL.revokeObjectURL(url);
      }
    };
  }

  // The image workers, when they draw sheets exactly as this page would:
  // printed and saved sheets must not depend on where they were drawn.
  async function outputWorkers() {
    const workers = imageWorkersOf(ctx.deps);
    return workers && (await workersDrawLikePage(workers)) ? workers : null;
  }

  // In an image worker: the same drawing on an OffscreenCanvas, the page
  // stays responsive. null when that route is not open for these pages.
  async function composeInWorker(workers, geometry, pages, showDivider) {
    const images = pages.map((page) => page && page.blob);
    if (!workers || !images.every((image) => image instanceof Blob)) return null;
    try {
      return await workers.run({ kind: 'sheet', geometry, images, showDivider });
    } catch (error) {
      // The page's own route below gives this failure its usual text, or
      // succeeds where the worker could not.
      console.warn(`[图像处理线程] ${errorText(error)}`);
      return null;
    }
  }

  // A summary page `width` pixels wide as a PNG blob, drawn here: its text
  // needs the page's fonts.
  async function composeSummaryBlob(page, width) {
    const scale = width / SUMMARY_PAGE.width;
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(width));
    canvas.height = Math.max(1, Math.round(SUMMARY_PAGE.height * scale));
    try {
      if (document.fonts && typeof document.fonts.load === 'function') {
        // An installed font is drawn only once loaded; the first summary
        // would otherwise show a fallback face.
        await Promise.all(['400', '700'].map((weight) => document.fonts.load(`${weight} 12px ${SUMMARY_FONT_FAMILY}`, '汇总')))
          .catch(() => {});
      }
      const g = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
      if (!g) throw new Error('无法创建页面画布');
      drawSummaryPage(g, page, scale);
      return await canvasToPngBlob(canvas);
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  }

  // One sheet of `geometry` (full size or reduced) as a PNG blob.
  async function composeSheetBlob(workers, geometry, pages, showDivider) {
    const composed = workers ? await composeInWorker(workers, geometry, pages, showDivider) : null;
    if (composed) return composed;
    const canvas = document.createElement('canvas');
    canvas.width = geometry.width;
    canvas.height = geometry.height;
    const images = [];
    try {
      // Opaque: every pixel is painted anyway, and an opaque canvas encodes to
      // an RGB PNG that the PDF writer can embed without decoding it.
      // Software-backed: without a GPU it draws and reads back faster, and the
      // encoder reads every sheet back.
      const g = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
      if (!g) throw new Error('无法创建页面画布');
      for (const page of pages) images.push(await loadImage(page.src));
      drawSheet(g, geometry, images, showDivider);
      for (const image of images.splice(0)) releaseImage(image);
      return await canvasToPngBlob(canvas);
    } finally {
      for (const image of images) releaseImage(image);
      // Frees the drawing surface now rather than at collection time.
      canvas.width = 0;
      canvas.height = 0;
    }
  }

  // Runs `compose` on the items in order, as many at a time as `lanes`. Stops
  // early (returning what it made) once `isStale` says so; on a failure,
  // releases what it made and throws.
  async function composeInLanes(items, lanes, compose, isStale = () => false) {
    const made = new Array(items.length);
    let next = 0;
    let failure = null;
    async function lane() {
      while (next < items.length && !failure && !isStale()) {
        const index = next;
        next += 1;
        try {
          made[index] = await compose(items[index]);
        } catch (error) {
          failure ||= error;
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(Math.max(1, lanes), items.length) }, lane));
    const results = made.filter(Boolean);
    if (failure) {
      revokePageSources(results);
      throw failure;
    }
    // A stale run may leave gaps; its results are thrown away anyway.
    return results;
  }

  // ---- previews at the resolution of the screen --------------------------

  // The width of a paper frame on the screen, in CSS pixels of the viewport
  // (the app frame may be scaled down to fit the window).
  function frameCssWidth() {
    const list = elements.pageList;
    const shown = list && list.querySelector('.a4-paper');
    const measured = shown ? shown.getBoundingClientRect().width : 0;
    if (measured > 0) return measured;
    // No frame yet: as wide as the list's room allows.
    const box = list && list.parentElement;
    if (box && box.clientWidth > 0) {
      const style = getComputedStyle(list);
      const room = box.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      if (room > 0) return Math.min(PAPER_FRAME_MAX_WIDTH, room) * currentFrameScale();
    }
    return PAPER_FRAME_MAX_WIDTH * currentFrameScale();
  }

  // Pixels across a sheet needs to look sharp in its frame at `zoom` (zooming
  // out keeps the frame's own resolution).
  function previewWidth(zoom) {
    const ratio = Number(window.devicePixelRatio) > 0 ? Number(window.devicePixelRatio) : 1;
    return Math.ceil(frameCssWidth() * ratio * Math.max(1, zoomScale(zoom)));
  }

  // The full-size geometry a sheet record is drawn from.
  function recordGeometry(record) {
    const geometry = previewGeometry(record.layout, constants);
    return record.cutLines ? withCutLines(geometry, constants) : geometry;
  }

  // A record's bitmap `width` pixels across (never wider than full size), and
  // the width it came out.
  async function composeRecordBlob(workers, record, width) {
    if (record.summary) {
      const full = constants.COMPOSE_PAGE_WIDTH;
      const drawn = Math.max(1, Math.round(Math.min(full, width)));
      return { blob: await composeSummaryBlob(record.summary, drawn), width: drawn };
    }
    const reduced = scaleGeometry(recordGeometry(record), width);
    return { blob: await composeSheetBlob(workers, reduced, record.pages, record.showDivider), width: reduced.width };
  }

  // A sheet of the preview: the reduced bitmap it shows (`src`, `width` pixels
  // across; `baseSrc` the one made by the rebuild, at zoom 1) and what it was
  // made of (`layout`, the page images of `pages`, `showDivider`, `cutLines`;
  // or the `summary` page's marks), from which the outputs compose it at
  // full size. `group` names the run of a kind in the automatic layout.
  async function composePreviewSheet(workers, item, width) {
    const record = previewSheetRecord(item);
    const { blob, width: drawn } = await composeRecordBlob(workers, record, width);
    const src = URL.createObjectURL(blob);
    return { ...record, src, baseSrc: src, width: drawn, baseWidth: drawn };
  }

  // A sheet's record before its bitmap is drawn: empty paper (no `src`).
  function previewSheetRecord(item) {
    const record = item.type === 'summary'
      ? { orientation: 'portrait', ownsSrc: true, layout: 'summary', summary: item.page, summaryNumber: item.number, summaryCount: item.count, pages: [] }
      : {
        orientation: previewGeometry(item.layout, constants).orientation,
        ownsSrc: true,
        layout: item.layout,
        pages: item.pages.map((placed) => placed.image),
        showDivider: item.showDivider,
        cutLines: item.cutLines,
        group: item.group,
      };
    return { ...record, src: '', baseSrc: '', width: 0, baseWidth: 0 };
  }

  // What the sheets are made from: the entries the outputs take (a selection
  // or the filtered rows) and the layout settings.
  function sheetSettings() {
    return {
      layoutMode: state.layoutMode,
      kindLayouts: state.kindLayouts,
      showDivider: state.showDivider,
      cutLines: state.cutLines,
      summary: state.printSummary === true,
    };
  }

  function outputFiles() {
    const queue = services().queue;
    return queue && typeof queue.outputFiles === 'function' ? queue.outputFiles() : state.files;
  }

  // The settings as a key: a rebuild made under others is stale.
  const settingsKey = () => JSON.stringify(sheetSettings());

  // Everything the sheets show, as a key: the settings, the pages in order
  // and, with a summary, the rows it lists. A rebuild that would make the
  // sheets shown already ends at once.
  function contentKey(items) {
    const parts = [settingsKey()];
    for (const item of items) {
      if (item.type === 'summary') parts.push(JSON.stringify(item.page.marks));
      else parts.push(`${item.layout}:${item.pages.map((placed) => String(placed.image && placed.image.src)).join(',')}`);
    }
    return parts.join('\n');
  }
  let shownKey = null;

  async function rebuildPreview() {
    rebuildGeneration += 1;
    const generation = rebuildGeneration;
    const settings = settingsKey();
    const items = sheetList(outputFiles(), sheetSettings());
    const key = contentKey(items);
    if (key === shownKey && Array.isArray(state.previewPages) && state.previewPages.length === items.length) {
      services().renderAll();
      return;
    }
    const usedSources = items.flatMap((item) => (item.pages || []).map((placed) => String(placed.image && placed.image.src)));

    // A result is stale when a newer rebuild has started or been requested, or
    // when the state it was built from lost a page (removed, cleared) or
    // changed settings. Pages added since are left to the rebuild that follows
    // their import. Asked once per sheet: the pages are looked at again only
    // when the list itself changed (a removal or clear makes a new one).
    let seenFiles = null;
    let lostPage = false;
    const isStale = () => {
      if (generation !== rebuildGeneration || rebuildScheduled) return true;
      if (settingsKey() !== settings) return true;
      if (state.files !== seenFiles) {
        seenFiles = state.files;
        const current = new Set(collectPageImages(state.files).map((page) => String(page && page.src)));
        lostPage = usedSources.some((src) => !current.has(src));
      }
      return lostPage;
    };

    // The first sheets are drawn before the list shows them; the rest show
    // as empty paper and are drawn after, in view first (see sharpenVisible),
    // so a batch of thousands of pages ends without waiting for thousands of
    // sheet bitmaps (drawn on this thread where no image worker is there).
    const first = items.slice(0, EAGER_SHEETS);
    let sheets = [];
    try {
      // Previews need no byte-for-byte agreement with the page's canvas, so
      // any worker may draw them.
      const workers = imageWorkersOf(ctx.deps);
      const width = previewWidth(1);
      sheets = await composeInLanes(
        first,
        workers ? workers.size : 1,
        (item) => composePreviewSheet(workers, item, width),
        isStale,
      );
      sheets.push(...items.slice(EAGER_SHEETS).map((item) => previewSheetRecord(item)));
    } catch (error) {
      // A superseded rebuild fails when its pages are released under it; that
      // says nothing. Otherwise the previous sheets stay and the user sees no
      // notice, so the log is where this shows.
      if (isStale()) return;
      console.warn(`[预览生成失败] ${errorText(error)}`);
      // Redrawn all the same: the workspace still shows what it showed while
      // this rebuild was awaited (after a batch, its busy toolbar).
      services().renderAll();
      return;
    }
    if (isStale()) {
      revokePageSources(sheets);
      return;
    }
    revokePageSources(state.previewPages);
    state.previewPages = sheets;
    shownKey = key;
    // The new sheets go in first, and their count, the toolbar and the
    // progress line one rendering update later: changed together with the
    // hundreds of sheets laid out anew, they had the engine paint the whole
    // window again in the same update.
    renderSheetList();
    await afterNextUpdate();
    services().renderAll();
    drawRestOfSheets(sheets.slice(first.length), isStale);
  }

  // Draws the sheets a rebuild left empty, one after another, letting the
  // page's thread go between them; ends when a newer rebuild (or anything
  // that makes this one stale) takes over.
  async function drawRestOfSheets(records, isStale) {
    const workers = imageWorkersOf(ctx.deps);
    const width = previewWidth(1);
    await composeInLanes(records, workers ? workers.size : 1, async (record) => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (record.baseSrc || isStale() || !state.previewPages.includes(record)) return null;
      const { blob, width: drawn } = await composeRecordBlob(workers, record, width);
      const src = URL.createObjectURL(blob);
      // Drawn meanwhile by the view (sharper), or gone: this one is not needed.
      if (record.baseSrc || !state.previewPages.includes(record)) {
        URL.revokeObjectURL(src);
        return null;
      }
      record.baseSrc = src;
      record.baseWidth = drawn;
      showSource(record, src, drawn);
      return null;
    }, isStale).catch((error) => console.warn(`[预览生成失败] ${errorText(error)}`));
  }

  // Asked for by every change of the list's order, content or layout, so
  // the kept copy of the list (services/session.js) follows from here too.
  function scheduleRebuild() {
    services().session.noteListChanged();
    if (rebuildScheduled) return;
    rebuildScheduled = true;
    setTimeout(() => {
      rebuildScheduled = false;
      rebuildPreview();
    }, 0);
  }

  // Sheet items of the panel in view (or about to be) -> their sheet record,
  // and every item of the panel by its record.
  const visibleItems = new Map();
  const itemsByRecord = new Map();
  let visibility = null;
  let sharpenTimer = null;
  let sharpening = false;

  function shownImageOf(record) {
    const item = itemsByRecord.get(record);
    return item ? item.querySelector('img') : null;
  }

  function showSource(record, src, width) {
    const previous = record.src;
    record.src = src;
    record.width = width;
    const img = shownImageOf(record);
    if (img) setSheetSource(img, src);
    // The image element keeps showing the previous bitmap until the new one
    // is decoded, so the URL can go at once.
    if (previous !== record.baseSrc && previous !== src) revokeUrl(String(previous));
  }

  // Redraws the visible sheets at the resolution the zoom asks for, and lets
  // sheets that left the view fall back to their zoom-1 bitmap.
  async function sharpenVisible() {
    if (sharpening) {
      scheduleSharpen();
      return;
    }
    sharpening = true;
    try {
      const current = Array.isArray(state.previewPages) ? state.previewPages : [];
      const visible = new Set(visibleItems.values());
      for (const record of current) {
        if (record && !visible.has(record) && record.baseSrc && record.src !== record.baseSrc) {
          revokeUrl(String(record.src));
          record.src = record.baseSrc;
          record.width = record.baseWidth;
          const img = shownImageOf(record);
          if (img) setSheetSource(img, record.src);
        }
      }
      const zoom = state.previewZoom;
      const width = previewWidth(zoom);
      const wanted = [...visible].filter((record) => record && record.layout && current.includes(record) && record.width < width);
      const workers = imageWorkersOf(ctx.deps);
      await composeInLanes(wanted, workers ? workers.size : 1, async (record) => {
        const full = record.summary ? constants.COMPOSE_PAGE_WIDTH : recordGeometry(record).width;
        if (Math.min(full, Math.round(width)) <= record.width) return null;
        const { blob, width: drawn } = await composeRecordBlob(workers, record, width);
        const src = URL.createObjectURL(blob);
        // Replaced or cleared meanwhile: nothing shows this any more.
        if (!state.previewPages.includes(record) || state.previewZoom !== zoom) {
          URL.revokeObjectURL(src);
          return null;
        }
        // A sheet not drawn yet keeps its first bitmap as the one to fall back to.
        if (!record.baseSrc) {
          record.baseSrc = src;
          record.baseWidth = drawn;
        }
        showSource(record, src, drawn);
        return null;
      });
    } catch (error) {
      // The zoom-1 bitmap stays; it is only less sharp.
      console.warn(`[预览生成失败] ${errorText(error)}`);
    } finally {
      sharpening = false;
    }
  }

  function scheduleSharpen() {
    if (sharpenTimer !== null) clearTimeout(sharpenTimer);
    sharpenTimer = setTimeout(() => {
      sharpenTimer = null;
      sharpenVisible();
    }, SHARPEN_DELAY_MS);
  }

  // The sheet images that hold a source, the one seen last at the end.
  const loadedSheets = new Set();

  function noteLoaded(img) {
    loadedSheets.delete(img);
    loadedSheets.add(img);
  }

  function loadSheetImage(img, src) {
    img.removeAttribute('data-src');
    if (img.getAttribute('src') !== src) img.src = src;
    noteLoaded(img);
  }

  // A sheet's new bitmap: shown where its image holds one, is in view or
  // may still take one; else kept for when it comes into view.
  function setSheetSource(img, src) {
    const item = img.closest('.page-item');
    if (img.getAttribute('src') || (item && visibleItems.has(item)) || loadedSheets.size < LOADED_SHEETS_MAX) {
      loadSheetImage(img, src);
      unloadSheetsOverBound();
    } else {
      img.dataset.src = src;
    }
  }

  // Past LOADED_SHEETS_MAX, the images out of view longest give their
  // bitmaps back (their source waits in data-src); those in view stay.
  function unloadSheetsOverBound() {
    if (loadedSheets.size <= LOADED_SHEETS_MAX) return;
    const inView = new Set([...visibleItems.keys()].map((item) => item.querySelector('img')));
    for (const img of [...loadedSheets]) {
      if (loadedSheets.size <= LOADED_SHEETS_MAX) break;
      if (inView.has(img)) continue;
      loadedSheets.delete(img);
      const src = img.getAttribute('src');
      if (!src) continue;
      img.dataset.src = src;
      img.removeAttribute('src');
    }
  }

  function observeItems(items) {
    visibleItems.clear();
    itemsByRecord.clear();
    loadedSheets.clear();
    if (visibility) visibility.disconnect();
    if (!items.length || typeof IntersectionObserver !== 'function') return;
    const box = elements.pageList ? elements.pageList.parentElement : null;
    if (!visibility) {
      visibility = new IntersectionObserver((observed) => {
        for (const { target, isIntersecting } of observed) {
          if (isIntersecting && target.__sheet) visibleItems.set(target, target.__sheet);
          else visibleItems.delete(target);
          const img = target.querySelector('img');
          if (isIntersecting && img && img.dataset.src) loadSheetImage(img, img.dataset.src);
        }
        unloadSheetsOverBound();
        scheduleSharpen();
      }, { root: box, rootMargin: VISIBLE_MARGIN });
    }
    for (const [item, record] of items) {
      item.__sheet = record;
      itemsByRecord.set(record, item);
      visibility.observe(item);
    }
  }

  // ---- full-size sheets for the outputs ------------------------------------

  // Composes the sheets of `records` (the preview's, by default) at full
  // size for an output that still needs bitmaps: { sheets, release }. Each
  // sheet is { src, orientation, ownsSrc, blob }; a "single" sheet is the
  // page image itself. Until `release` is called the page images stay
  // readable and the composed sheets alive; call it as soon as the output is
  // written.
  async function composeOutputSheets(records = state.previewPages) {
    const list = Array.isArray(records) ? records.slice() : [];
    const pageImages = list.flatMap((record) => (record && Array.isArray(record.pages) ? record.pages : []));
    const releasePages = holdPageSources(pageImages);
    let sheets = [];
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      revokePageSources(sheets);
      sheets = [];
      releasePages();
    };
    try {
      const workers = await outputWorkers();
      sheets = await composeInLanes(list, workers ? workers.size : 1, async (record) => {
        const sheet = normalizePreviewPage(record);
        if (!record.layout || !Array.isArray(record.pages)) return { ...sheet, ownsSrc: false, blob: record.blob ?? null };
        if (record.layout === 'single') {
          const [page] = record.pages;
          return { src: String(page.src), orientation: 'portrait', ownsSrc: false, blob: page.blob ?? null };
        }
        if (record.summary) {
          const blob = await composeSummaryBlob(record.summary, constants.COMPOSE_PAGE_WIDTH);
          return { src: URL.createObjectURL(blob), orientation: 'portrait', ownsSrc: true, blob };
        }
        const plain = sheetGeometry(record.layout, constants);
        const geometry = record.cutLines ? withCutLines(plain, constants) : plain;
        const blob = await composeSheetBlob(workers, geometry, record.pages, record.showDivider);
        // The blob rides along so the PDF writer reads the PNG without
        // fetching its URL (an engine may refuse fetch() on object URLs of a
        // custom scheme).
        return { src: URL.createObjectURL(blob), orientation: geometry.orientation, ownsSrc: true, blob };
      });
      return { sheets, release };
    } catch (error) {
      release();
      throw error;
    }
  }

  function renderPreview() {
    const pages = Array.isArray(state.previewPages) ? state.previewPages : [];
    const zoom = state.previewZoom;
    if (elements.pageCount) elements.pageCount.textContent = `共 ${pages.length} 页`;
    if (elements.zoomText) elements.zoomText.textContent = `${Math.round(zoom * 100)}%`;
    if (elements.fitToggle) elements.fitToggle.textContent = '适应';
    if (!listShows || listShows.pages !== pages || listShows.zoom !== zoom) renderSheetList();
  }

  // The sheets and the zoom the list was last drawn for: a redraw of the
  // workspace that changed neither leaves the list (and the sharper bitmaps
  // shown in it) as it is.
  let listShows = null;

  function renderSheetList() {
    const pages = Array.isArray(state.previewPages) ? state.previewPages : [];
    const zoom = state.previewZoom;
    listShows = { pages, zoom };
    const list = elements.pageList;
    if (!list) return;
    list.innerHTML = '';
    if (!pages.length) {
      observeItems([]);
      if (elements.emptyBox) elements.emptyBox.classList.remove('hidden');
      list.classList.add('hidden');
      return;
    }
    if (elements.emptyBox) elements.emptyBox.classList.add('hidden');
    list.classList.remove('hidden');
    // One parse for every sheet: hundreds of them are shown after a batch.
    list.innerHTML = pages
      .map((page, index) => {
        const template = previewPageTemplate(normalizePreviewPage(page), index + 1, zoom, index >= EAGER_SHEETS, groupLabelText(page));
        return `<div class="page-item">${template}</div>`;
      })
      .join('');
    observeItems(Array.from(list.children, (item, index) => [item, pages[index]]));
    for (const img of list.querySelectorAll('img[src]')) noteLoaded(img);
    handOverSources(list);
  }

  // Gives the deferred images their sources, one per turn of the page's
  // thread, until a newer drawing of the list takes over or as many hold
  // one as may (the rest load as they come into view).
  let handOverToken = 0;
  function handOverSources(list) {
    handOverToken += 1;
    const token = handOverToken;
    const waiting = Array.from(list.querySelectorAll('img[data-src]'));
    const next = () => {
      if (token !== handOverToken) return;
      for (const img of waiting.splice(0, SHEETS_PER_TURN)) {
        if (loadedSheets.size >= LOADED_SHEETS_MAX) {
          waiting.length = 0;
          break;
        }
        // A sharper bitmap may already have been shown in its place; a sheet
        // not drawn yet gets its source when it is.
        if (!img.getAttribute('src') && img.dataset.src) loadSheetImage(img, img.dataset.src);
        else if (img.getAttribute('src')) img.removeAttribute('data-src');
      }
      if (waiting.length) setTimeout(next, 0);
    };
    if (waiting.length) setTimeout(next, 0);
  }

  function clearPrintRoot() {
    const root = document.getElementById('print-root');
    const style = document.getElementById('print-page-style');
    if (root) {
      // The full-size bitmaps go now, not when the elements are collected.
      for (const img of root.querySelectorAll('img')) releaseImage(img);
      root.innerHTML = '';
    }
    if (style) style.textContent = '';
    document.body.classList.remove('printing');
  }

  // The host prints the invoices' own pages (vectors) from the sheet plan,
  // the merged PDF's own sheets; no print copy enters the page.
  async function printOnHost(printMergedSheets, options) {
    state.isPrinting = true;
    refreshToolbar();
    try {
      await services().export.signaturesChecked(outputFiles());
      const call = options ? (plan) => printMergedSheets(plan, options) : printMergedSheets;
      await withSheetPlan(outputFiles(), sheetSettings(), state.showDivider, constants, call);
    } catch (error) {
      services().notice.error(errorText(error));
    } finally {
      state.isPrinting = false;
      refreshToolbar();
    }
  }

  // `options.direct`: 直接打印, with the printer and settings the last print
  // used and no dialog (the host opens the dialog when it keeps none).
  async function printPreview(options = {}) {
    const pages = state.previewPages;
    if (!Array.isArray(pages) || !pages.length) return;
    if (state.isPrinting || state.isDownloading || state.isExporting) return;
    // The ledger's question comes first; its list goes along to be recorded
    // once the print went out.
    const ledger = services().ledger ? await services().ledger.outputOptions('print', outputFiles()) : {};
    if (!ledger) return;
    const asked = { ...(options && options.direct ? { direct: true } : {}), ...ledger };
    const hostOptions = Object.keys(asked).length ? asked : undefined;
    const printMergedSheets = ctx.apis.PrintMergedSheets;
    if (typeof printMergedSheets === 'function') {
      await printOnHost(printMergedSheets, hostOptions);
      return;
    }
    state.isPrinting = true;
    refreshToolbar();
    printToken += 1;
    const token = printToken;
    // The print copy shows full-size sheets composed for it alone; they stay
    // alive until its clean-up, whatever a rebuild does meanwhile.
    let output = null;
    try {
      await services().export.signaturesChecked(outputFiles());
      const shown = pages.map((page) => normalizePreviewPage(page));
      const pageSize = shown[0].orientation === 'landscape' ? 'A4 landscape' : 'A4 portrait';
      const root = document.getElementById('print-root');
      const style = document.getElementById('print-page-style');
      if (root && style) {
        output = await composeOutputSheets(pages);
        const sheets = output.sheets.map((sheet) => normalizePreviewPage(sheet));
        style.textContent = printPageRules(pageSize);
        root.innerHTML = printCopyMarkup(sheets);
        document.body.classList.add('printing');
        // Engines that print at once (WebKitGTK) would otherwise take
        // sheets whose full-size bitmaps are still being decoded.
        await Promise.all([...root.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
        await nextFrame();
        await ctx.apis.PrintPreviewWindow(hostOptions);
      }
    } catch (error) {
      services().notice.error(errorText(error));
    } finally {
      state.isPrinting = false;
      refreshToolbar();
      const release = output ? output.release : () => {};
      setTimeout(() => {
        if (token === printToken) clearPrintRoot();
        release();
      }, PRINT_CLEANUP_DELAY_MS);
    }
  }

  // The print button's menu (直接打印); `open` forces it open or shut.
  function togglePrintMenu(open) {
    const menu = elements.printMenu;
    if (!menu) return;
    const show = typeof open === 'boolean' ? open : menu.classList.contains('hidden');
    if (show && elements.printMenuButton && elements.printMenuButton.disabled) return;
    menu.classList.toggle('hidden', !show);
    if (elements.printMenuButton) elements.printMenuButton.setAttribute('aria-expanded', String(show));
  }

  function installPanning() {
    const box = elements.pageList ? elements.pageList.parentElement : null;
    if (!box) return;
    let drag = null;
    box.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      if (event.target instanceof Element && event.target.closest(PAN_IGNORED_TARGETS)) return;
      drag = { x: event.pageX, y: event.pageY, left: box.scrollLeft, top: box.scrollTop };
      box.classList.add('grabbing');
      event.preventDefault();
    });
    document.addEventListener('mousemove', (event) => {
      if (!drag) return;
      event.preventDefault();
      box.scrollLeft = drag.left - (event.pageX - drag.x);
      box.scrollTop = drag.top - (event.pageY - drag.y);
    });
    document.addEventListener('mouseup', () => {
      if (!drag) return;
      drag = null;
      box.classList.remove('grabbing');
    });
  }

  installPanning();
  // A larger window widens the frames: the visible sheets follow.
  window.addEventListener('resize', () => scheduleSharpen());

  return {
    scheduleRebuild,
    rebuildPreview,
    renderPreview,
    revokePageSources,
    holdPageSources,
    composeOutputSheets,
    sheetSettings,
    outputFiles,
    normalizePreviewPage,
    printPreview,
    togglePrintMenu,
    clearPrintRoot,
  };
}
