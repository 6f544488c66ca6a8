// The host's bound methods. `window.App` is read at every call, never cached,
// so a bridge injected late (or replaced by a test double) is still reached.

function call(name, args) {
  // Wrapped so a synchronous throw of the bridge becomes a rejection too.
  return new Promise((resolve) => resolve(window.App[name](...args)));
}

function callChecked(name, args, notReadyText) {
  const app = window.App;
  if (!app || typeof app[name] !== 'function') return Promise.reject(new Error(notReadyText));
  return call(name, args);
}

// A method beyond the seven every host has: a function while the host offers
// it, undefined otherwise, read at each access.
function optionalMethod(name) {
  const app = window.App;
  return app && typeof app[name] === 'function' ? (...args) => call(name, args) : undefined;
}

export function createApis() {
  return {
    OpenInvoiceFiles: () => call('OpenInvoiceFiles', []),
    LoadInvoiceFiles: (paths) => call('LoadInvoiceFiles', [paths]),
    // `options` ({ ledger }: the invoices to record once saved) only when
    // given, as for the prints below.
    SaveGeneratedFile: (name, base64, dir, options) => call('SaveGeneratedFile', options ? [name, base64, dir, options] : [name, base64, dir]),
    // `options` ({ direct: true }: with the kept settings, no dialog) only
    // when asked: a host that knows no options is called as it always was.
    PrintPreviewWindow: (options) => call('PrintPreviewWindow', options ? [options] : []),
    SubmitWish: (feature, phone) => call('SubmitWish', [feature, phone]),
    CheckAppUpdate: () => callChecked('CheckAppUpdate', [], '检查更新接口未就绪，请重启应用'),
    StartAppUpdate: (url) => callChecked('StartAppUpdate', [url], '启动更新接口未就绪，请重启应用'),
    // The files as LoadInvoiceFiles and OpenInvoiceFiles give them, without
    // their bytes: each is fetched from the host's source route by its id.
    get LoadInvoiceFileSources() {
      return optionalMethod('LoadInvoiceFileSources');
    },
    get OpenInvoiceFileSources() {
      return optionalMethod('OpenInvoiceFileSources');
    },
    // The host writes or prints the merged sheets from the page's sheet plan.
    get SaveMergedPdf() {
      return optionalMethod('SaveMergedPdf');
    },
    get PrintMergedSheets() {
      return optionalMethod('PrintMergedSheets');
    },
    // The invoice list kept by the host while it changes, and read back
    // after a reload or restart (services/session.js).
    get SaveInvoiceSession() {
      return optionalMethod('SaveInvoiceSession');
    },
    get LoadInvoiceSession() {
      return optionalMethod('LoadInvoiceSession');
    },
    // The layout settings kept between runs (services/settings.js).
    get LoadSheetSettings() {
      return optionalMethod('LoadSheetSettings');
    },
    get SaveSheetSettings() {
      return optionalMethod('SaveSheetSettings');
    },
    // The ledger of invoices handed out before (services/ledger.js).
    get LoadLedgerSettings() {
      return optionalMethod('LoadLedgerSettings');
    },
    get SaveLedgerSettings() {
      return optionalMethod('SaveLedgerSettings');
    },
    get LookUpLedger() {
      return optionalMethod('LookUpLedger');
    },
    get QueryLedger() {
      return optionalMethod('QueryLedger');
    },
    get DeleteLedgerEntries() {
      return optionalMethod('DeleteLedgerEntries');
    },
    get ClearLedger() {
      return optionalMethod('ClearLedger');
    },
    get UndoLedgerRemoval() {
      return optionalMethod('UndoLedgerRemoval');
    },
    // A file a save answered, shown in the file manager or opened (the
    // saved notice's buttons).
    get ShowSavedFile() {
      return optionalMethod('ShowSavedFile');
    },
    get OpenSavedFile() {
      return optionalMethod('OpenSavedFile');
    },
    // The spreadsheet book (invoice-book.js) written by the host, with the
    // formatting the page's own writer (workbook.js) cannot give it.
    get SaveInvoiceSpreadsheet() {
      return optionalMethod('SaveInvoiceSpreadsheet');
    },
    // { version, pdfFolder, xlsxFolder } for the About dialog.
    get GetAppInfo() {
      return optionalMethod('GetAppInfo');
    },
    // How many threads the machine runs at once, for the image workers.
    get GetProcessorCount() {
      return optionalMethod('GetProcessorCount');
    },
    // A photo of paper on a desk straightened by the host, and the printed
    // words of a picture read by the host (src/import/photo-pages.js).
    get StraightenInvoiceImage() {
      return optionalMethod('StraightenInvoiceImage');
    },
    get ReadInvoicePageText() {
      return optionalMethod('ReadInvoicePageText');
    },
    // Whether a file the host read is the one its issuer signed
    // (services/signatures.js), and the root certificate the user may add
    // for the signers' chains.
    get VerifyInvoiceSignature() {
      return optionalMethod('VerifyInvoiceSignature');
    },
    get ChooseSignatureRootCertificate() {
      return optionalMethod('ChooseSignatureRootCertificate');
    },
    get GetSignatureRootCertificate() {
      return optionalMethod('GetSignatureRootCertificate');
    },
    get ForgetSignatureRootCertificate() {
      return optionalMethod('ForgetSignatureRootCertificate');
    },
  };
}
