// Rows taken out of the list (deleted, cleared, the duplicates removed) can
// be put back for a while: the notice says what went, with 撤销. Until the
// undo lapses the entries keep their page images and stay in the list the
// host keeps between runs; then they are let go.
//
// Removals made while an undo is still open join it: one 撤销 puts back
// everything taken out since the first.

// At least ten seconds to change one's mind, with the notice's own entry
// and leave animations on top.
export const UNDO_MS = 12000;

const isFinished = (entry) => entry.previewStatus !== 'pending'
  && entry.recognitionStatus !== 'pending' && entry.recognitionStatus !== 'recognizing';

export function createRemovalService(ctx) {
  const { state } = ctx;
  const services = () => ctx.services;
  // { taken: [{ entry, index }], cleared, count, timer, noticeId }
  let open = null;

  function release(group) {
    for (const { entry } of group.taken) {
      services().preview.revokePageSources(entry.pages);
      services().preview.revokePageSources(entry.alternatePages || []);
      entry.pages = [];
      entry.alternatePages = [];
    }
  }

  function lapse() {
    if (!open) return;
    const group = open;
    open = null;
    clearTimeout(group.timer);
    release(group);
    // The kept list loses them now.
    services().session.noteListChanged();
  }

  function noticeText(group) {
    if (group.cleared) return `已清空 ${group.count} 张`;
    if (group.duplicates && group.count === group.duplicates) return `已移除重复 ${group.count} 张`;
    return `已删除 ${group.count} 张`;
  }

  // Takes `entries` out of the list. `cleared`: the whole list went (清空);
  // `duplicates`: they were the later copies of invoices.
  function remove(entries, { cleared = false, duplicates = false } = {}) {
    const going = new Set(entries);
    const taken = [];
    state.files.forEach((entry, index) => {
      if (going.has(entry)) taken.push({ entry, index });
    });
    if (!taken.length) return;
    state.files = state.files.filter((entry) => !going.has(entry));
    if (state.selectedIds.size) {
      const ids = new Set(taken.map(({ entry }) => entry.localFileId));
      state.selectedIds = new Set([...state.selectedIds].filter((id) => !ids.has(id)));
    }
    state.isRecognizing = state.files.some((entry) => entry.recognitionStatus === 'recognizing');
    if (open) {
      clearTimeout(open.timer);
      if (open.noticeId) services().notice.dismiss(open.noticeId);
      // Each removal's places are in the list as it stood just before it.
      const step = open.steps;
      open.taken.push(...taken.map((item) => ({ ...item, step })));
      open.steps += 1;
      open.cleared = open.cleared || cleared;
      open.count += taken.length;
      open.duplicates += duplicates ? taken.length : 0;
    } else {
      open = { taken: taken.map((item) => ({ ...item, step: 0 })), steps: 1, cleared, count: taken.length, duplicates: duplicates ? taken.length : 0 };
    }
    open.timer = setTimeout(lapse, UNDO_MS);
    open.noticeId = services().notice.info(noticeText(open), UNDO_MS, { actions: [{ label: '撤销', run: undo }] });
    services().session.noteListChanged();
  }

  // Puts the open group back: the finished entries where they stood, the
  // ones a removal stopped half-way imported again from their files.
  function undo() {
    if (!open) return;
    const group = open;
    open = null;
    clearTimeout(group.timer);
    if (group.noticeId) services().notice.dismiss(group.noticeId);
    const canGoBack = ({ entry }) => isFinished(entry) && (entry.pages.length > 0 || entry.previewStatus === 'failed');
    const back = group.taken.filter(canGoBack);
    const again = group.taken.filter((item) => !canGoBack(item)).map(({ entry }) => entry);
    // The last removal first, each from the lowest place up: every place is
    // one in the list as it stood before that removal.
    const files = state.files.slice();
    for (let step = group.steps - 1; step >= 0; step -= 1) {
      back.filter((item) => item.step === step).sort((a, b) => a.index - b.index).forEach(({ entry, index }) => {
        files.splice(Math.min(index, files.length), 0, entry);
      });
    }
    state.files = files;
    services().queue.renderQueue();
    services().queue.renderToolbarState();
    services().queue.renderUploadState();
    services().preview.scheduleRebuild();
    services().session.noteListChanged();
    if (again.length) services().files.importAgain(again);
  }

  return {
    remove,
    undo,
    // The entries an open undo can still put back (kept between runs too).
    heldForUndo: () => (open ? open.taken.map(({ entry }) => entry) : []),
    // Ends the open undo at once (tests; a page about to go).
    lapse,
  };
}
