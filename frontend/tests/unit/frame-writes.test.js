import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFrameWrites } from '../../src/frame-writes.js';

describe('createFrameWrites', () => {
  let frames;

  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  // One rendering update: the frame's callbacks, then what they set off.
  async function update() {
    const due = frames.splice(0);
    for (const callback of due) callback();
    await vi.advanceTimersByTimeAsync(0);
  }

  it('runs one write per update, in the order first asked, the latest of each key', async () => {
    const writes = createFrameWrites();
    const log = [];
    writes.later('rows', () => log.push('rows 1'));
    writes.later('tabs', () => log.push('tabs'));
    writes.later('rows', () => log.push('rows 2'));
    writes.later('totals', () => log.push('totals'));
    expect(log).toEqual([]);
    await update();
    expect(log).toEqual(['rows 2']);
    // Asked for again once it ran, a key waits behind the others.
    writes.later('rows', () => log.push('rows 3'));
    await update();
    await update();
    await update();
    expect(log).toEqual(['rows 2', 'tabs', 'totals', 'rows 3']);
    await update();
    expect(frames).toEqual([]);
  });

  it('goes on without frames (a hidden window), a wait apart', async () => {
    const writes = createFrameWrites();
    const log = [];
    writes.later('line', () => log.push('line'));
    writes.later('tabs', () => log.push('tabs'));
    await vi.advanceTimersByTimeAsync(99);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(2);
    expect(log).toEqual(['line']);
    await vi.advanceTimersByTimeAsync(101);
    expect(log).toEqual(['line', 'tabs']);
  });
});
