// A pool of image workers (image-worker.js), one per core,
// started on first use. `run` resolves with the task's result (see
// image-worker.js) and rejects with the worker's message. Where workers or
// OffscreenCanvas are missing, `available` is false and callers do the work on
// the page's thread.

// One per core: during import each draws a document of its own. Capped so a
// many-core machine does not hold a full-size sheet surface per core: on
// 15 cores, 8 workers imported 100 real invoices no faster than 6 (2.4-2.6 s
// against 2.3-2.4 s) and held 1.6-1.7 GB against 1.3-1.4 GB at the peak.
const MAX_WORKERS = 6;

export function workersSupported() {
  return typeof Worker === 'function' && typeof OffscreenCanvas === 'function' && typeof createImageBitmap === 'function';
}

// The context's image workers, or null where there are none (a context
// without them, or an engine that cannot run them).
export function imageWorkersOf(deps) {
  return deps && deps.getImageWorkers ? deps.getImageWorkers() : null;
}

export function createImageWorkers({ size } = {}) {
  const count = Math.max(1, Math.min(MAX_WORKERS, size || navigator.hardwareConcurrency || 1));
  const workers = [];
  const idle = [];
  const waiting = [];
  const pending = new Map();
  let nextId = 0;
  let broken = null;

  function fail(error) {
    broken = error;
    for (const { reject } of pending.values()) reject(error);
    pending.clear();
    for (const job of waiting.splice(0)) job.reject(error);
    for (const worker of workers) worker.terminate();
  }

  function start() {
    const worker = new Worker(new URL('./image-worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }) => {
      const job = pending.get(data.id);
      if (!job) return;
      pending.delete(data.id);
      if (data.ok) job.resolve(data.result);
      else job.reject(new Error(data.error));
      release(worker);
    };
    // A worker that cannot load or dies takes the pool with it; the callers
    // fall back to the page's thread from then on.
    worker.onerror = (event) => {
      event.preventDefault();
      fail(new Error(`图像处理线程出错: ${event.message || '未知错误'}`));
    };
    workers.push(worker);
    return worker;
  }

  function release(worker) {
    const job = waiting.shift();
    if (job) dispatch(worker, job);
    else idle.push(worker);
  }

  function dispatch(worker, job) {
    const id = (nextId += 1);
    pending.set(id, job);
    worker.postMessage({ id, task: job.task }, job.transfer);
  }

  function run(task, transfer = []) {
    if (broken) return Promise.reject(broken);
    return new Promise((resolve, reject) => {
      const job = { task, transfer, resolve, reject };
      const worker = idle.pop() || (workers.length < count ? start() : null);
      if (worker) dispatch(worker, job);
      else waiting.push(job);
    });
  }

  // Ends the workers (their heaps and decoder caches go with them) if no task
  // is running or waiting; true when it did. Later tasks start new ones.
  function closeIfIdle() {
    if (pending.size || waiting.length) return false;
    for (const worker of workers.splice(0)) worker.terminate();
    idle.length = 0;
    return true;
  }

  return {
    size: count,
    get available() {
      return !broken;
    },
    run,
    closeIfIdle,
    // Ends the pool as a worker that died would (the tests of the page's own
    // route use it): tasks fail, and callers do the work on the page's thread.
    lose: () => fail(new Error('图像处理线程已结束')),
  };
}
