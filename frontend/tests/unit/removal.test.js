import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UNDO_MS, createRemovalService } from '../../src/services/removal.js';

const entry = (id, overrides = {}) => ({
  localFileId: id, previewStatus: 'ready', recognitionStatus: 'ready', pages: [{ src: `blob:${id}` }], ...overrides,
});

function removalOver(files) {
  const calls = { revoked: [], saved: 0, again: [], notices: [] };
  const ctx = {
    state: { files, selectedIds: new Set(), isRecognizing: false },
    services: {
      notice: {
        info: (text, duration, options) => { calls.notices.push({ text, duration, actions: options.actions.map((a) => a.label) }); return `n${calls.notices.length}`; },
        dismiss: () => {},
      },
      session: { noteListChanged: () => { calls.saved += 1; } },
      preview: { revokePageSources: (pages) => calls.revoked.push(...pages.map((page) => page.src)), scheduleRebuild: () => {} },
      queue: { renderQueue: () => {}, renderToolbarState: () => {}, renderUploadState: () => {} },
      files: { importAgain: (entries) => calls.again.push(...entries.map((item) => item.localFileId)) },
    },
  };
  ctx.services.removal = createRemovalService(ctx);
  return { ctx, calls, removal: ctx.services.removal, ids: () => ctx.state.files.map((item) => item.localFileId) };
}

describe('removal with undo', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('puts back every removal made while the undo is open, each where it stood', () => {
    const [a, b, c, d, e] = ['a', 'b', 'c', 'd', 'e'].map((id) => entry(id));
    const { removal, calls, ids } = removalOver([a, b, c, d, e]);
    removal.remove([b, d]);
    expect(ids()).toEqual(['a', 'c', 'e']);
    removal.remove([a]);
    removal.remove([e]);
    expect(ids()).toEqual(['c']);
    expect(calls.notices.map((n) => n.text)).toEqual(['已删除 2 张', '已删除 3 张', '已删除 4 张']);
    expect(calls.notices.every((n) => n.duration === UNDO_MS && n.actions.join() === '撤销')).toBe(true);
    removal.undo();
    expect(ids()).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(calls.revoked).toEqual([]);
  });

  it('清空 says so; the rows stay held (and kept) until the undo lapses, then their pages go', () => {
    const files = ['a', 'b', 'c'].map((id) => entry(id));
    const { ctx, removal, calls } = removalOver(files);
    removal.remove(files, { cleared: true });
    ctx.state.files = [];
    expect(calls.notices.at(-1).text).toBe('已清空 3 张');
    expect(removal.heldForUndo().map((item) => item.localFileId)).toEqual(['a', 'b', 'c']);
    vi.advanceTimersByTime(UNDO_MS - 1);
    expect(calls.revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(removal.heldForUndo()).toEqual([]);
    expect(calls.revoked).toEqual(['blob:a', 'blob:b', 'blob:c']);
    removal.undo();
    expect(ctx.state.files).toEqual([]);
  });

  it('rows a removal stopped half-way are imported again on undo; 移除重复 says so', () => {
    const done = entry('done');
    const halfway = entry('halfway', { recognitionStatus: 'pending', pages: [] });
    const failed = entry('failed', { previewStatus: 'failed', recognitionStatus: 'unrecognized', pages: [] });
    const { removal, calls, ids } = removalOver([done, halfway, failed]);
    removal.remove([halfway, failed], { duplicates: true });
    expect(calls.notices.at(-1).text).toBe('已移除重复 2 张');
    removal.undo();
    expect(ids()).toEqual(['done', 'failed']);
    expect(calls.again).toEqual(['halfway']);
  });
});
