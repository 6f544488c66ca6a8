// Element map, looked up once after the document has been parsed. A missing
// element stays null; every user of the map checks before touching it.

const ELEMENT_IDS = {
  uploadDropzone: 'upload-dropzone',
  uploadSub: 'upload-sub',
  fileCount: 'file-count',
  duplicateCount: 'duplicate-count',
  unrecognizedCount: 'unrecognized-count',
  queue: 'queue',
  recognizedCount: 'recognized-count',
  recognizedAmount: 'recognized-amount',
  normalCount: 'normal-count',
  normalAmount: 'normal-amount',
  specialCount: 'special-count',
  specialAmount: 'special-amount',
  ticketCount: 'ticket-count',
  ticketAmount: 'ticket-amount',
  queueSummary: 'queue-summary',
  taxInclusiveAmount: 'tax-inclusive-amount',
  sortField: 'sort-field',
  unrecognizedPlacement: 'unrecognized-placement',
  clearButton: 'clear-button',
  pageCount: 'page-count',
  pageList: 'page-list',
  emptyBox: 'empty-box',
  zoomText: 'zoom-text',
  zoomOut: 'zoom-out',
  zoomIn: 'zoom-in',
  fitToggle: 'fit-toggle',
  downloadButton: 'download-button',
  printButton: 'print-button',
  exportDataButton: 'export-data-button',
  openWishButton: 'open-wish-btn',
  wishModal: 'wish-modal',
  wishFeatureInput: 'wish-feature-input',
  wishPhoneInput: 'wish-phone-input',
  wishCloseButton: 'wish-close-btn',
  wishSubmitButton: 'wish-submit-btn',
  wishCancelButton: 'wish-cancel-btn',
  globalDropOverlay: 'global-drop-overlay',
  updateModal: 'update-modal',
  updateTitle: 'update-title',
  updateVersion: 'update-version',
  updateMessage: 'update-message',
  updateChangelog: 'update-changelog',
  updateNowButton: 'update-now-btn',
  updateLaterButton: 'update-later-btn',
  updateProgressWrap: 'update-progress-wrap',
  updateProgressText: 'update-progress-text',
  updateProgressBarInner: 'update-progress-bar-inner',
  noticeHost: 'global-notice-host',
};

export function createElements(doc = document) {
  const elements = { invoiceTabs: Array.from(doc.querySelectorAll('.invoice-tab')) };
  for (const [key, id] of Object.entries(ELEMENT_IDS)) elements[key] = doc.getElementById(id);
  return elements;
}
