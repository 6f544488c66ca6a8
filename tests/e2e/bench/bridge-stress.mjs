// Bridge stress: many bound calls whose answers are different strings of a
// few kilobytes (each of a few hundred small files read back, as base64),
// round after round, until the app stops answering or the rounds are done.
// Prints the calls made and how the run ended.
//   OV_APP_BINARY=build-tests/invoice-print node tests/e2e/bench/bridge-stress.mjs [rounds=40] [files=200]
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { launchApp } from '../harness.mjs';

const rounds = Number(process.argv[2] || 40);
const files = Number(process.argv[3] || 200);
const root = mkdtempSync(join(tmpdir(), 'ov-stress-'));
const dirs = [];
for (let i = 0; i < files; i += 1) {
  const dir = join(root, String(i));
  mkdirSync(dir);
  writeFileSync(join(dir, `${i}.png`), randomBytes(4096 + i));
  dirs.push(dir);
}
const app = await launchApp();
let calls = 0;
const started = Date.now();
let ended = 'all rounds done';
try {
  for (let round = 0; round < rounds; round += 1) {
    // A WebDriver script may run 30 s: a round is a few seconds of calls.
    const made = await app.evaluate(`
      const [dirs] = args;
      let n = 0;
      for (let i = 0; i < dirs.length; i += 8) {
        await Promise.all(dirs.slice(i, i + 8).map((dir) => window.App.LoadInvoiceFiles([dir]).then(() => { n += 1; })));
      }
      return n;`, [dirs]);
    calls += made;
  }
} catch (err) {
  ended = `stopped: ${String(err.message).split('\n')[0]}`;
  if (process.env.BRIDGE_STRESS_LOG) console.log(app.logs.join('').slice(-4000));
}
console.log(JSON.stringify({ calls, seconds: (Date.now() - started) / 1000, ended }));
await app.close();
