// The one mutable page state. The host keeps a copy of the list (see
// services/session.js); nothing else survives a restart.

export function createUpdaterState() {
  return {
    forceUpdate: false,
    latestVersion: '',
    changelog: '',
    downloadUrl: '',
    message: '',
    updating: false,
    percentage: 0,
  };
}

export function createState() {
  return {
    files: [],
    queueFilter: 'all',
    // The kind filter beside it (all, invoice, train, air); both apply.
    queueKindFilter: 'all',
    previewPages: [],
    previewZoom: 1,
    layoutMode: 'dual',
    showDivider: true,
    dragFileId: null,
    dragDirty: false,
    isDownloading: false,
    isPrinting: false,
    isExporting: false,
    isRecognizing: false,
    isUploading: false,
    uploadTotal: 0,
    uploadDone: 0,
    // The list kept from before a reload or restart, offered back until the
    // user answers: { layout, entries: [{ sourceId, name, fields }] } or null.
    sessionOffer: null,
    updater: createUpdaterState(),
  };
}
