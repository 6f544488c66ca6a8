// Attaches every control, host event, drag and key handler of the workspace.
// Handlers look services up in ctx.services at the moment they fire.
import { roundToTenth } from './utils.js';
import { closeAllSelectPanels } from './select.js';
import { registerFileDrop, setWindowOnTop, subscribeEvent } from './shell.js';

const ZOOM_MIN = 0.5;
const ZOOM_MAX = 2.5;
const ZOOM_STEP = 0.1;
const TAB_FILTERS = ['all', 'duplicate', 'unrecognized', 'signature', 'seen', 'buyer'];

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

// `accepts` says whether a file drop is welcome now; while it is not, file
// drags show nothing and the view refuses them.
export function createDropOverlay(elements, accepts = () => true) {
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
      if (!carriesFiles(event) || !accepts()) return;
      dragEnterDepth += 1;
      if (dragEnterDepth === 1) show();
    },
    onDragOver(event) {
      // Without this the view refuses the drop.
      if (carriesFiles(event) && accepts()) event.preventDefault();
    },
    onDragLeave() {
      // Any drag counts here: a queue-row drag drives the depth below zero,
      // which simply resets it with the overlay hidden.
      dragEnterDepth -= 1;
      if (dragEnterDepth <= 0) hide();
    },
    // A drag can end without a final dragleave: dropped in the window (a
    // link or URL gives the host no local file, so it never calls back), or
    // ended by its source in this page. The overlay and on-top go with it.
    onDragFinished() {
      if (dragEnterDepth > 0) hide();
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
  on(elements.sessionRestoreButton, 'click', () => run('restoreSession', () => services.session.restore()));
  on(elements.sessionDismissButton, 'click', () => run('dismissSession', () => services.session.dismiss()));
  on(elements.sortField, 'change', () => run('applySort', () => services.queue.applySort()));
  on(elements.unrecognizedPlacement, 'change', () => run('applySort', () => services.queue.applySort()));

  elements.invoiceTabs.forEach((tab, index) => {
    on(tab, 'click', () => {
      state.queueFilter = TAB_FILTERS[index] ?? 'all';
      run('renderQueue', () => services.queue.renderQueue());
      // The outputs take the filtered rows.
      run('outputChanged', () => services.queue.outputChanged());
    });
  });
  on(elements.ledgerButton, 'click', () => run('openLedger', () => services.ledger.openPanel()));
  on(elements.kindFilter, 'change', (event) => {
    state.queueKindFilter = event.currentTarget.value || 'all';
    run('renderQueue', () => services.queue.renderQueue());
    run('outputChanged', () => services.queue.outputChanged());
  });
  on(elements.outputScopeClear, 'click', () => run('clearSelection', () => services.queue.clearSelection()));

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
  on(elements.layoutSelect, 'change', (event) => {
    run('setLayoutMode', () => services.settings.setLayoutMode(event.currentTarget.value));
  });
  on(elements.layoutSettingsButton, 'click', (event) => {
    event.stopPropagation();
    run('togglePopover', () => services.settings.togglePopover());
  });
  // Clicks inside the popover keep it open; the document's click closes it.
  on(elements.layoutSettings, 'click', (event) => event.stopPropagation());
  on(elements.kindLayouts, 'change', (event) => {
    const select = event.target;
    if (!(select instanceof HTMLSelectElement) || !select.dataset.kind) return;
    run('setKindLayout', () => services.settings.setKindLayout(select.dataset.kind, select.value));
  });
  on(elements.cutLinesToggle, 'change', (event) => {
    run('setCutLines', () => services.settings.setCutLines(event.currentTarget.checked));
  });
  on(elements.printSummaryToggle, 'change', (event) => {
    run('setPrintSummary', () => services.settings.setPrintSummary(event.currentTarget.checked));
  });
  on(elements.signatureRootChoose, 'click', () => run('chooseRoot', () => services.signatures.chooseRoot()));
  on(elements.signatureRootForget, 'click', () => run('forgetRoot', () => services.signatures.forgetRoot()));

  on(elements.downloadButton, 'click', () => run('downloadPreview', () => services.export.downloadPreview()));
  on(elements.printButton, 'click', () => run('printPreview', () => services.preview.printPreview()));
  on(elements.printMenuButton, 'click', (event) => {
    event.stopPropagation();
    run('togglePrintMenu', () => services.preview.togglePrintMenu());
  });
  on(elements.directPrintButton, 'click', (event) => {
    event.stopPropagation();
    services.preview.togglePrintMenu(false);
    run('printPreview', () => services.preview.printPreview({ direct: true }));
  });
  on(elements.exportDataButton, 'click', () => run('exportInvoiceData', () => services.export.exportInvoiceData()));

  on(elements.openWishButton, 'click', () => run('openWishModal', () => services.wish.openWishModal()));
  on(elements.wishCloseButton, 'click', () => run('closeWishModal', () => services.wish.closeWishModal()));
  on(elements.wishCancelButton, 'click', () => run('closeWishModal', () => services.wish.closeWishModal()));
  // A click only closes when both press and release were on the backdrop: a
  // text selection begun in a field and released outside the box ends in a
  // click on the backdrop too (the nearest common ancestor) and must not
  // throw the typed wish away.
  let backdropPress = false;
  let backdropRelease = false;
  on(elements.wishModal, 'mousedown', (event) => {
    backdropPress = event.target === elements.wishModal;
  });
  on(elements.wishModal, 'mouseup', (event) => {
    backdropRelease = event.target === elements.wishModal;
  });
  on(elements.wishModal, 'click', (event) => {
    const onBackdrop = event.target === elements.wishModal && backdropPress && backdropRelease;
    backdropPress = false;
    backdropRelease = false;
    if (onBackdrop) run('closeWishModal', () => services.wish.closeWishModal());
  });
  on(elements.wishSubmitButton, 'click', () => run('submitWish', () => services.wish.submitWish()));

  on(elements.updateNowButton, 'click', () => run('startUpdate', () => services.updater.startUpdate()));
  on(elements.updateLaterButton, 'click', () => run('closeModal', () => services.updater.closeModal()));
  subscribeEvent('app:update:progress', (payload) => services.updater.applyProgress(payload ?? {}));
  subscribeEvent('app:update:failed', (payload) => services.updater.applyFailed(payload ?? {}));

  // A forced update leaves only its dialog usable: no drops, no shortcuts.
  const workspaceBlocked = () => Boolean(services.updater.blocksWorkspace());

  const overlay = createDropOverlay(elements, () => !workspaceBlocked());
  registerFileDrop((x, y, paths) => {
    overlay.hide();
    // The host hands over dropped paths even when the view refused the drop.
    if (workspaceBlocked()) return undefined;
    return run('handleDroppedPaths', () => services.files.handleDroppedPaths(paths));
  });
  window.addEventListener('dragenter', overlay.onDragEnter);
  window.addEventListener('dragover', overlay.onDragOver);
  window.addEventListener('dragleave', overlay.onDragLeave);
  // Capturing, so no handler on the way can keep the overlay up.
  window.addEventListener('drop', overlay.onDragFinished, true);
  window.addEventListener('dragend', overlay.onDragFinished, true);

  // Each chord goes through its button's own state, which renderToolbarState
  // decides: a chord never does what its disabled button would not. Ctrl+O
  // stands for the drop zone, which is never disabled.
  const shortcuts = {
    o: { button: null, action: () => services.files.openNativeFileDialog() },
    p: { button: elements.printButton, action: () => services.preview.printPreview() },
    e: { button: elements.exportDataButton, action: () => services.export.exportInvoiceData() },
  };

  window.addEventListener('keydown', (event) => {
    const key = event.key;
    const shortcut = (event.ctrlKey || event.metaKey) && typeof key === 'string' && key.length === 1
      ? shortcuts[key.toLowerCase()]
      : undefined;
    if (workspaceBlocked()) {
      // Cancelled so the view opens none of its own dialogs either.
      if (shortcut) event.preventDefault();
      if (key === 'Tab') {
        event.preventDefault();
        services.updater.moveFocusInDialog(event.shiftKey);
      }
      return;
    }
    if (shortcut) {
      // Cancelled even while typing, so the view never opens its own dialogs.
      event.preventDefault();
      if (isTyping(event.target) || (shortcut.button && shortcut.button.disabled)) return;
      run(`shortcut ${key}`, shortcut.action);
      return;
    }
    if (event.key === 'Escape' && elements.wishModal && !elements.wishModal.classList.contains('hidden')) {
      run('closeWishModal', () => services.wish.closeWishModal());
    }
    if (event.key === 'Escape') services.preview.togglePrintMenu(false);
  });

  doc.addEventListener('click', () => {
    closeAllSelectPanels(doc);
    services.settings.togglePopover(false);
    services.preview.togglePrintMenu(false);
  });
}
