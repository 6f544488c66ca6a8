// Outputs an accountant hands in as they are, through the real app: each
// invoice counts once however often its files are dropped (as files, then as
// a folder and a ZIP of copies); 移除重复 and 清空 undo with 撤销, the kept
// list with them; every file not taken is named with why; the causes the
// host and pdf.js report read in Chinese.
//
// The invoices are the sixteen shared real ones where ../shared/fixtures is
// beside the checkout, else sixteen the project generates.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir, waitUntil } from './harness.mjs';
import { pdfPages as pdfInfo } from './sheet-cells.mjs';

const pdfPages = (file) => pdfInfo(file).pages;

const { invoiceFields, invoicePdf, realInvoiceFolder } = await import(join(sourceDir, 'bench/corpus.mjs'));
const { zipSync, strToU8 } = createRequire(join(sourceDir, 'frontend/package.json'))('fflate');

const work = mkdtempSync(join(tmpdir(), 'ov-duplicates-'));
const originals = join(work, 'originals');
const copies = join(work, 'copies');
const COUNT = 16;
let app;
let names = [];

const sessionFile = () => join(app.configHome, 'ov_auth', 'invoice_session.json');
const keptEntries = () => {
  try {
    return JSON.parse(readFileSync(sessionFile(), 'utf8')).entries.length;
  } catch {
    return 0;
  }
};

before(async () => {
  mkdirSync(originals);
  mkdirSync(copies);
  const real = realInvoiceFolder();
  if (real) {
    names = readdirSync(real).filter((name) => name.endsWith('.pdf')).sort();
    for (const name of names) copyFileSync(join(real, name), join(originals, name));
  } else {
    console.log('# ../shared/fixtures/real-invoices is absent: sixteen generated invoices stand in for the real ones');
    for (let index = 0; index < COUNT; index += 1) {
      const name = `生成${String(index + 1).padStart(2, '0')}.pdf`;
      writeFileSync(join(originals, name), invoicePdf(index, invoiceFields(index)));
      names.push(name);
    }
  }
  assert.equal(names.length, COUNT);
  // The copies under other names: half in a folder, all of them in a ZIP.
  const zipped = {};
  names.forEach((name, index) => {
    const bytes = readFileSync(join(originals, name));
    if (index % 2 === 0) writeFileSync(join(copies, `副本-${name}`), bytes);
    zipped[`归档/副本-${name}`] = bytes;
  });
  writeFileSync(join(work, '副本.zip'), zipSync(zipped));
  // The same invoices go out again and again here on purpose: the ledger of
  // handed-out invoices is switched off, so none of them reads 已报销过.
  const config = join(work, 'config');
  mkdirSync(join(config, 'ov_auth'), { recursive: true });
  writeFileSync(join(config, 'ov_auth', 'ledger_settings.json'), JSON.stringify({ recording: false, told: true }));
  app = await launchApp({ cwd: work, env: { XDG_CONFIG_HOME: config } });
  await app.waitFor("return document.getElementById('queue') !== null");
  // Every notice shown, kept here: a short one may come and go between two
  // looks on a busy machine. Those that stay are docked in the side panel.
  await app.execute(`window.__noticesSeen = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.classList && node.classList.contains('global-notice')) window.__noticesSeen.push(node.querySelector('.notice-text')?.textContent ?? node.textContent);
        }
      }
    });
    for (const id of ['global-notice-host', 'saved-notices']) observer.observe(document.getElementById(id), { childList: true });
    return true;`);
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

async function drop(paths) {
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [paths]);
}

// The batch is over, its rows drawn and sorted, its sheets made.
async function waitForBatch(rows) {
  await app.waitFor(`return !window.__ovTestHooks.batchBusy()
    && document.querySelectorAll('#queue .queue-item').length === ${rows}
    && [...document.querySelectorAll('#queue .queue-cell.status')].every((c) => c.textContent !== '处理中')
    && !document.getElementById('download-button').disabled`, { timeout: 300000 });
}

const rowNames = () => app.execute("return [...document.querySelectorAll('#queue .queue-item .queue-cell.name')].map((c) => c.textContent);");
const text = (id) => app.execute('return document.getElementById(arguments[0]).textContent;', [id]);
const notices = () => app.execute('return window.__noticesSeen;');
const clickUndo = () => app.execute(`const buttons = [...document.querySelectorAll('.global-notice:not(.is-leaving) .notice-action')].filter((b) => b.textContent === '撤销');
  buttons[buttons.length - 1].click(); return true;`);

async function saveMerged() {
  const dir = app.savedDir('pdf');
  rmSync(dir, { recursive: true, force: true });
  await app.execute("document.getElementById('download-button').click(); return true;");
  await waitUntil(() => existsSync(dir) && readdirSync(dir).some((name) => name.endsWith('.pdf')), 'the merged PDF');
  const file = join(dir, readdirSync(dir).find((name) => name.endsWith('.pdf')));
  await waitUntil(() => {
    try {
      return pdfPages(file) > 0;
    } catch {
      return false;
    }
  }, 'the merged PDF written whole');
  return file;
}

test('the sixteen invoices dropped twice (files, then a folder and a ZIP of copies) are sixteen rows, totals, a summary sheet and a merged PDF of sixteen', async () => {
  await app.execute(`for (const [id, value] of [['layout-select', 'single']]) {
      const el = document.getElementById(id); el.value = value; el.dispatchEvent(new Event('change', { bubbles: true }));
    }
    const summary = document.getElementById('print-summary-toggle');
    summary.checked = true; summary.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
  await drop(names.map((name) => join(originals, name)));
  await waitForBatch(COUNT);
  const totalsBefore = await Promise.all(['recognized-count', 'recognized-amount'].map(text));
  assert.equal(totalsBefore[0], String(COUNT));

  await drop([copies, join(work, '副本.zip')]);
  await app.waitFor(`return window.__noticesSeen.includes('${COUNT + COUNT / 2} 个文件已在列表中，未重复添加')`, { timeout: 300000 });
  await waitForBatch(COUNT);
  assert.deepEqual((await rowNames()).slice().sort(), names.slice().sort(), 'the copies added no row');
  assert.deepEqual(await Promise.all(['recognized-count', 'recognized-amount'].map(text)), totalsBefore);
  assert.equal(await app.execute("return document.getElementById('duplicates-left-out').hidden;"), true);

  const merged = await saveMerged();
  // One summary page, then one sheet per invoice.
  assert.equal(pdfPages(merged), 1 + COUNT);
  const summary = execFileSync('pdftotext', ['-layout', '-f', '1', '-l', '1', merged, '-']).toString();
  assert.match(summary, new RegExp(`共 ${COUNT} 张`));
  assert.doesNotMatch(summary, /重复/);
});

test('移除重复 and 撤销: the same invoice in another file is one invoice; removed and put back where it stood', async () => {
  // The same invoice in a file of other bytes (a comment after its end).
  const first = names[0];
  const other = join(work, `另存-${first}`);
  writeFileSync(other, Buffer.concat([readFileSync(join(originals, first)), Buffer.from('\n% saved again\n')]));
  await drop([other]);
  await waitForBatch(COUNT + 1);
  const before = await rowNames();
  assert.equal(await text('remove-duplicates-button'), '移除重复 (1)');
  assert.equal(await text('duplicates-left-out'), '另有重复 1 张未计入');
  assert.equal(await text('recognized-count'), String(COUNT), 'the copy counts in no total');
  assert.equal(await text('duplicate-count'), '2');

  await app.execute("document.getElementById('remove-duplicates-button').click(); return true;");
  await app.waitFor(`return document.querySelectorAll('#queue .queue-item').length === ${COUNT}`);
  assert.ok((await notices()).includes('已移除重复 1 张'));
  assert.equal(await app.execute("return document.getElementById('remove-duplicates-button').hidden;"), true);
  await clickUndo();
  await app.waitFor(`return document.querySelectorAll('#queue .queue-item').length === ${COUNT + 1}`);
  assert.deepEqual(await rowNames(), before, 'back where it stood');
  assert.equal(await text('remove-duplicates-button'), '移除重复 (1)');

  // The 重复 tab prints its copies on purpose, and the summary sheet says so.
  await app.execute("document.querySelectorAll('.invoice-tab')[1].click(); return true;");
  await app.waitFor('return document.querySelectorAll("#queue .queue-item").length === 2');
  await app.waitFor("return !document.getElementById('download-button').disabled", { timeout: 120000 });
  const merged = await saveMerged();
  assert.equal(pdfPages(merged), 1 + 2);
  const summary = execFileSync('pdftotext', ['-layout', '-f', '1', '-l', '1', merged, '-']).toString();
  assert.match(summary, /共 1 张，另含重复 1 张（未计入合计）/);
  assert.match(summary, /【重复，未计入】/);
  await app.execute("document.querySelectorAll('.invoice-tab')[0].click(); return true;");
  await app.execute("document.getElementById('remove-duplicates-button').click(); return true;");
  await app.waitFor(`return document.querySelectorAll('#queue .queue-item').length === ${COUNT}`);
  // That undo lapses before the next test clears the list.
  await app.waitFor("return document.querySelectorAll('#global-notice-host .notice-action').length === 0", { timeout: 60000 });
});

test('清空 and 撤销 give back the list and the kept list; the kept list goes only when the undo has lapsed', async () => {
  // The kept list follows the list a moment after each change.
  await waitUntil(() => keptEntries() === COUNT, 'the kept list of the sixteen');
  const before = await rowNames();
  await app.execute("document.getElementById('clear-button').click(); return true;");
  await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 0");
  assert.ok((await notices()).some((line) => line.startsWith('已清空 ')), JSON.stringify(await notices()));
  assert.ok(keptEntries() >= COUNT, 'the kept list stays while 撤销 is offered');
  await clickUndo();
  await app.waitFor(`return document.querySelectorAll('#queue .queue-item').length === ${COUNT}`);
  assert.deepEqual(await rowNames(), before);
  await app.waitFor("return !document.getElementById('download-button').disabled", { timeout: 120000 });
  await waitUntil(() => keptEntries() === COUNT, 'the kept list after 撤销');

  await app.execute("document.getElementById('clear-button').click(); return true;");
  await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 0");
  await waitUntil(() => !existsSync(sessionFile()), 'the kept list to go once the undo lapsed');
  assert.equal(await app.execute("return document.querySelectorAll('#global-notice-host .notice-action').length;"), 0, 'the 撤销 is gone with it');
});

test('a mixed drop names every file not taken, with why; the count line says how many; the causes read in Chinese', async () => {
  const mixed = join(work, 'mixed');
  mkdirSync(mixed);
  copyFileSync(join(originals, names[1]), join(mixed, names[1]));
  writeFileSync(join(mixed, 'a.docx'), 'PK not an invoice');
  writeFileSync(join(mixed, 'b.txt'), 'text');
  writeFileSync(join(mixed, 'c.rar'), 'Rar!');
  writeFileSync(join(mixed, 'empty.pdf'), '');
  mkdirSync(join(mixed, '子文件夹'));
  writeFileSync(join(mixed, 'damaged.pdf'), '%PDF-1.7\nthis file was cut short');
  writeFileSync(join(mixed, 'damaged.zip'), Buffer.from('PK\u0003\u0004 cut short'));
  await drop([mixed, join(work, 'gone.pdf')]);
  await waitForBatch(3);
  const skippedLine = await app.waitFor("return window.__noticesSeen.find((t) => t.startsWith('已跳过 '))");
  // Five named in the line, the sixth under 展开.
  assert.equal(skippedLine, '已跳过 6 个文件：子文件夹（文件夹内的文件夹不读取）、a.docx（不支持的文件类型）、b.txt（不支持的文件类型）、c.rar（不支持的文件类型）、empty.pdf（空文件）…');
  const more = await app.execute("return [...document.querySelectorAll('.global-notice .notice-more div')].map((d) => d.textContent);");
  assert.deepEqual(more, ['gone.pdf（文件不存在）']);
  assert.equal(await text('upload-sub'), '已上传 3 个，跳过 6 个');

  const errors = await app.execute(`return Object.fromEntries([...document.querySelectorAll('#queue .queue-item')].map((row) => [
    row.querySelector('.queue-cell.name').textContent, [row.querySelector('.error-line')?.textContent ?? null, row.querySelector('.error-line')?.title ?? null]]));`);
  assert.equal(errors['damaged.pdf'][0], '预览失败：PDF 文件已损坏（结构无效）');
  assert.match(errors['damaged.pdf'][1], /\n详情：Invalid PDF structure/);
  assert.equal(errors['damaged.zip'][0], '预览失败：读取压缩包失败: 不是 ZIP 压缩包，或已损坏');
  assert.match(errors['damaged.zip'][1], /\n详情：Not a zip archive/);
  assert.equal(errors[names[1]][0], null);
});
