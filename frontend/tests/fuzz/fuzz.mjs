// The fuzz runner: seeded mutations of the seeds, each input run in a worker
// thread with a bounded heap and ended when it runs past its time. An input
// that ends in a fault (an error that is not the reader's own clear one), a
// time-out or the worker's death is a find: it is kept as a file in
// kept/<target>/, which every run replays first.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import { mutateJbig2, mutateOfd, mutatePdf, mutateTextPage, mutateXmlFile, random } from './mutate.mjs';
import { TARGETS } from './targets.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const KEPT_DIR = join(here, 'kept');

const MUTATORS = { ofd: mutateOfd, 'text-fields': mutateTextPage, 'ticket-xml': mutateXmlFile, 'invoice-xbrl': mutateXmlFile, jbig2: mutateJbig2, font: mutateJbig2, 'pdf-bounds': mutatePdf };

// Runs inputs in one worker at a time; a worker that times out or dies is
// replaced for the next input.
function workerPool(target, { timeoutMs, heapMb }) {
  let worker = null;
  let pending = null;
  const start = () => {
    const own = new Worker(join(here, 'worker.mjs'), {
      workerData: { target },
      resourceLimits: { maxOldGenerationSizeMb: heapMb, maxYoungGenerationSizeMb: 32 },
    });
    // A worker ended for a time-out (or one that died) goes on sending
    // events for a while after its successor has taken the next input: only
    // the current worker's speak for that input, or every input after a
    // time-out would be a find.
    const answer = (value) => {
      if (worker === own) pending?.resolve(value);
    };
    own.on('message', answer);
    own.on('error', (error) => answer({ died: `${error.code || error.name}: ${error.message}` }));
    own.on('exit', (code) => answer({ died: `exit ${code}` }));
    worker = own;
  };
  let id = 0;
  return {
    run(bytes) {
      if (!worker) start();
      id += 1;
      const current = id;
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          pending = null;
          const ended = worker;
          worker = null;
          ended.terminate();
          resolve({ timedOut: true, ms: timeoutMs });
        }, timeoutMs);
        pending = {
          resolve: (answer) => {
            if (answer.id !== undefined && answer.id !== current) return;
            clearTimeout(timer);
            pending = null;
            if (answer.died) {
              const ended = worker;
              worker = null;
              ended?.terminate();
            }
            resolve(answer);
          },
        };
        worker.postMessage({ id: current, bytes });
      });
    },
    async close() {
      if (worker) await worker.terminate();
      worker = null;
    },
  };
}

function findOf(answer) {
  if (answer.timedOut) return 'time-out';
  if (answer.died) return `worker died (${answer.died})`;
  if (answer.error && !answer.clear) return answer.error;
  return null;
}

function keep(targetName, bytes, keptDir) {
  const dir = join(keptDir, targetName);
  mkdirSync(dir, { recursive: true });
  const name = `${createHash('sha256').update(bytes).digest('hex').slice(0, 16)}.${TARGETS[targetName].extension}`;
  writeFileSync(join(dir, name), bytes);
  return name;
}

export function keptInputs(targetName, keptDir = KEPT_DIR) {
  const dir = join(keptDir, targetName);
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((name) => name.endsWith(`.${TARGETS[targetName].extension}`)).sort()
    .map((name) => ({ name, bytes: new Uint8Array(readFileSync(join(dir, name))) }));
}

// Figures of a run: inputs, results and clear errors, the longest input
// (ms), the most one input added to the heap and the largest the heap grew
// (MB), the process's largest resident size (MB), and the finds.
function figures() {
  return { inputs: 0, results: 0, clearErrors: 0, longestMs: 0, heapMb: 0, heapTotalMb: 0, rssMb: 0, finds: [] };
}

function account(tally, answer) {
  tally.inputs += 1;
  if (answer.outcome !== undefined) tally.results += 1;
  else if (answer.clear) tally.clearErrors += 1;
  tally.longestMs = Math.max(tally.longestMs, answer.ms || 0);
  tally.heapMb = Math.max(tally.heapMb, answer.heapMb || 0);
  tally.heapTotalMb = Math.max(tally.heapTotalMb, answer.heapTotalMb || 0);
}

// Runs every kept input and `count` mutated ones (or as many as `seconds`
// allow, whichever ends first) of target `targetName`. Finds are kept in
// `keptDir` unless `keepFinds` is false.
export async function fuzz(targetName, {
  seeds, seed = 1, count = Infinity, seconds = Infinity, timeoutMs = 5000, heapMb = 256, keptDir = KEPT_DIR, keepFinds = true,
} = {}) {
  const target = TARGETS[targetName];
  const mutate = MUTATORS[targetName];
  const rng = random(seed);
  const pool = workerPool(targetName, { timeoutMs, heapMb });
  const tally = figures();
  const rssTimer = setInterval(() => {
    tally.rssMb = Math.max(tally.rssMb, process.memoryUsage().rss / (1024 * 1024));
  }, 20);
  const runOne = async (bytes, label) => {
    const answer = await pool.run(bytes);
    account(tally, answer);
    const find = findOf(answer);
    if (find) tally.finds.push({ label, find, kept: keepFinds ? keep(targetName, bytes, keptDir) : null });
    return answer;
  };
  const deadline = Date.now() + seconds * 1000;
  try {
    for (const { name, bytes } of keptInputs(targetName, keptDir)) await runOne(bytes, `kept/${targetName}/${name}`);
    const encodedSeeds = seeds.map((input) => target.encode(input));
    for (const [index, bytes] of encodedSeeds.entries()) await runOne(bytes, `seed ${index}`);
    for (let i = 0; i < count && Date.now() < deadline; i += 1) {
      let input = target.decode(rng.pick(encodedSeeds));
      for (let k = 0, n = 1 + rng.int(3); k < n; k += 1) input = mutate(input, rng);
      await runOne(target.encode(input), `seed ${seed} input ${i}`);
    }
  } finally {
    clearInterval(rssTimer);
    tally.rssMb = Math.max(tally.rssMb, process.memoryUsage().rss / (1024 * 1024));
    await pool.close();
  }
  return tally;
}

export function describeRun(targetName, tally) {
  const round = (n) => Math.round(n * 10) / 10;
  return `${targetName}: ${tally.inputs} inputs (${tally.results} results, ${tally.clearErrors} clear errors, ${tally.finds.length} finds); `
    + `longest ${round(tally.longestMs)} ms; heap: at most ${round(tally.heapMb)} MB added by one input, ${round(tally.heapTotalMb)} MB in all; `
    + `process at most ${round(tally.rssMb)} MB resident`;
}
