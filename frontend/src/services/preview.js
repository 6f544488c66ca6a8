// Sheet composition, the preview panel with zoom and panning, and printing.

import {
  collectPageImages,
  drawSheet,
  groupIntoSheets,
  normalizeLayout,
  sheetGeometry,
} from '../compose.js';
import { canvasToPngBlob, errorText, escapeHtml, loadImage, nextFrame } from '../utils.js';
import { imageWorkersOf } from '../image-workers.js';
import { workersDrawLikePage } from '../sheet-drawing-check.js';
import { withSheetPlan } from '../sheet-plan.js';

const PRINT_CLEANUP_DELAY_MS = 1000;
const PAN_IGNORED_TARGETS = 'button, select, input, a';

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

export function previewPageTemplate(sheet, number, zoom) {
  const paperClass = sheet.orientation === 'landscape' ? 'a4-paper landscape' : 'a4-paper';
  const style = `transform: scale(${zoomScale(zoom)}); transform-origin: center center;`;
  return `<div class="page-label">第 ${escapeHtml(number)} 页</div>
<div class="paper-shell">
  <div class="${escapeHtml(paperClass)}" data-orientation="${escapeHtml(sheet.orientation)}">
    <div class="paper-stage"><img src="${escapeHtml(sheet.src)}" alt="预览页-${escapeHtml(number)}" style="${escapeHtml(style)}" draggable="false"></div>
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

export function printCopyMarkup(sheets, zoom) {
  const width = Math.round(zoom * 100);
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
      const image = `width:${width}%;max-width:none;display:block;height:auto;`;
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

  function revokePageSources(records) {
    if (!Array.isArray(records)) return;
    for (const record of records) {
      const src = record && record.src != null ? String(record.src) : '';
      if (!record || record.ownsSrc !== true || !src.startsWith('blob:')) continue;
      if (heldUrls.has(src)) revokeWhenReleased.add(src);
      else URL.revokeObjectURL(src);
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

  // The image workers, when they draw sheets exactly as this page would.
  async function sheetWorkers() {
    const workers = imageWorkersOf(ctx.deps);
    return workers && (await workersDrawLikePage(workers)) ? workers : null;
  }

  function sheetRecord(blob, orientation) {
    // The blob rides along so the PDF writer reads the PNG without fetching
    // its URL (an engine may refuse fetch() on object URLs of a custom scheme).
    return { src: URL.createObjectURL(blob), orientation, ownsSrc: true, blob };
  }

  // In an image worker: the same drawing on an OffscreenCanvas (the pixels
  // are the same as the page's own canvas gives), the page stays responsive.
  // null when that route is not open for these pages.
  async function composeSheetInWorker(workers, geometry, pages, showDivider) {
    const images = pages.map((page) => page && page.blob);
    if (!workers || !images.every((image) => image instanceof Blob)) return null;
    try {
      const blob = await workers.run({ kind: 'sheet', geometry, images, showDivider });
      return blob ? sheetRecord(blob, geometry.orientation) : null;
    } catch (error) {
      // The page's own route below gives this failure its usual text, or
      // succeeds where the worker could not.
      console.warn(`[图像处理线程] ${errorText(error)}`);
      return null;
    }
  }

  async function composeSheet(workers, geometry, pages, showDivider) {
    const composed = workers ? await composeSheetInWorker(workers, geometry, pages, showDivider) : null;
    if (composed) return composed;
    const canvas = document.createElement('canvas');
    canvas.width = geometry.width;
    canvas.height = geometry.height;
    try {
      // Opaque: every pixel is painted anyway, and an opaque canvas encodes to
      // an RGB PNG that the PDF writer can embed without decoding it.
      // Software-backed: without a GPU it draws and reads back faster, and the
      // encoder reads every sheet back.
      const g = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
      if (!g) throw new Error('无法创建页面画布');
      const images = [];
      for (const page of pages) images.push(await loadImage(page.src));
      drawSheet(g, geometry, images, showDivider);
      return sheetRecord(await canvasToPngBlob(canvas), geometry.orientation);
    } finally {
      // Frees the 17-million-pixel surface now rather than at collection time.
      canvas.width = 0;
      canvas.height = 0;
    }
  }

  // Composes the groups in order, as many at a time as there are image
  // workers. Stops early (returning what it made) once `isStale` says so; on
  // a failure, releases what it made and throws.
  async function composeSheets(geometry, groups, showDivider, isStale) {
    const workers = await sheetWorkers();
    const lanes = workers ? workers.size : 1;
    const made = new Array(groups.length);
    let next = 0;
    let failure = null;
    async function lane() {
      while (next < groups.length && !failure && !isStale()) {
        const index = next;
        next += 1;
        try {
          made[index] = await composeSheet(workers, geometry, groups[index], showDivider);
        } catch (error) {
          failure ||= error;
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(lanes, groups.length) }, lane));
    const sheets = made.filter(Boolean);
    if (failure) {
      revokePageSources(sheets);
      throw failure;
    }
    // A stale run may leave gaps; its sheets are thrown away anyway.
    return sheets;
  }

  async function rebuildPreview() {
    rebuildGeneration += 1;
    const generation = rebuildGeneration;
    const layout = normalizeLayout(state.layoutMode);
    const showDivider = Boolean(state.showDivider);
    const images = collectPageImages(state.files);
    const usedSources = images.map((page) => String(page && page.src));

    // A result is stale when a newer rebuild has started or been requested, or
    // when the state it was built from lost a page (removed, cleared) or
    // changed layout. Pages added since are left to the rebuild that follows
    // their import.
    const isStale = () => {
      if (generation !== rebuildGeneration || rebuildScheduled) return true;
      if (normalizeLayout(state.layoutMode) !== layout || Boolean(state.showDivider) !== showDivider) return true;
      const current = new Set(collectPageImages(state.files).map((page) => String(page && page.src)));
      return usedSources.some((src) => !current.has(src));
    };

    let sheets = [];
    try {
      if (layout === 'single') {
        for (const page of images) sheets.push({ src: page.src, orientation: 'portrait', ownsSrc: false, blob: page.blob });
      } else {
        const geometry = sheetGeometry(layout, constants);
        sheets = await composeSheets(geometry, groupIntoSheets(images, geometry.slots.length), showDivider, isStale);
      }
    } catch (error) {
      // A superseded rebuild fails when its pages are released under it; that
      // says nothing. Otherwise the previous sheets stay and the user sees no
      // notice, so the log is where this shows.
      if (!isStale()) console.warn(`[预览生成失败] ${errorText(error)}`);
      return;
    }
    if (isStale()) {
      revokePageSources(sheets);
      return;
    }
    revokePageSources(state.previewPages);
    state.previewPages = sheets;
    services().renderAll();
  }

  function scheduleRebuild() {
    if (rebuildScheduled) return;
    rebuildScheduled = true;
    setTimeout(() => {
      rebuildScheduled = false;
      rebuildPreview();
    }, 0);
  }

  function renderPreview() {
    const pages = Array.isArray(state.previewPages) ? state.previewPages : [];
    const zoom = state.previewZoom;
    if (elements.pageCount) elements.pageCount.textContent = `共 ${pages.length} 页`;
    if (elements.zoomText) elements.zoomText.textContent = `${Math.round(zoom * 100)}%`;
    if (elements.fitToggle) elements.fitToggle.textContent = '适应';
    const list = elements.pageList;
    if (!list) return;
    list.innerHTML = '';
    if (!pages.length) {
      if (elements.emptyBox) elements.emptyBox.classList.remove('hidden');
      list.classList.add('hidden');
      return;
    }
    if (elements.emptyBox) elements.emptyBox.classList.add('hidden');
    list.classList.remove('hidden');
    pages.forEach((page, index) => {
      const sheet = normalizePreviewPage(page);
      const item = document.createElement('div');
      item.className = 'page-item';
      item.innerHTML = previewPageTemplate(sheet, index + 1, zoom);
      list.appendChild(item);
    });
  }

  function clearPrintRoot() {
    const root = document.getElementById('print-root');
    const style = document.getElementById('print-page-style');
    if (root) root.innerHTML = '';
    if (style) style.textContent = '';
    document.body.classList.remove('printing');
  }

  // The host prints the invoices' own pages (vectors) from the sheet plan,
  // with the preview zoom; no print copy enters the page.
  async function printOnHost(printMergedSheets) {
    state.isPrinting = true;
    refreshToolbar();
    try {
      const zoom = Number.isFinite(state.previewZoom) ? state.previewZoom : 1;
      await withSheetPlan(state.files, state.layoutMode, state.showDivider, constants, { zoom }, printMergedSheets);
    } catch (error) {
      services().notice.error(errorText(error));
    } finally {
      state.isPrinting = false;
      refreshToolbar();
    }
  }

  async function printPreview() {
    const pages = state.previewPages;
    if (!Array.isArray(pages) || !pages.length) return;
    if (state.isPrinting || state.isDownloading || state.isExporting) return;
    const printMergedSheets = ctx.apis.PrintMergedSheets;
    if (typeof printMergedSheets === 'function') {
      await printOnHost(printMergedSheets);
      return;
    }
    state.isPrinting = true;
    refreshToolbar();
    printToken += 1;
    const token = printToken;
    // The print copy shows these bitmaps until its clean-up, even if a rebuild
    // replaces the sheets meanwhile.
    const release = holdPageSources(pages);
    try {
      const zoom = state.previewZoom;
      const sheets = pages.map((page) => normalizePreviewPage(page));
      const pageSize = sheets[0].orientation === 'landscape' ? 'A4 landscape' : 'A4 portrait';
      const root = document.getElementById('print-root');
      const style = document.getElementById('print-page-style');
      if (root && style) {
        style.textContent = printPageRules(pageSize);
        root.innerHTML = printCopyMarkup(sheets, zoom);
        document.body.classList.add('printing');
        // Engines that print at once (WebKitGTK) would otherwise take
        // sheets whose full-size bitmaps are still being decoded.
        await Promise.all([...root.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
        await nextFrame();
        await ctx.apis.PrintPreviewWindow();
      }
    } catch (error) {
      services().notice.error(errorText(error));
    } finally {
      state.isPrinting = false;
      refreshToolbar();
      setTimeout(() => {
        if (token === printToken) clearPrintRoot();
        release();
      }, PRINT_CLEANUP_DELAY_MS);
    }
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

  return {
    scheduleRebuild,
    rebuildPreview,
    renderPreview,
    revokePageSources,
    holdPageSources,
    normalizePreviewPage,
    printPreview,
    clearPrintRoot,
  };
}
