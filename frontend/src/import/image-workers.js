// A pool of image workers (image-worker.js), one per core,
// started on first use. `run` resolves with the task's result (see
// image-worker.js) and rejects with the worker's message. Where workers or
// OffscreenCanvas are missing, `available` is false and callers do the work on
// the page's thread.

import { timeoutText } from './time-bound.js';

// One per core at most: during import each draws a document of its own.
// Capped so a many-core machine does not hold a full-size sheet surface per
// core: on 15 cores, 8 workers imported 100 real invoices no faster than 6
// (2.4-2.6 s against 2.3-2.4 s) and held 1.6-1.7 GB against 1.3-1.4 GB at the
// peak.
const MAX_WORKERS = 6;

// The page's process keeps within MEMORY_BUDGET_BYTES on any machine.
// Measured on a batch of real invoices (resident memory of the web process,
// WebKitGTK): the page with its first worker drawing invoices peaks at about
// PAGE_BASE_BYTES; each further worker adds up to WORKER_PEAK_BYTES while it
// draws (pdf.js, its compiled code and heap, the QR reader, a page's pixels
// and PNG: 100 invoices peaked at 0.75 GB with two workers, 0.9 GB with
// three, 1.09 GB with four); and each row of the list adds about ROW_BYTES
// to the peak while the batch is read (400 rows with three workers peaked at
// 1.04 GB, 1000 rows with two at 1.12 GB). The pool never grows past what
// the rest of the budget pays for, whatever the core count.
export const MEMORY_BUDGET_BYTES = 1024 * 1024 * 1024;
const MB = 1024 * 1024;
export const PAGE_BASE_BYTES = 520 * MB;
export const WORKER_PEAK_BYTES = 175 * MB;
export const ROW_BYTES = 0.45 * MB;
const BUDGET_WORKERS = workersWithin(0);

// Workers the budget pays for beside a list of `rows` rows: at least one.
export function workersWithin(rows) {
  const left = MEMORY_BUDGET_BYTES - PAGE_BASE_BYTES - Math.max(0, rows) * ROW_BYTES;
  return 1 + Math.max(0, Math.floor(left / WORKER_PEAK_BYTES));
}

// A batch gets one worker per FILES_PER_WORKER of its files: a worker that
// has started and compiled pdf.js draws an invoice in tens of milliseconds,
// so a few files gain nothing from more of them but their heaps.
export const FILES_PER_WORKER = 20;

// Workers beyond the first are ended once the pool has had nothing to do
// for IDLE_MS: the next batch starts them again as it needs them.
const IDLE_MS = 4000;

// A worker is renewed after drawing this many documents: the engine keeps
// something of every document a worker has drawn for the worker's life, and
// over a long batch each worker grew and slowed with it (400 invoices took
// 17 s with workers kept, 11 s renewed after 40). A new worker compiles
// pdf.js again (half a second of a core), which a batch of a hundred on two
// cores should not pay.
export const DOCUMENTS_PER_WORKER = 100;

// Workers a batch of `files` files is given, at most `size`, with `rows`
// rows in the list once the batch is in (default: the batch's own).
export function workersForBatch(files, size, rows = files) {
  return Math.max(1, Math.min(size, workersWithin(rows), Math.ceil(Math.max(1, files) / FILES_PER_WORKER)));
}

export function workersSupported() {
  return typeof Worker === 'function' && typeof OffscreenCanvas === 'function' && typeof createImageBitmap === 'function';
}

// The context's image workers, or null where there are none (a context
// without them, or an engine that cannot run them).
export function imageWorkersOf(deps) {
  return deps && deps.getImageWorkers ? deps.getImageWorkers() : null;
}

export function createImageWorkers({ size } = {}) {
  const count = Math.max(1, Math.min(MAX_WORKERS, BUDGET_WORKERS, size || navigator.hardwareConcurrency || 1));
  // Workers the current work is given (see `useAtMost`): one until a batch
  // asks for more, so an idle list holds one worker's heap.
  let allowed = 1;
  let idleTimer = null;
  const workers = [];
  const idle = [];
  const waiting = [];
  const pending = new Map();
  const documentsDrawn = new WeakMap();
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
    documentsDrawn.set(worker, 0);
    worker.onmessage = ({ data }) => {
      const job = pending.get(data.id);
      if (!job) return;
      pending.delete(data.id);
      if (job.timer) clearTimeout(job.timer);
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
    // One over what the work is now given goes at once.
    if (workers.length > allowed && !waiting.length) {
      end(worker);
      noteIdle();
      return;
    }
    const job = waiting.shift();
    if (documentsDrawn.get(worker) >= DOCUMENTS_PER_WORKER) {
      end(worker);
      if (job) dispatch(start(), job);
      noteIdle();
      return;
    }
    if (job) dispatch(worker, job);
    else idle.push(worker);
    noteIdle();
  }

  function end(worker) {
    worker.terminate();
    workers.splice(workers.indexOf(worker), 1);
    const at = idle.indexOf(worker);
    if (at >= 0) idle.splice(at, 1);
  }

  // With nothing running or waiting for IDLE_MS, every worker but one is
  // ended (their heaps, fonts and decoder caches go with them).
  function noteIdle() {
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = null;
    if (pending.size || waiting.length || workers.length <= 1) return;
    idleTimer = setTimeout(() => {
      idleTimer = null;
      if (pending.size || waiting.length) return;
      while (workers.length > 1 && idle.length) end(idle[idle.length - 1]);
    }, IDLE_MS);
  }

  function dispatch(worker, job) {
    const id = (nextId += 1);
    if (job.task && job.task.kind === 'pdf') documentsDrawn.set(worker, (documentsDrawn.get(worker) || 0) + 1);
    pending.set(id, job);
    if (job.timeoutMs > 0) {
      // A task past its time takes its worker with it (nothing else stops
      // a parse or a drawing midway); the pool starts another when needed.
      job.timer = setTimeout(() => {
        if (!pending.has(id)) return;
        pending.delete(id);
        end(worker);
        job.reject(new Error(timeoutText(job.timeoutMs)));
        const next = waiting.shift();
        if (next) dispatch(start(), next);
        noteIdle();
      }, job.timeoutMs);
    }
    worker.postMessage({ id, task: job.task }, job.transfer);
  }

  // `timeoutMs`: the task fails, and its worker is ended, once it has run
  // that long.
  function run(task, transfer = [], { timeoutMs = 0 } = {}) {
    if (broken) return Promise.reject(broken);
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = null;
    return new Promise((resolve, reject) => {
      const job = { task, transfer, resolve, reject, timeoutMs };
      const worker = idle.pop() || (workers.length < allowed ? start() : null);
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

  // After a batch: the workers that drew documents go, but one (kept
  // warm for the next batch), busy ones when their task ends. The sheets
  // drawn next take new workers, which never load pdf.js.
  function renewDocumentWorkers() {
    const drew = workers.filter((worker) => documentsDrawn.get(worker) > 0);
    for (const worker of drew.slice(1)) {
      if (idle.includes(worker)) end(worker);
      else documentsDrawn.set(worker, DOCUMENTS_PER_WORKER);
    }
  }

  // The work from now on is given at most `n` workers (at least one, at most
  // the pool's size); busy ones above that end as their task does.
  function useAtMost(n) {
    allowed = Math.max(1, Math.min(count, Math.floor(n) || 1));
    while (workers.length > allowed && idle.length) end(idle[idle.length - 1]);
    return allowed;
  }

  return {
    size: count,
    get allowed() {
      return allowed;
    },
    useAtMost,
    get available() {
      return !broken;
    },
    run,
    closeIfIdle,
    renewDocumentWorkers,
    // Ends the pool as a worker that died would (the tests of the page's own
    // route use it): tasks fail, and callers do the work on the page's thread.
    lose: () => fail(new Error('图像处理线程已结束')),
  };
}
