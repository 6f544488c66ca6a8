// Wrappers over the desktop shell's `window.shell`, read at call time.
// A page opened without the shell (a plain browser) logs and carries on.

function shellMethod(name) {
  const shell = window.shell;
  if (shell && typeof shell[name] === 'function') return shell[name].bind(shell);
  console.warn(`桌面外壳接口未就绪: ${name}`);
  return null;
}

export function subscribeEvent(name, callback) {
  const on = shellMethod('on');
  if (on) on(name, callback);
}

export function setWindowOnTop(flag) {
  const setOnTop = shellMethod('setWindowOnTop');
  if (setOnTop) setOnTop(Boolean(flag));
}

// Drops anywhere on the window count; the page uses only the paths.
export function registerFileDrop(callback) {
  const onFileDrop = shellMethod('onFileDrop');
  if (onFileDrop) onFileDrop((x, y, paths) => callback(x, y, Array.isArray(paths) ? paths : []));
}
