#include "shell/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

namespace shell {

std::string bridgeScript(const std::vector<std::string>& methodNames) {
    const std::string names = nlohmann::json(methodNames).dump();
    return R"JS((() => {
  const handler = window.webkit.messageHandlers.ovBridge;
  const post = (message) => handler.postMessage(message);
  // A failed call rejects with the host's message as a plain string.
  const plain = (err) => {
    throw (err && typeof err.message === 'string') ? err.message : String(err);
  };
  const app = {};
  // Each call's id is its own, across reloads of the page too.
  const session = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;
  let calls = 0;
  for (const name of )JS" + names + R"JS() {
    // A text argument crosses as it is; any other as { json: its JSON text }.
    // The host answers with JSON text. A 100 MB base64 PDF thus reaches the
    // host as one string, neither converted value by value nor parsed as JSON.
    const wire = (arg) => (typeof arg === 'string' ? arg : { json: JSON.stringify(arg) ?? 'null' });
    // The call's reply only says that it is done (or carries its error);
    // the answer itself is taken with a second message, which the host
    // answers at once.
    app[name] = (...args) => {
      calls += 1;
      const id = `${session}-${calls}`;
      return post({ kind: 'call', id, method: name, args: args.map(wire) })
        .then(() => post({ kind: 'answer', id }))
        .then((text) => JSON.parse(text), plain);
    };
  }
  const report = (err) => setTimeout(() => { throw err; });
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
        return post({ kind: 'onTop', flag: Boolean(flag) }).then(() => undefined, plain);
      },
    }),
  });
  Object.defineProperty(window, '__ovShellEvent', {
    value(name, payload) {
      for (const cb of listeners.get(name) ?? []) {
        try { cb(payload ?? {}); } catch (err) { report(err); }
      }
    },
  });
  Object.defineProperty(window, '__ovShellDrop', {
    value(x, y, paths) { deliver(x, y, paths); },
  });
  Object.defineProperty(window, '__ovShellOpen', {
    value(paths) {
      if (dropCallbacks.length === 0) pendingOpens.push(paths);
      else deliver(-1, -1, paths);
    },
  });
})();)JS";
}

}  // namespace shell
