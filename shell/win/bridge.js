// The page's side of the WebView2 bridge: window.App and window.shell over
// chrome.webview messages, to the same contract as the WebKit bridge
// (shell/gtk/bridge_script.cpp). The host puts the bound methods' names (a
// JSON array) in place of the marked empty list below and window.shell's
// text (shell/bridge_shell.js) in place of its marker, and adds the script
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

  const hub = /*OV_SHELL_HUB*/((flag) => request({ kind: 'onTop', flag }));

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
      hub.event(message.name, message.payload);
    } else if (message.kind === 'open' && Array.isArray(message.paths)) {
      hub.open(message.paths);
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
      (text) => hub.drop(x, y, JSON.parse(text)),
      (err) => hub.report(new Error(plain(err))),
    );
  }, true);

  Object.defineProperty(window, 'App', { value: Object.freeze(app), enumerable: true });
})();
