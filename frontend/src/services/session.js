// The invoice list kept by the host while it changes, offered back after the
// page was loaded again (its process died) or the app started again. Hosts
// without the two session methods (the browser tests' scripted host, other
// backends) keep nothing and offer nothing.
import { errorText } from '../utils.js';
import { SESSION_LAYOUTS, sessionRecordOf } from '../session-record.js';

// A batch changes the list with every file: one write per this much time.
const SAVE_DELAY_MS = 400;
// Why the host loaded the page again (its query names it), as the user reads it.
const RELOAD_REASONS = {
  crashed: '页面进程意外退出，已重新载入',
  memory: '页面占用内存过多，被系统结束，已重新载入',
};
const RELOAD_NOTICE_MS = 12000;

export function createSessionService(ctx) {
  const { state, elements } = ctx;
  const services = () => ctx.services;
  let timer = null;
  let saving = false;
  let dirty = false;
  // Settles once the kept list has been read: nothing is written over it before.
  let loaded = Promise.resolve();

  function schedule(delay) {
    if (timer !== null || saving) return;
    timer = setTimeout(() => {
      timer = null;
      save();
    }, delay);
  }

  async function save() {
    const saveSession = ctx.apis.SaveInvoiceSession;
    if (!dirty || !saveSession) return;
    saving = true;
    try {
      await loaded;
      dirty = false;
      // Rows an undo can still put back stay kept until it lapses.
      const held = services().removal ? services().removal.heldForUndo() : [];
      const record = sessionRecordOf([...state.files, ...held], state.layoutMode, services().files.sortPending());
      // While the offer is unanswered it is the only copy of the last list:
      // an empty list does not replace it.
      if (record.entries.length > 0 || !state.sessionOffer) await saveSession(record);
    } catch (error) {
      console.warn('[发票列表保存失败]', errorText(error));
    } finally {
      saving = false;
    }
    if (dirty) schedule(SAVE_DELAY_MS);
  }

  function noteListChanged() {
    if (!ctx.apis.SaveInvoiceSession) return;
    dirty = true;
    schedule(SAVE_DELAY_MS);
  }

  // The list was cleared: the offer goes (the kept list follows the list,
  // the rows held for an undo until it lapses).
  function dropOffer() {
    state.sessionOffer = null;
    renderOffer();
    noteListChanged();
  }

  function renderOffer() {
    const offer = state.sessionOffer;
    if (elements.sessionRestoreButton) {
      elements.sessionRestoreButton.textContent = offer ? `恢复上次的发票列表（${offer.entries.length} 张）` : '';
    }
    if (elements.sessionOffer) elements.sessionOffer.classList.toggle('hidden', !offer);
  }

  async function readKept() {
    const load = ctx.apis.LoadInvoiceSession;
    if (!load) return;
    let kept;
    try {
      kept = await load();
    } catch (error) {
      console.warn('[发票列表读取失败]', errorText(error));
      return;
    }
    // A file to read again (its id), or a row that failed with its cause.
    const entries = (Array.isArray(kept?.entries) ? kept.entries : []).filter(
      (item) => item && typeof item.name === 'string' && item.name
        && ((typeof item.sourceId === 'string' && item.sourceId) || (typeof item.error === 'string' && item.error)),
    );
    if (entries.length === 0) return;
    state.sessionOffer = { layout: kept.layout, sortPending: kept.sortPending === true, entries };
    renderOffer();
  }

  // Once, at the page's start.
  function start() {
    const reason = new URLSearchParams(window.location.search).get('reload');
    if (reason !== null) {
      // A reload by the user's own hand later is no crash.
      window.history.replaceState(null, '', window.location.pathname);
      services().notice.error(RELOAD_REASONS[reason] || RELOAD_REASONS.crashed, RELOAD_NOTICE_MS);
    }
    loaded = readKept();
    return loaded;
  }

  function setLayout(layout) {
    const select = document.getElementById('layout-select');
    if (!select || select.value === layout) return;
    select.value = layout;
    // As if chosen: the state, the sheets and the select's face follow.
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }

  async function restore() {
    const offer = state.sessionOffer;
    if (!offer) return;
    state.sessionOffer = null;
    renderOffer();
    if (SESSION_LAYOUTS.has(offer.layout)) setLayout(offer.layout);
    try {
      await services().files.restoreFiles(offer.entries, { sortPending: offer.sortPending });
    } catch (error) {
      services().notice.error(errorText(error));
    }
  }

  // The offer is declined: the kept list becomes the current one.
  function dismiss() {
    if (!state.sessionOffer) return;
    state.sessionOffer = null;
    renderOffer();
    if (!ctx.apis.SaveInvoiceSession) return;
    dirty = true;
    schedule(0);
  }

  return { start, noteListChanged, dropOffer, restore, dismiss };
}
