// The one mutable page state. Nothing here survives a restart.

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
    updater: createUpdaterState(),
  };
}
