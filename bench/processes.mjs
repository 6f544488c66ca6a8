// Resident memory of this benchmark's own processes (the app it started and
// WebKit's processes under it), read from /proc.
import { readFileSync, readdirSync } from 'node:fs';

function readText(path) {
  return readFileSync(path, 'utf8');
}

function parentOf(pid) {
  return /\)\s+\S+\s+(\d+)/.exec(readText(`/proc/${pid}/stat`))?.[1] || '0';
}

function descendsFromUs(pid) {
  let current = String(pid);
  for (let depth = 0; depth < 12 && current !== '0' && current !== '1'; depth += 1) {
    if (current === String(process.pid)) return true;
    current = parentOf(current);
  }
  return false;
}

// Resident bytes per kind: `kinds` maps a name to a test of a process's
// command line (NUL-separated, as /proc gives it); each descendant counts
// for the first kind it matches.
export function residentByKind(kinds) {
  const names = Object.keys(kinds);
  const out = Object.fromEntries(names.map((name) => [name, 0]));
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = readText(`/proc/${pid}/cmdline`);
      const kind = names.find((name) => kinds[name](cmd));
      if (!kind || !descendsFromUs(pid)) continue;
      // A fork that has not yet started its program (the app spawning the
      // file manager, say) still shows its parent's command line and
      // resident pages: counted, the app would count twice.
      if (kinds[kind](readText(`/proc/${parentOf(pid)}/cmdline`))) continue;
      out[kind] += Number(/VmRSS:\s+(\d+)/.exec(readText(`/proc/${pid}/status`))?.[1] || 0) * 1024;
    } catch {
      // Gone between listing and reading: it holds nothing now.
    }
  }
  return out;
}

// Peak resident bytes per kind in each phase of a run, sampled every 200 ms
// and at each change of phase: phase(name) closes the running phase (the
// first is 'start'), sample() reads now, stop() ends the sampling and
// answers the peaks, { phase: { kind: bytes } }.
export function residentPeaks(kinds) {
  const peaks = {};
  let current = 'start';
  const sample = () => {
    const now = residentByKind(kinds);
    const p = (peaks[current] ||= Object.fromEntries(Object.keys(kinds).map((kind) => [kind, 0])));
    for (const kind of Object.keys(now)) p[kind] = Math.max(p[kind], now[kind]);
    return now;
  };
  const timer = setInterval(sample, 200);
  return {
    peaks,
    sample,
    phase(name) {
      sample();
      current = name;
      sample();
    },
    stop() {
      clearInterval(timer);
      sample();
      return peaks;
    },
  };
}
