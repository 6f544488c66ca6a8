// Rows whose names are not UTF-8, and rows the host could not read, come
// back as they were: a GBK entry name in a ZIP, a GBK and a Latin-1 file
// name on disk (shown decoded, or with the odd bytes escaped), a ZIP with two
// entries of one name (a row each) and a damaged ZIP (a failed row with its
// cause), through a web-process kill in the middle of the batch and a
// restart of the app. The harness leaves no work folder behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, queueRows, sourceDir, waitForBatchEnd } from './harness.mjs';

const { qrInvoicePdf, payloadOf } = await import(join(sourceDir, 'frontend/tests/browser/invoice-fixtures.mjs'));
const { zipOf, slowPdf, GBK_INVOICE } = await import(join(sourceDir, 'frontend/tests/support/hostile-batch.mjs'));

const work = mkdtempSync(join(tmpdir(), 'ov-names-'));
const invoices = join(work, 'invoices');
// Kept across both apps: the second start reads what the first kept.
const home = join(work, 'home');
const configHome = join(work, 'config');
const sessionFile = join(configHome, 'ov_auth', 'invoice_session.json');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const launch = () => launchApp({ cwd: work, env: { HOME: home, XDG_CONFIG_HOME: configHome } });
let app;

// Name, number (its last six figures) and error line of each row, in the
// order the folder lists them.
const EXPECTED = [
  ['01-long.pdf', '--', null],
  ['发票.pdf', '000001', null],
  ['03-发票.pdf', '000003', null],
  ['04-caf\\xE9.pdf', '000004', null],
  ['same.pdf', '000005', null],
  ['same (2).pdf', '000006', null],
  ['06-damaged.zip', '--', '预览失败：读取压缩包失败: 不是 ZIP 压缩包，或已损坏'],
];

before(async () => {
  mkdirSync(invoices);
  mkdirSync(home);
  const good = async (number) => Buffer.from(await qrInvoicePdf(payloadOf({ number })), 'base64');
  const put = (name, bytes) => writeFileSync(Buffer.isBuffer(name) ? Buffer.concat([Buffer.from(`${invoices}/`), name]) : join(invoices, name), bytes);
  // Keeps the batch at work while the kept list already holds every row.
  put('01-long.pdf', slowPdf(20, execFileSync('convert', ['-size', '4000x4000', 'gradient:#fff-#8ab', '-quality', '85', 'jpg:-'])));
  put('02-gbk-entry.zip', zipOf([{ name: Buffer.concat([GBK_INVOICE, Buffer.from('.pdf')]), data: await good('44000001') }]));
  put(Buffer.concat([Buffer.from('03-'), GBK_INVOICE, Buffer.from('.pdf')]), await good('44000003'));
  put(Buffer.from('04-caf\xe9.pdf', 'latin1'), await good('44000004'));
  put('05-same-names.zip', zipOf([{ name: 'same.pdf', data: await good('44000005') }, { name: 'same.pdf', data: await good('44000006') }]));
  put('06-damaged.zip', Buffer.concat([Buffer.from('PK\x03\x04'), Buffer.alloc(500)]));
  app = await launch();
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

const rows = () => queueRows(app);
const waitForBatch = () => waitForBatchEnd(app, EXPECTED.length, { timeout: 300000 });

function readKept() {
  try {
    return JSON.parse(readFileSync(sessionFile, 'utf8'));
  } catch {
    return null;
  }
}

async function restore() {
  await app.waitFor("return !document.getElementById('session-offer').classList.contains('hidden')", { timeout: 60000 });
  assert.equal(await app.execute("return document.getElementById('session-restore-btn').textContent;"),
    `恢复上次的发票列表（${EXPECTED.length} 张）`);
  await app.execute("document.getElementById('session-restore-btn').click(); return true;");
  await waitForBatch();
  const restored = await rows();
  // The kept order is the folder's (the batch was sorting when it was kept,
  // so the restore sorts as it would have): compare as sets of rows.
  assert.deepEqual([...restored].sort(), [...EXPECTED].sort());
}

test('the web process killed mid-batch: every dropped row comes back, names readable, the failed one with its cause', async () => {
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [[invoices]]);
  let kept = null;
  for (let i = 0; i < 3000 && !(kept && kept.entries.length === EXPECTED.length); i += 1) {
    await sleep(10);
    kept = readKept();
  }
  assert.equal(kept?.entries.length, EXPECTED.length, 'every row is kept as soon as it is listed');
  assert.equal(kept.sortPending, true, 'killed while the batch was at work');
  // The kept file is JSON text: the names as shown, their bytes beside them.
  const text = readFileSync(sessionFile, 'utf8');
  assert.ok(!text.includes('\ufffd'), 'no name was replaced');
  const failed = kept.entries.find((entry) => entry.name === '06-damaged.zip');
  assert.match(failed.error, /^读取压缩包失败: 不是 ZIP 压缩包，或已损坏/);
  process.kill(app.webProcessPid(), 'SIGKILL');
  await app.reattach();
  await restore();
});

test('the app started again: the same rows come back and open; the harness removed its folder', async () => {
  const { work: runFolder } = app;
  await app.close();
  assert.equal(existsSync(runFolder), false, 'the harness removes its work folder on close');
  app = await launch();
  await restore();
  // Each row that came back opened its file: its page was drawn again.
  const drawn = await app.execute(`return [...document.querySelectorAll('#queue .queue-item')]
    .filter((row) => !row.querySelector('.error-line')).length;`);
  assert.equal(drawn, EXPECTED.filter(([, , error]) => !error).length);
});
