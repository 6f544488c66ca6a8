// Page bootstrap: builds the context, creates the services, wires the
// workspace and draws it empty. Runs once, after the document is parsed.
import './styles/base.css';
import './styles/queue.css';
import './styles/preview.css';
import './styles/dialogs.css';

import { GlobalWorkerOptions } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

import { createConstants } from './constants.js';
import { createState } from './state.js';
import { createElements } from './elements.js';
import { createApis } from './apis.js';
import { createDeps } from './deps.js';
import { scaleAppFrame } from './scaling.js';
import { errorText } from './utils.js';
import { wireControls } from './wiring.js';
import { installTooltips } from './tooltips.js';
import { enhanceSelect } from './select.js';
import { createPreviewService } from './services/preview.js';
import { createQueueService } from './services/queue.js';
import { createNoticeService } from './services/notice.js';
import { createExportService } from './services/export.js';
import { createFilesService } from './services/files.js';
import { createWishService } from './services/wish.js';
import { createUpdaterService } from './services/updater.js';
import { createSessionService } from './services/session.js';
import { createSettingsService } from './services/settings.js';
import { createLedgerService } from './services/ledger.js';
import './styles/ledger.css';
import { createSignaturesService } from './services/signatures.js';
import { createRemovalService } from './services/removal.js';
import { createAboutService } from './services/about.js';

GlobalWorkerOptions.workerSrc = workerUrl;

// After the window is interactive (about a second on an office PC).
const PREPARE_AFTER_START_MS = 1000;
const services = {};
const ctx = {
  state: createState(),
  elements: createElements(document),
  constants: createConstants(),
  apis: createApis(),
  deps: createDeps(),
  services,
};

// Order matters only for the factories' side effects (preview's panning,
// queue's drag tooltip and handlers); calls between services go through
// `services` at call time.
services.preview = createPreviewService(ctx);
installTooltips(document);
services.queue = createQueueService(ctx);
services.notice = createNoticeService(ctx);
services.export = createExportService(ctx);
services.files = createFilesService(ctx);
services.wish = createWishService(ctx);
services.updater = createUpdaterService(ctx);
services.session = createSessionService(ctx);
services.settings = createSettingsService(ctx);
services.ledger = createLedgerService(ctx);
services.signatures = createSignaturesService(ctx);
services.removal = createRemovalService(ctx);
services.about = createAboutService(ctx);
services.renderAll = () => {
  services.queue.renderQueue();
  services.preview.renderPreview();
  services.queue.renderToolbarState();
  services.queue.renderUploadState();
};

// Test builds of the host offer an object for hooks: the end-to-end tests
// compare the host's merged PDF with the full-size sheets the page composes.
if (window.__ovTestHooks && typeof window.__ovTestHooks === 'object') {
  window.__ovTestHooks.composeOutputSheets = () => services.preview.composeOutputSheets();
  // The image workers gone, as when one dies: the page's own route from then on.
  window.__ovTestHooks.loseImageWorkers = () => ctx.deps.loseImageWorkers();
  // Whether a batch is at work: from the first row to the end of its OCR
  // pass (the upload line's text can stand for neither).
  window.__ovTestHooks.batchBusy = () => ctx.state.isUploading || ctx.state.isRecognizing;
  // What each row was read as and how its page is shown.
  window.__ovTestHooks.invoiceEntries = () => ctx.state.files.map((entry) => ({
    name: entry.name,
    status: entry.recognitionStatus,
    source: entry.recognitionSource,
    number: entry.invoiceNumber,
    date: entry.invoiceDate,
    amount: entry.invoiceAmount,
    paper: entry.paper,
    showOriginal: entry.showOriginal,
    textRead: entry.textRead,
    textReadError: entry.textReadError,
    turn: entry.pages[0] ? entry.pages[0].turn || 0 : null,
    signature: entry.signature ? entry.signature.status : null,
  }));
}

scaleAppFrame();
wireControls(ctx);
enhanceSelect(document.getElementById('sort-field'));
enhanceSelect(document.getElementById('layout-select'));
enhanceSelect(document.getElementById('kind-filter'));
services.settings.renderSettings();
services.renderAll();
services.settings.load();
services.signatures.loadRoot();
// Asked at once, so the image workers of the first import are sized by the
// host's figure where the host gives one.
if (ctx.apis.GetProcessorCount) {
  ctx.apis.GetProcessorCount().then(
    (count) => ctx.deps.useProcessorCount(count),
    (error) => console.warn('[处理器数量读取失败]', errorText(error)),
  );
}
// Not awaited: says why the page was loaded again, if it was, and offers the
// list kept from before; logs its own failure.
services.session.start();
// Not awaited: the ledger and its settings, where the host keeps them; the
// panel's button shows once they are there.
services.ledger.start().then(() => {
  if (ctx.elements.ledgerButton) ctx.elements.ledgerButton.hidden = !services.ledger.available();
});
// Not awaited: the workspace is usable while the check runs, and the check
// logs its own failure.
services.updater.bootstrapUpdateCheck();
// The first drop finds pdf.js compiled in a worker, started once the window
// has settled rather than while it is being drawn.
setTimeout(() => services.files.prepareForFiles(), PREPARE_AFTER_START_MS);
// Fit again once the first layout exists.
setTimeout(() => window.dispatchEvent(new Event('resize')), 0);
