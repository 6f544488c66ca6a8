// Attaches every control, host event, drag and key handler of the workspace.
// Handlers look services up in ctx.services at the moment they fire.
import { roundToTenth } from './utils.js';
import { closeAllSelectPanels } from './select.js';
import { registerFileDrop, setWindowOnTop, subscribeEvent } from './shell.js';

const ZOOM_MIN = 0.5;
const ZOOM_MAX = 2.5;
const ZOOM_STEP = 0.1;
const TAB_FILTERS = ['all', 'duplicate', 'unrecognized'];

// Service operations may be async; a rejection that slips past them is logged
// rather than left unhandled.
function run(label, operation) {
  let result;
  try {
    result = operation();
  } catch (error) {
    console.error(`[操作失败] ${label}`, error);
    return undefined;
  }
  if (result && typeof result.then === 'function') {
    return result.then(undefined, (error) => console.error(`[操作失败] ${label}`, error));
  }
  return result;
}

function on(element, type, handler) {
  if (element) element.addEventListener(type, handler);
}

// WebKitGTK shows file drags to the page as text/uri-list, never "Files".
function carriesFiles(event) {
  const types = event.dataTransfer ? Array.from(event.dataTransfer.types || []) : [];
  return types.includes('Files') || types.includes('text/uri-list');
}

function isTyping(target) {
  if (!target || target.nodeType !== 1) return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable;
}

export function createDropOverlay(elements) {
  let dragEnterDepth = 0;

  function show() {
    if (elements.globalDropOverlay) elements.globalDropOverlay.classList.remove('hidden');
    setWindowOnTop(true);
  }

  function hide() {
    dragEnterDepth = 0;
    if (elements.globalDropOverlay) elements.globalDropOverlay.classList.add('hidden');
    setWindowOnTop(false);
  }

  return {
    show,
    hide,
    onDragEnter(event) {
      if (!carriesFiles(event)) return;
      dragEnterDepth += 1;
      if (dragEnterDepth === 1) show();
    },
    onDragOver(event) {
      // Without this the view refuses the drop.
      if (carriesFiles(event)) event.preventDefault();
    },
    onDragLeave() {
      // Any drag counts here: a queue-row drag drives the depth below zero,
      // which simply resets it with the overlay hidden.
      dragEnterDepth -= 1;
      if (dragEnterDepth <= 0) hide();
    },
  };
}

export function wireControls(ctx) {
  const { state, elements, services } = ctx;
  const doc = document;

  on(elements.uploadDropzone, 'click', () => run('openNativeFileDialog', () => services.files.openNativeFileDialog()));
  on(elements.uploadDropzone, 'keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    run('openNativeFileDialog', () => services.files.openNativeFileDialog());
  });
  on(elements.clearButton, 'click', () => run('clearFiles', () => services.files.clearFiles()));
  on(elements.sortField, 'change', () => run('applySort', () => services.queue.applySort()));
  on(elements.unrecognizedPlacement, 'change', () => run('applySort', () => services.queue.applySort()));

  elements.invoiceTabs.forEach((tab, index) => {
    on(tab, 'click', () => {
      state.queueFilter = TAB_FILTERS[index] ?? 'all';
      run('renderQueue', () => services.queue.renderQueue());
    });
  });

  on(elements.zoomOut, 'click', () => {
    state.previewZoom = Math.max(ZOOM_MIN, roundToTenth(state.previewZoom - ZOOM_STEP));
    run('renderPreview', () => services.preview.renderPreview());
  });
  on(elements.zoomIn, 'click', () => {
    state.previewZoom = Math.min(ZOOM_MAX, roundToTenth(state.previewZoom + ZOOM_STEP));
    run('renderPreview', () => services.preview.renderPreview());
  });
  on(elements.fitToggle, 'click', () => {
    state.previewZoom = 1;
    run('renderPreview', () => services.preview.renderPreview());
  });
  on(doc.getElementById('layout-select'), 'change', (event) => {
    state.layoutMode = event.currentTarget.value;
    run('scheduleRebuild', () => services.preview.scheduleRebuild());
  });

  on(elements.downloadButton, 'click', () => run('downloadPreview', () => services.export.downloadPreview()));
  on(elements.printButton, 'click', () => run('printPreview', () => services.preview.printPreview()));
  on(elements.exportDataButton, 'click', () => run('exportInvoiceData', () => services.export.exportInvoiceData()));

  on(elements.openWishButton, 'click', () => run('openWishModal', () => services.wish.openWishModal()));
  on(elements.wishCloseButton, 'click', () => run('closeWishModal', () => services.wish.closeWishModal()));
  on(elements.wishCancelButton, 'click', () => run('closeWishModal', () => services.wish.closeWishModal()));
  on(elements.wishModal, 'click', (event) => {
    if (event.target === elements.wishModal) run('closeWishModal', () => services.wish.closeWishModal());
  });
  on(elements.wishSubmitButton, 'click', () => run('submitWish', () => services.wish.submitWish()));

  on(elements.updateNowButton, 'click', () => run('startUpdate', () => services.updater.startUpdate()));
  on(elements.updateLaterButton, 'click', () => run('closeModal', () => services.updater.closeModal()));
  subscribeEvent('app:update:progress', (payload) => services.updater.applyProgress(payload ?? {}));
  subscribeEvent('app:update:failed', (payload) => services.updater.applyFailed(payload ?? {}));

  const overlay = createDropOverlay(elements);
  registerFileDrop((x, y, paths) => {
    overlay.hide();
    return run('handleDroppedPaths', () => services.files.handleDroppedPaths(paths));
  });
  window.addEventListener('dragenter', overlay.onDragEnter);
  window.addEventListener('dragover', overlay.onDragOver);
  window.addEventListener('dragleave', overlay.onDragLeave);

  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey) {
      const key = event.key;
      const chord = {
        o: () => services.files.openNativeFileDialog(),
        p: () => services.preview.printPreview(),
        e: () => services.export.exportInvoiceData(),
      }[typeof key === 'string' && key.length === 1 ? key.toLowerCase() : ''];
      if (chord) {
        // Cancelled even while typing, so the view never opens its own dialogs.
        event.preventDefault();
        if (!isTyping(event.target)) run(`shortcut ${key}`, chord);
        return;
      }
    }
    if (event.key === 'Escape' && elements.wishModal && !elements.wishModal.classList.contains('hidden')) {
      run('closeWishModal', () => services.wish.closeWishModal());
    }
  });

  doc.addEventListener('click', () => closeAllSelectPanels(doc));
}
