// Runs fuzz inputs one at a time for the runner (fuzz.mjs), in a worker
// thread whose heap the runner bounds and which it ends when an input runs
// past its time. Each answer: { id, ms, heapMb, heapTotalMb } with either
// { outcome } or { error, clear }.
import { parentPort, workerData } from 'node:worker_threads';
import { getHeapStatistics } from 'node:v8';
import { TARGETS } from './targets.mjs';

const target = TARGETS[workerData.target];
// The readers log what they pass over (an image they cannot decode, a seal
// they cannot read); thousands of inputs would bury the run's own lines.
console.warn = () => {};
console.log = () => {};
console.error = () => {};

parentPort.on('message', async ({ id, bytes }) => {
  const started = performance.now();
  const heapBefore = getHeapStatistics().used_heap_size;
  let answer;
  try {
    const outcome = await target.run(target.decode(bytes));
    answer = { outcome: String(outcome) };
  } catch (error) {
    answer = {
      error: `${error && error.name ? error.name : 'Error'}: ${error && error.message ? error.message : String(error)}`.slice(0, 500),
      clear: target.isClear(error),
    };
  }
  const ms = performance.now() - started;
  const heap = getHeapStatistics();
  // What the input added to the heap (a lower bound: a collection may have
  // run meanwhile), and how large the heap has grown so far.
  const MB = 1024 * 1024;
  parentPort.postMessage({ id, ms, heapMb: Math.max(0, heap.used_heap_size - heapBefore) / MB, heapTotalMb: heap.total_heap_size / MB, ...answer });
});
