// scratch: drop one file, print web growth (not committed)
import { launchApp, sourceDir } from './harness.mjs';
import { join } from 'node:path';
const { residentByKind } = await import(join(sourceDir, 'bench/processes.mjs'));
const web = () => residentByKind({ web: (c) => c.includes('WebKitWebProcess') }).web;
const file = process.argv[2];
const app = await launchApp();
await app.waitFor("return document.getElementById('queue') !== null");
await new Promise((r) => setTimeout(r, 8000));
const base = web(); let peak = base;
const t = setInterval(() => { peak = Math.max(peak, web()); }, 50);
const started = Date.now();
await app.execute('window.__ovShellDrop(10, 10, arguments[0]); return true;', [[file]]);
await app.waitFor(`const rows=[...document.querySelectorAll('#queue .queue-item')]; return rows.length>0 && rows.every((r)=>r.querySelector('.queue-cell.status .status-text').textContent!=='处理中');`, { timeout: 300000, interval: 50 });
clearInterval(t);
console.log(`${file}: ${Date.now() - started} ms, web ${Math.round(base / 1048576)} -> ${Math.round(peak / 1048576)} MB`);
await app.close();
