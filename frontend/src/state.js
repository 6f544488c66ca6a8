// The one mutable page state. The host keeps a copy of the list (see
// services/session.js); nothing else survives a restart.

import { DEFAULT_KIND_LAYOUTS } from './sheets/sheet-list.js';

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
    // The automatic layout's choice per kind, the cut lines (null: on in the
    // automatic layout only) and the summary sheet; kept between runs by the
    // settings service with the layout mode.
    kindLayouts: { ...DEFAULT_KIND_LAYOUTS },
    cutLines: null,
    printSummary: false,
    showDivider: true,
    // Rows picked in the list (their localFileId): the outputs take only
    // these while there are any. `selectionAnchor` is where a Shift-click
    // range starts.
    selectedIds: new Set(),
    selectionAnchor: null,
    dragFileId: null,
    dragDirty: false,
    isDownloading: false,
    isPrinting: false,
    isExporting: false,
    isRecognizing: false,
    isUploading: false,
    uploadTotal: 0,
    uploadDone: 0,
    // Files of the last drop (or pick) that were not taken, for the upload
    // line ("已上传 38 个，跳过 3 个").
    skippedCount: 0,
    // The list kept from before a reload or restart, offered back until the
    // user answers: { layout, entries: [{ sourceId, name, fields }] } or null.
    sessionOffer: null,
    updater: createUpdaterState(),
  };
}
