// How long a drop in these benchmarks follows the start or the last clear:
// a user's drop comes to a window that has stood idle for a moment, in which
// the app readies its PDF route (a worker that has drawn a page). Drops
// right after a clear would time the worker's start instead.
export const IDLE_BEFORE_DROP_MS = 1500;

export const idleBeforeDrop = () => new Promise((resolve) => setTimeout(resolve, IDLE_BEFORE_DROP_MS));

// One timed drop in the real app, for the import benchmarks: `path` (a file
// or folder) goes through the host's drop entry, and the page itself notes
// when no row says "处理中" any more (`imported`) and, with `untilSheets`,
// when the preview then shows its sheets (`composed`), in ms from the drop.
// Times are taken inside the page, so polling from here cannot skew them.
export async function timeDrop(app, path, { untilSheets = false, timeout = 600000 } = {}) {
  await app.execute(`window.__bench = { t0: performance.now() };
    const untilSheets = arguments[1];
    const mark = () => {
      const b = window.__bench;
      const cells = [...document.querySelectorAll('#queue .queue-cell.status')];
      if (!b.imported && cells.length && cells.every((c) => c.textContent !== '处理中')) b.imported = performance.now() - b.t0;
      if (untilSheets && b.imported && !b.composed && document.getElementById('page-count').textContent !== '共 0 页') b.composed = performance.now() - b.t0;
    };
    window.__benchObserver?.disconnect();
    window.__benchObserver = new MutationObserver(mark);
    window.__benchObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__ovShellDrop(0, 0, arguments[0]); return true;`, [[path], untilSheets]);
  const done = untilSheets ? 'window.__bench.composed' : 'window.__bench.imported';
  const times = await app.waitFor(`return ${done} ? window.__bench : null`, { timeout, interval: 200 });
  await app.execute('window.__benchObserver.disconnect(); return true;');
  return { imported: times.imported, composed: times.composed };
}

// Clears the queue and waits until it is empty.
export async function clearQueue(app) {
  await app.execute("document.getElementById('clear-button').click(); return true;");
  await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 0");
}
