// Messages in the top-right corner, newest lowest: short-lived, or (duration
// 0) standing until dismissed, with buttons of their own. A docked notice
// stands in the side panel's flow instead, over nothing: one that stays
// would otherwise cover the controls below the corner.

const KINDS = new Set(['success', 'error', 'warning', 'info']);
const DEFAULT_DURATION_MS = 2600;
const LEAVE_MS = 220; // matches the leave animation in base.css

export function createNoticeService(ctx) {
  const host = ctx.elements.noticeHost;
  const dock = ctx.elements.savedNotices || null;
  const timers = new Map();
  let counter = 0;

  function remove(id) {
    const timer = timers.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.delete(id);
    }
    const hosts = [host, dock].filter(Boolean);
    const element = hosts.flatMap((node) => Array.from(node.querySelectorAll('.global-notice'))).find((node) => node.dataset.id === id);
    if (!element) return;
    element.classList.add('is-leaving');
    setTimeout(() => element.remove(), LEAVE_MS);
  }

  function button(className, label, onClick) {
    const element = document.createElement('button');
    element.type = 'button';
    element.className = className;
    element.textContent = label;
    element.addEventListener('click', onClick);
    return element;
  }

  // `options.detail`: a second, smaller line; `options.actions`: buttons
  // [{ label, run }] (a notice with actions is not closed by using one);
  // `options.docked`: in the side panel where the page has that place.
  // A notice shown with duration 0 stays until its × is clicked.
  function show(kind, message, duration = DEFAULT_DURATION_MS, options = {}) {
    const text = String(message ?? '').trim();
    const target = options.docked && dock ? dock : host;
    if (!text || !target) return '';
    const trimmedKind = String(kind ?? 'info').trim();
    const noticeKind = KINDS.has(trimmedKind) ? trimmedKind : 'info';
    // The counter keeps ids apart when several notices share a millisecond.
    const id = `notice-${Date.now()}-${counter}`;
    counter += 1;

    const element = document.createElement('div');
    element.className = `global-notice is-${noticeKind}`;
    element.dataset.id = id;
    const ms = Number(duration);
    const actions = Array.isArray(options.actions) ? options.actions : [];
    if (!(ms > 0) || actions.length || options.detail) {
      element.classList.add('has-parts');
      const body = document.createElement('div');
      body.className = 'notice-text';
      body.textContent = text;
      element.appendChild(body);
      if (options.detail) {
        const detail = document.createElement('div');
        detail.className = 'notice-detail';
        detail.textContent = String(options.detail);
        element.appendChild(detail);
      }
      if (actions.length) {
        const row = document.createElement('div');
        row.className = 'notice-actions';
        for (const action of actions) row.appendChild(button('notice-action', action.label, () => action.run()));
        element.appendChild(row);
      }
      if (!(ms > 0)) {
        const close = button('notice-close', '×', () => remove(id));
        close.setAttribute('aria-label', '关闭');
        element.appendChild(close);
      }
    } else {
      element.textContent = text;
    }
    if (target === dock) element.classList.add('is-docked');
    target.appendChild(element);

    if (ms > 0) timers.set(id, setTimeout(() => remove(id), ms));
    return id;
  }

  return {
    show,
    remove,
    success: (message, duration) => show('success', message, duration),
    error: (message, duration) => show('error', message, duration),
    warning: (message, duration) => show('warning', message, duration),
    info: (message, duration) => show('info', message, duration),
  };
}
