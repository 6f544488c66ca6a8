#include "shell/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

// shell/bridge_shell.js, embedded at build time (cmake/embed_text.cmake).
extern const char kBridgeShellScript[];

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
  const hub = )JS" + std::string(kBridgeShellScript) + R"JS(((flag) =>
    post({ kind: 'onTop', flag }).then(() => undefined, plain));
  Object.defineProperty(window, 'App', { value: Object.freeze(app), enumerable: true });
  Object.defineProperty(window, '__ovShellEvent', { value: hub.event });
  Object.defineProperty(window, '__ovShellDrop', { value: hub.drop });
  Object.defineProperty(window, '__ovShellOpen', { value: hub.open });
})();)JS";
}

}  // namespace shell
