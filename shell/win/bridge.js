// The page's side of the WebView2 bridge: window.App and window.shell over
// chrome.webview messages, to the same contract as the WebKit bridge
// (shell/gtk/bridge_script.cpp). The host puts the bound methods' names (a
// JSON array) in place of the marked empty list below and adds the script
// before any page script runs (AddScriptToExecuteOnDocumentCreated).
//
// Page -> host: { kind: 'call', id, method, args } with args as JSON text,
// { kind: 'onTop', id, flag }, and { kind: 'drop', id } carrying the dropped
// File objects (postMessageWithAdditionalObjects), whose paths only the host
// can read (CoreWebView2File.Path).
// Host -> page: { kind: 'reply', id, result } with the result as JSON text,
// or { kind: 'reply', id, error } with the user's message; { kind: 'event',
// name, payload }; { kind: 'open', paths } for files from a command line.
(() => {
  const webview = window.chrome.webview;
  const methodNames = /*OV_METHOD_NAMES*/[];
  const plain = (err) => (err && typeof err.message === 'string' ? err.message : String(err));
  const report = (err) => setTimeout(() => { throw err; });
  // Each call's id is its own, across reloads of the page too.
  const session = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;
  let requests = 0;
  const pending = new Map();
  const request = (message, objects) => new Promise((resolve, reject) => {
    requests += 1;
    const id = `${session}-${requests}`;
    pending.set(id, { resolve, reject });
    try {
      if (objects) webview.postMessageWithAdditionalObjects({ ...message, id }, objects);
      else webview.postMessage({ ...message, id });
    } catch (err) {
      pending.delete(id);
      reject(plain(err));
    }
  });

  const app = {};
  for (const name of methodNames) {
    // The arguments cross as one JSON text and the answer comes back as one,
    // so a 100 MB base64 PDF is a single string on the way, not a tree.
    app[name] = (...args) =>
      request({ kind: 'call', method: name, args: JSON.stringify(args) }).then((text) => JSON.parse(text));
  }

  const listeners = new Map();
  const dropCallbacks = [];
  // Files from the command line or a later start arrive as a drop without a
  // point (-1, -1); those that come before the page has asked for drops wait.
  const pendingOpens = [];
  const deliver = (x, y, paths) => {
    for (const cb of dropCallbacks) {
      try { cb(x, y, paths); } catch (err) { report(err); }
    }
  };

  webview.addEventListener('message', (event) => {
    const message = event.data;
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'reply') {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (typeof message.error === 'string') waiting.reject(message.error);
      else waiting.resolve(message.result);
    } else if (message.kind === 'event') {
      for (const cb of listeners.get(String(message.name)) ?? []) {
        try { cb(message.payload ?? {}); } catch (err) { report(err); }
      }
    } else if (message.kind === 'open' && Array.isArray(message.paths)) {
      if (dropCallbacks.length === 0) pendingOpens.push(message.paths);
      else deliver(-1, -1, message.paths);
    }
  });

  // A file dragged over the window is the page's; the view must neither
  // open it nor navigate to it. The page's own drag handlers still run.
  const hasFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
  window.addEventListener('dragover', (event) => { if (hasFiles(event)) event.preventDefault(); }, true);
  window.addEventListener('drop', (event) => {
    const files = [...(event.dataTransfer?.files ?? [])];
    if (!hasFiles(event) && files.length === 0) return;
    event.preventDefault();
    if (files.length === 0) return;
    const { clientX: x, clientY: y } = event;
    request({ kind: 'drop' }, files).then(
      (text) => deliver(x, y, JSON.parse(text)),
      (err) => report(new Error(plain(err))),
    );
  }, true);

  Object.defineProperty(window, 'App', { value: Object.freeze(app), enumerable: true });
  Object.defineProperty(window, 'shell', {
    enumerable: true,
    value: Object.freeze({
      on(eventName, callback) {
        if (typeof callback !== 'function') return () => {};
        const name = String(eventName);
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(callback);
        return () => listeners.get(name).delete(callback);
      },
      onFileDrop(callback) {
        if (typeof callback !== 'function') return;
        dropCallbacks.push(callback);
        if (pendingOpens.length > 0) {
          setTimeout(() => {
            for (const paths of pendingOpens.splice(0)) deliver(-1, -1, paths);
          });
        }
      },
      setWindowOnTop(flag) {
        return request({ kind: 'onTop', flag: Boolean(flag) }).then(() => undefined);
      },
    }),
  });
})();
