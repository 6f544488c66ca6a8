// Short-lived messages in the top-right corner, newest lowest. A notice may
// carry buttons (撤销), lines shown only on 展开 (a long list of files), and
// the original text of a cause behind 详情 (for support).
import { splitDetail } from '../causes.js';

const KINDS = new Set(['success', 'error', 'warning', 'info']);
const DEFAULT_DURATION_MS = 2600;
const LEAVE_MS = 220; // matches the leave animation in base.css

export function createNoticeService(ctx) {
  const host = ctx.elements.noticeHost;
  const timers = new Map();
  let counter = 0;

  const elementOf = (id) => (host ? Array.from(host.querySelectorAll('.global-notice')).find((node) => node.dataset.id === id) : null);

  function remove(id) {
    const timer = timers.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.delete(id);
    }
    const element = elementOf(id);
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

  // `options`: `actions` [{ label, run }] (a button each; the notice goes
  // once one is pressed), `more` (lines listed after 展开), `detail` (the
  // original text of the cause, behind 详情 and as the tooltip). Answers the
  // notice's id, for `dismiss`.
  function show(kind, message, duration = DEFAULT_DURATION_MS, options = {}) {
    // A message that keeps its cause's own words on a detail line shows them
    // behind 详情.
    const parts = splitDetail(String(message ?? '').trim());
    const text = parts.message.trim();
    if (!text || !host) return null;
    const trimmedKind = String(kind ?? 'info').trim();
    const noticeKind = KINDS.has(trimmedKind) ? trimmedKind : 'info';
    // The counter keeps ids apart when several notices share a millisecond.
    const id = `notice-${Date.now()}-${counter}`;
    counter += 1;

    const element = document.createElement('div');
    element.className = `global-notice is-${noticeKind}`;
    element.dataset.id = id;
    const actions = Array.isArray(options.actions) ? options.actions : [];
    const more = Array.isArray(options.more) ? options.more.map(String).filter(Boolean) : [];
    const detail = String(options.detail ?? parts.detail).trim();
    if (!actions.length && !more.length && !detail) {
      element.textContent = text;
    } else {
      element.classList.add('has-controls');
      const body = document.createElement('span');
      body.className = 'notice-text';
      body.textContent = text;
      element.appendChild(body);
      if (more.length) {
        const list = document.createElement('div');
        list.className = 'notice-more hidden';
        for (const line of more) {
          const item = document.createElement('div');
          item.textContent = line;
          list.appendChild(item);
        }
        const toggle = button('notice-btn notice-expand', `展开（另 ${more.length} 个）`, () => {
          const hidden = list.classList.toggle('hidden');
          toggle.textContent = hidden ? `展开（另 ${more.length} 个）` : '收起';
        });
        element.append(toggle, list);
      }
      if (detail) {
        element.title = detail;
        const line = document.createElement('div');
        line.className = 'notice-detail hidden';
        line.textContent = `详情：${detail}`;
        const toggle = button('notice-btn notice-detail-toggle', '详情', () => line.classList.toggle('hidden'));
        element.append(toggle, line);
      }
      for (const action of actions) {
        element.appendChild(button('notice-btn notice-action', String(action.label), () => {
          remove(id);
          action.run();
        }));
      }
    }
    host.appendChild(element);

    const ms = Number(duration);
    if (ms > 0) timers.set(id, setTimeout(() => remove(id), ms));
    return id;
  }

  return {
    show,
    dismiss: remove,
    success: (message, duration, options) => show('success', message, duration, options),
    error: (message, duration, options) => show('error', message, duration, options),
    warning: (message, duration, options) => show('warning', message, duration, options),
    info: (message, duration, options) => show('info', message, duration, options),
  };
}
