// Short-lived messages in the top-right corner, newest lowest.

const KINDS = new Set(['success', 'error', 'warning', 'info']);
const DEFAULT_DURATION_MS = 2600;
const LEAVE_MS = 220; // matches the leave animation in base.css

export function createNoticeService(ctx) {
  const host = ctx.elements.noticeHost;
  const timers = new Map();
  let counter = 0;

  function remove(id) {
    const timer = timers.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.delete(id);
    }
    if (!host) return;
    const element = Array.from(host.querySelectorAll('.global-notice')).find((node) => node.dataset.id === id);
    if (!element) return;
    element.classList.add('is-leaving');
    setTimeout(() => element.remove(), LEAVE_MS);
  }

  function show(kind, message, duration = DEFAULT_DURATION_MS) {
    const text = String(message ?? '').trim();
    if (!text || !host) return;
    const trimmedKind = String(kind ?? 'info').trim();
    const noticeKind = KINDS.has(trimmedKind) ? trimmedKind : 'info';
    // The counter keeps ids apart when several notices share a millisecond.
    const id = `notice-${Date.now()}-${counter}`;
    counter += 1;

    const element = document.createElement('div');
    element.className = `global-notice is-${noticeKind}`;
    element.dataset.id = id;
    element.textContent = text;
    host.appendChild(element);

    const ms = Number(duration);
    if (ms > 0) timers.set(id, setTimeout(() => remove(id), ms));
  }

  return {
    show,
    success: (message, duration) => show('success', message, duration),
    error: (message, duration) => show('error', message, duration),
    warning: (message, duration) => show('warning', message, duration),
    info: (message, duration) => show('info', message, duration),
  };
}
