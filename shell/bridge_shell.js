// The page's window.shell, the same on every backend (shell/gtk/
// bridge_script.cpp, shell/win/bridge.js put this text in place of their
// marker and call it with their always-on-top message): event listeners,
// drop callbacks, and files from a command line or a later start, which
// arrive as a drop without a point (-1, -1) and wait until the page has
// asked for drops. Gives the backend what it calls as messages come.
((setOnTop) => {
  const report = (err) => setTimeout(() => { throw err; });
  const listeners = new Map();
  const dropCallbacks = [];
  const pendingOpens = [];
  const deliver = (x, y, paths) => {
    for (const cb of dropCallbacks) {
      try { cb(x, y, paths); } catch (err) { report(err); }
    }
  };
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
        return setOnTop(Boolean(flag)).then(() => undefined);
      },
    }),
  });
  return {
    report,
    event(name, payload) {
      for (const cb of listeners.get(String(name)) ?? []) {
        try { cb(payload ?? {}); } catch (err) { report(err); }
      }
    },
    drop: deliver,
    open(paths) {
      if (dropCallbacks.length === 0) pendingOpens.push(paths);
      else deliver(-1, -1, paths);
    },
  };
})
