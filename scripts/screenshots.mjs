// Screenshots of the real window with a batch full of copies, for looking at
// what a user sees: the built test binary under its own Xvfb, driven as the
// end-to-end tests drive it (tests/e2e/harness.mjs).
//
//   node scripts/screenshots.mjs [folder]     (default: build-screens/)
//
// The batch: the sixteen shared real invoices (sixteen generated ones where
// ../shared/fixtures is absent) dropped twice, then a ZIP of re-saved copies
// (other bytes, the same invoices), a phone photo of one of them, files the
// tool does not take and a picture with no invoice on it. Each window size
// (1024×700, 1600×1000) is shot on each tab, with a photo's row and a row's
// tooltip in view, with rows picked on the 重复 tab, with each popover and
// dialog open, and with the skipped files', the 已保存 and an 撤销 notice
// all showing.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launchApp, sourceDir } from '../tests/e2e/harness.mjs';

const { invoiceFields, invoicePdf, realInvoiceFolder } = await import(join(sourceDir, 'bench/corpus.mjs'));
const { makePhotoSet } = await import(join(sourceDir, 'bench/photos.mjs'));
const { zipSync } = createRequire(join(sourceDir, 'frontend/package.json'))('fflate');

const SIZES = [[1024, 700], [1600, 1000]];
const out = resolve(process.argv[2] || join(sourceDir, 'build-screens'));
mkdirSync(out, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'ov-screens-'));

function invoices() {
  const folder = join(work, 'invoices');
  mkdirSync(folder);
  const real = realInvoiceFolder();
  if (real) {
    const names = readdirSync(real).filter((name) => name.endsWith('.pdf')).sort();
    for (const name of names) copyFileSync(join(real, name), join(folder, name));
    return names.map((name) => join(folder, name));
  }
  console.log('../shared/fixtures/real-invoices is absent: sixteen generated invoices stand in');
  return Array.from({ length: 16 }, (_, index) => {
    const path = join(folder, `生成${String(index + 1).padStart(2, '0')}.pdf`);
    writeFileSync(path, invoicePdf(index, invoiceFields(index)));
    return path;
  });
}

function extras(originals) {
  // Re-saved copies: a comment after the file's end makes other bytes of the
  // same invoice, so each is a row of its own on the 重复 tab.
  const zipped = {};
  for (const path of originals) {
    zipped[`归档/另存-${path.split('/').pop()}`] = Buffer.concat([readFileSync(path), Buffer.from('\n% saved again\n')]);
  }
  const zip = join(work, '另存副本.zip');
  writeFileSync(zip, zipSync(zipped));
  const odd = join(work, 'odd');
  mkdirSync(odd);
  writeFileSync(join(odd, '报销说明.docx'), 'PK not an invoice');
  writeFileSync(join(odd, '备注.txt'), 'text');
  writeFileSync(join(odd, '空文件.pdf'), '');
  mkdirSync(join(odd, '子文件夹'));
  writeFileSync(join(odd, '随手拍.png'), execFileSync('convert', ['-size', '600x400', 'xc:#e8e8e8', 'png:-']));
  return [zip, odd];
}

// A phone photo of the first invoice: its row offers 原图 beside the bin.
async function photo(original) {
  const [taken] = await makePhotoSet(original, join(work, 'photos'), { variants: ['photo'], photoLongEdge: 2400 });
  return taken.path;
}

async function startDisplay() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1700x1100x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const display = await new Promise((res, rej) => {
    let text = '';
    proc.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) res(`:${text.trim()}`);
    });
    proc.on('exit', (code) => rej(new Error(`Xvfb exited ${code}`)));
  });
  return { proc, display };
}

const xvfb = await startDisplay();
const config = join(work, 'config');
mkdirSync(join(config, 'ov_auth'), { recursive: true });
// The same invoices go out more than once here: no 已报销过 question.
writeFileSync(join(config, 'ov_auth', 'ledger_settings.json'), JSON.stringify({ recording: false, told: true }));
let app;
try {
  app = await launchApp({ cwd: work, display: xvfb.display, env: { XDG_CONFIG_HOME: config } });
  const drop = (paths) => app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [paths]);
  const batchOver = (rows) => app.waitFor(`return !window.__ovTestHooks.batchBusy()
      && document.querySelectorAll('#queue .queue-item').length === ${rows}
      && [...document.querySelectorAll('#queue .queue-cell.status')].every((c) => c.textContent !== '处理中')
      && !document.getElementById('download-button').disabled`, { timeout: 600000 });

  const originals = invoices();
  await drop(originals);
  await batchOver(originals.length);
  await drop([...originals, ...extras(originals), await photo(originals[0])]);
  const rows = 2 * originals.length + 2;
  await batchOver(rows);

  // The window at a size (in the screen's corner, so all of it shows), laid
  // out at it.
  async function resize([width, height]) {
    await app.setWindowRect({ x: 0, y: 0, width, height });
    await app.waitFor(`return window.innerWidth === ${width} && window.innerHeight === ${height}`);
    await settled();
  }
  // Nothing moving (a notice's entrance, the sheets' redraw) and two frames
  // drawn since; the X server shows the view's frame a moment after that.
  async function settled() {
    await app.waitFor("return document.getAnimations().every((a) => a.playState !== 'running') && !window.__ovTestHooks.batchBusy()");
    await app.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300)); return true;');
  }
  // The window as the X server shows it. (WebKitWebDriver's own screenshot
  // of the view never answered on some states, a list of one picture.)
  function capture(size, name) {
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: xvfb.display } }).toString();
    const id = tree.split('\n').find((line) => line.includes('"Omvex发票打印助手'))?.trim().split(' ')[0];
    if (!id) throw new Error('the app\'s window is not on the display');
    const file = join(out, `${size[0]}x${size[1]}-${name}.png`);
    execFileSync('import', ['-window', id, file], { env: { ...process.env, DISPLAY: xvfb.display } });
    console.log(file);
  }
  async function shoot(name) {
    for (const size of SIZES) {
      await resize(size);
      capture(size, name);
    }
  }
  const tab = (label) => app.execute(`const tab = [...document.querySelectorAll('.invoice-tab')].find((t) => t.querySelector('.tab-label').textContent === arguments[0]);
    tab.click(); return true;`, [label]);
  const visibleTabs = () => app.execute("return [...document.querySelectorAll('.invoice-tab')].filter((t) => !t.hidden).map((t) => t.querySelector('.tab-label').textContent);");
  const closeNotices = () => app.execute("for (const b of document.querySelectorAll('.global-notice .notice-close')) b.click(); return true;");

  await shoot('全部-跳过通知');
  await closeNotices();
  await app.waitFor("return document.querySelectorAll('.global-notice:not(.is-leaving)').length === 0", { timeout: 30000 });
  for (const label of await visibleTabs()) {
    await tab(label);
    await app.waitFor("return !window.__ovTestHooks.batchBusy()");
    await shoot(label);
  }
  // The photo's row, with its 原图 beside the bin.
  await tab('全部');
  await app.execute("document.querySelector('#queue .photo-btn').closest('.queue-item').scrollIntoView({ block: 'center' }); return true;");
  await shoot('全部-照片');
  // A row's tooltip (its file's path), beside the row, not over it.
  await app.execute("document.querySelector('#queue').scrollTop = 0; return true;");
  for (const size of SIZES) {
    await resize(size);
    await app.execute(`const cell = document.querySelectorAll('#queue .queue-item .queue-cell.name')[3];
      cell.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })); return true;`);
    await app.waitFor("return !document.querySelector('.ov-tooltip').hidden");
    await settled();
    capture(size, '全部-提示');
    await app.execute("document.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return true;");
  }
  // Rows picked on the 重复 tab: the outputs say how many they take.
  await tab('重复');
  await app.execute(`const rows = [...document.querySelectorAll('#queue .queue-item')].slice(0, 3);
    rows[0].querySelector('.queue-cell.name').click();
    for (const row of rows.slice(1)) row.querySelector('.queue-cell.name').dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
    return true;`);
  await app.waitFor("return /^已选 /.test(document.getElementById('output-scope-text').textContent)");
  await shoot('重复-已选');
  await app.execute("document.getElementById('output-scope-clear').click(); return true;");
  await tab('全部');

  // The popovers and dialogs over the batch: each opened, shot, closed.
  const opened = [
    ['排版设置', "document.getElementById('layout-settings-button').click();", "document.getElementById('layout-settings-button').click();"],
    ['打印方式', "document.getElementById('print-menu-button').click();", "document.getElementById('print-menu-button').click();"],
    ['关于', "document.getElementById('open-about-btn').click();", "document.getElementById('about-close-btn').click();"],
    ['心愿单', `document.getElementById('open-wish-btn').click();
      const text = document.querySelector('.wish-dialog textarea');
      text.value = '希望支持'; text.dispatchEvent(new Event('input', { bubbles: true }));`, "document.getElementById('wish-close-btn').click();"],
    ['报销记录', "document.getElementById('ledger-button').click();", "document.querySelector('.ledger-close').click();"],
  ];
  for (const [name, open, close] of opened) {
    await app.execute(`${open} return true;`);
    await shoot(name);
    await app.execute(`${close} return true;`);
  }

  // All three notices at once: skipped files (a drop of the odd ones
  // again), 已保存 (the merged PDF) and 撤销 (a row deleted). The undo
  // lasts seconds, so each size deletes a row of its own just before its shot.
  await drop([join(work, 'odd', '报销说明.docx'), join(work, 'odd', '备注.txt'), join(work, 'odd', '空文件.pdf')]);
  await app.waitFor("return [...document.querySelectorAll('.notice-text')].some((n) => n.textContent.startsWith('已跳过 '))");
  await app.execute("document.getElementById('download-button').click(); return true;");
  await app.waitFor("return [...document.querySelectorAll('.notice-text')].some((n) => n.textContent.startsWith('已保存：'))", { timeout: 300000 });
  for (const size of SIZES) {
    await resize(size);
    const before = await app.execute("return document.querySelectorAll('#queue .queue-item').length;");
    await app.execute("document.querySelector('#queue .queue-item:last-child .delete-btn').click(); return true;");
    await app.waitFor(`return document.querySelectorAll('#queue .queue-item').length === ${before - 1}
      && [...document.querySelectorAll('.notice-action')].some((b) => b.textContent === '撤销')`);
    await settled();
    capture(size, '三个通知');
  }
} finally {
  await app?.close();
  xvfb.proc.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
}
