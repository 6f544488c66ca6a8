// The controls around an import batch: shortcuts while it runs, and the
// status line and toolbar once it has ended, however it ended.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { consoleMessages, dropFiles, getCalls, openPage, pageErrors } from './harness.mjs';
import { fileRecord, loadFromTestData, setLayout, solid, waitForSheets } from './sheet-fixtures.mjs';

function invoices(prefix, count) {
  const files = {};
  for (let i = 0; i < count; i += 1) files[`${prefix}${i}.png`] = fileRecord(`${prefix}${i}.png`, solid(300, 200, [40 * i, 90 + (prefix.charCodeAt(0) % 60), 160]));
  return files;
}

// Runs window.__onLine[text]() synchronously when the drop zone's status line
// shows that text, so a step lands at an exact point of a batch.
const actOnUploadLine = () => {
  window.__onLine = {};
  document.addEventListener('DOMContentLoaded', () => {
    const line = document.getElementById('upload-sub');
    // Init scripts run in every frame, the page's hidden drawing frame too.
    if (!line) return;
    new MutationObserver(() => {
      const action = window.__onLine[line.textContent];
      if (!action) return;
      delete window.__onLine[line.textContent];
      action();
    }).observe(line, { childList: true, characterData: true, subtree: true });
  });
};

function openBatchPage(files, init = '') {
  return openPage({
    app: { LoadInvoiceFiles: loadFromTestData },
    data: { files },
    init: `(${actOnUploadLine.toString()})(); ${init}`,
  });
}

// Generous: the machines that run these are often shared and loaded.
const IDLE_TIMEOUT = 120000;

async function waitForLine(page, text) {
  await page.waitForFunction(
    (expected) => {
      const line = document.getElementById('upload-sub');
      return line.textContent === expected && !line.classList.contains('busy');
    },
    text,
    { timeout: IDLE_TIMEOUT, polling: 100 },
  );
}

test('Ctrl+P and Ctrl+E do nothing while their buttons are disabled by a batch', async () => {
  const cases = [
    { key: 'p', button: 'print-button', method: 'PrintPreviewWindow', idle: '一键打印' },
    { key: 'e', button: 'export-data-button', method: 'SaveGeneratedFile', idle: '导出表格' },
  ];
  for (const c of cases) {
    const first = invoices('a', 2);
    const second = invoices('b', 2);
    const page = await openBatchPage({ ...first, ...second });
    await dropFiles(page, Object.keys(first));
    await waitForSheets(page, 1);

    // Sheets and rows exist, so only the running batch disables the buttons.
    await page.evaluate(([key, button]) => {
      window.__onLine['正在处理 0/2 个文件...'] = () => {
        const element = document.getElementById(button);
        const event = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        window.__duringBatch = { disabled: element.disabled, caption: element.querySelector('span').textContent, cancelled: event.defaultPrevented };
      };
    }, [c.key, c.button]);
    await dropFiles(page, Object.keys(second));
    await waitForSheets(page, 2);
    assert.deepEqual(await page.evaluate(() => window.__duringBatch), { disabled: true, caption: c.idle, cancelled: true }, c.key);
    assert.equal((await getCalls(page, c.method)).length, 0, c.key);

    // With the button enabled again the chord does its work.
    await page.keyboard.press(`Control+${c.key}`);
    await page.waitForFunction((method) => window.__calls.some((call) => call.method === method), c.method, { timeout: IDLE_TIMEOUT });
    assert.deepEqual(pageErrors(page), [], c.key);
  }
});

test('a batch whose rows were all removed ends with the empty line and toolbar', async () => {
  // The first file is still being drawn well after the removals' rebuild
  // (single layout: no composing) has redrawn the workspace.
  const files = { ...invoices('r', 3), 'r0.png': fileRecord('r0.png', solid(2400, 1600, [20, 90, 160])) };
  const page = await openBatchPage(files);
  await setLayout(page, 'single');
  await page.evaluate(() => {
    window.__onLine['正在处理 0/3 个文件...'] = () => {
      for (const button of document.querySelectorAll('#queue .remove-btn')) button.click();
    };
  });
  await dropFiles(page, Object.keys(files));
  await waitForLine(page, '或点击选择本地文件（支持多选）');
  const toolbar = await page.evaluate(() => Object.fromEntries(
    ['download-button', 'print-button', 'export-data-button', 'sort-field'].map((id) => [id, document.getElementById(id).disabled]),
  ));
  assert.deepEqual(toolbar, { 'download-button': true, 'print-button': true, 'export-data-button': true, 'sort-field': true });
  assert.ok(await page.$('#queue .queue-empty-card'));
  assert.deepEqual(pageErrors(page), []);
});

test('a batch whose closing rebuild fails still ends with its line and toolbar', async () => {
  // Sheets are drawn on the page's own canvas (no image workers), and from
  // the moment the last file is done no canvas can be had.
  const breakSheets = () => {
    window.OffscreenCanvas = undefined;
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (...args) {
      return window.__noCanvas ? null : getContext.apply(this, args);
    };
  };
  const files = invoices('f', 2);
  const page = await openBatchPage(files, `(${breakSheets.toString()})();`);
  await page.evaluate(() => {
    window.__onLine['正在处理 2/2 个文件...'] = () => {
      window.__noCanvas = true;
    };
  });
  await dropFiles(page, Object.keys(files));
  await waitForLine(page, '已上传2/2个文件');
  await page.waitForFunction(() => !document.getElementById('export-data-button').disabled, null, { timeout: IDLE_TIMEOUT });
  const warnings = consoleMessages(page).filter((line) => line.type === 'warning' && line.text.includes('[预览生成失败]'));
  assert.equal(warnings.length, 1, JSON.stringify(consoleMessages(page)));
  assert.match(warnings[0].text, /无法创建页面画布/);
  assert.equal(await page.isDisabled('#sort-field'), false);
  // No sheet was made, so there is nothing to print or save.
  assert.equal(await page.isDisabled('#print-button'), true);
  assert.equal(await page.textContent('#page-count'), '共 0 页');
  assert.deepEqual(pageErrors(page), []);
});

// Rows join the queue a hundred per turn: every row of a larger batch still
// shows and the batch ends as usual.
test('a batch of more rows than join per turn shows every row and ends', async () => {
  const files = {};
  const names = [];
  for (let i = 0; i < 230; i += 1) {
    const name = `r${String(i).padStart(3, '0')}.png`;
    names.push(name);
    files[name] = fileRecord(name, solid(30, 20, [i % 256, 90, 160]));
  }
  const page = await openBatchPage(files);
  await dropFiles(page, names);
  await waitForLine(page, '已上传230/230个文件');
  const shown = await page.$$eval('#queue .queue-item .queue-cell.name', (cells) => cells.map((cell) => cell.textContent.trim()));
  assert.deepEqual(shown.sort(), names);
  assert.deepEqual(pageErrors(page), []);
});
