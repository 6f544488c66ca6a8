import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { fileTimeoutMs, renderWithinTime, timeoutText } from '../../src/import/time-bound.js';

// A rendering whose steps the test settles: `start` resolves render(),
// `finish` its `done`.
function controlledRendering() {
  const steps = {};
  const render = () => new Promise((resolve) => {
    steps.start = () => {
      const done = new Promise((settle) => {
        steps.finish = (pages) => settle({ pages });
      });
      resolve({ done });
    };
  });
  return { steps, render };
}

describe('renderWithinTime', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('a rendering past its bound fails with the cause; the pages it makes later are given back', async () => {
    for (const stuckAt of ['start', 'done']) {
      const { steps, render } = controlledRendering();
      const released = [];
      const onTimeout = vi.fn();
      const bounded = renderWithinTime(render, 30000, (pages) => released.push(...pages), onTimeout);
      await vi.advanceTimersByTimeAsync(0);
      const outcome = stuckAt === 'start'
        ? bounded.then(() => 'resolved', (error) => error.message)
        : (steps.start(), bounded.then((staged) => staged.done).then(() => 'resolved', (error) => error.message));
      await vi.advanceTimersByTimeAsync(29999);
      expect(onTimeout).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome, stuckAt).toBe('处理超时（超过 30 秒）');
      expect(onTimeout).toHaveBeenCalledTimes(1);
      if (stuckAt === 'start') steps.start();
      steps.finish(['page-1', 'page-2']);
      await vi.advanceTimersByTimeAsync(0);
      expect(released, stuckAt).toEqual(['page-1', 'page-2']);
    }
  });

  test('a rendering within its bound keeps its pages and its own failure', async () => {
    const { steps, render } = controlledRendering();
    const released = [];
    const bounded = renderWithinTime(render, 30000, (pages) => released.push(...pages));
    await vi.advanceTimersByTimeAsync(0);
    steps.start();
    const staged = await bounded;
    steps.finish(['page-1']);
    expect(await staged.done).toEqual({ pages: ['page-1'] });
    await vi.advanceTimersByTimeAsync(60000);
    expect(released).toEqual([]);

    const failing = renderWithinTime(() => Promise.reject(new Error('OFD文件损坏')), 30000, () => {});
    await expect(failing).rejects.toThrow('OFD文件损坏');
  });

  test('the bound grows by a second per megabyte', () => {
    expect(fileTimeoutMs(30000, 0)).toBe(30000);
    expect(fileTimeoutMs(30000, 20 * 1024 * 1024)).toBe(50000);
    expect(timeoutText(50000)).toBe('处理超时（超过 50 秒）');
  });
});
