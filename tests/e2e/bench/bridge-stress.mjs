// Bridge stress: many bound calls whose answers are all different strings,
// in rounds, until the app stops answering or the rounds are done. Prints
// the calls made and how the run ended.
//   node tests/e2e/bench/bridge-stress.mjs [rounds=40] [callsPerRound=400]
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { launchApp } from '../harness.mjs';

const rounds = Number(process.argv[2] || 40);
const perRound = Number(process.argv[3] || 400);
const dir = mkdtempSync(join(tmpdir(), 'ov-stress-'));
writeFileSync(join(dir, 'a.png'), randomBytes(48 * 1024));
const app = await launchApp();
let calls = 0;
const started = Date.now();
let ended = 'all rounds done';
try {
  for (let round = 0; round < rounds; round += 1) {
    const made = await app.evaluate(`
      const [dir, round, perRound] = args;
      let n = 0;
      const pending = [];
      for (let i = 0; i < perRound; i += 1) {
        const name = 'r' + round + '-' + i + '-' + Math.random().toString(36).slice(2) + '.txt';
        pending.push(window.App.SaveGeneratedFile(name, btoa(name), dir + '/out').then(() => { n += 1; }));
        if (i % 4 === 0) pending.push(window.App.LoadInvoiceFiles([dir]).then(() => { n += 1; }));
        if (pending.length >= 16) await Promise.all(pending.splice(0));
      }
      await Promise.all(pending);
      return n;`, [dir, round, perRound]);
    calls += made;
  }
} catch (err) {
  ended = `stopped: ${String(err.message).split('\n')[0]}`;
}
console.log(JSON.stringify({ calls, seconds: (Date.now() - started) / 1000, ended }));
await app.close();
