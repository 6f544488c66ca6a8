import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { baseUrl, dropFiles, getCalls, openPage, pageErrors } from './harness.mjs';

const text = (page, selector) => page.locator(selector).textContent();
const hasClass = (page, selector, name) =>
  page.evaluate(([s, n]) => document.querySelector(s).classList.contains(n), [selector, name]);

// The page on a clock the test moves: timers fire exactly when the test says,
// however loaded the machine is. The clock runs on its own until paused.
async function openOnTestClock(options = {}) {
  const page = await openPage({ ...options, navigate: false });
  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.goto(`${await baseUrl()}/`, { waitUntil: 'load' });
  return page;
}

async function pauseClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

test('bootstrap draws the empty workspace and checks for an update once', async () => {
  const page = await openPage();
  assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
  assert.equal(await page.title(), '电子发票合并打印');
  assert.equal(await page.locator('#queue .queue-empty-card').count(), 1);
  assert.equal(await page.locator('#queue .queue-empty-card').getAttribute('aria-label'), '发票处理能力说明');
  for (const id of ['file-count', 'duplicate-count', 'unrecognized-count', 'recognized-count', 'normal-count', 'special-count']) {
    assert.equal(await text(page, `#${id}`), '0', id);
  }
  for (const id of ['recognized-amount', 'normal-amount', 'special-amount', 'tax-inclusive-amount']) {
    assert.equal(await text(page, `#${id}`), '0.00元', id);
  }
  assert.equal(await text(page, '#page-count'), '共 0 页');
  assert.ok(await page.locator('#empty-box').isVisible());
  assert.match(await text(page, '#empty-box'), /暂无预览/);
  assert.ok(await hasClass(page, '#page-list', 'hidden'));
  for (const id of ['download-button', 'print-button', 'export-data-button']) {
    assert.ok(await page.locator(`#${id}`).isDisabled(), id);
  }
  assert.ok(await page.locator('#sort-field').isDisabled());
  assert.ok(await hasClass(page, '.custom-select-trigger--sort', 'is-disabled'));
  assert.equal(await text(page, '.custom-select-trigger--sort .trigger-value'), '仅按日期排序');
  assert.equal(await text(page, '.custom-select-trigger--layout .trigger-value'), 'A4纸２张发票');
  assert.ok(await hasClass(page, '#global-drop-overlay', 'hidden'));
  assert.ok(await hasClass(page, '#wish-modal', 'hidden'));
  assert.ok(await hasClass(page, '#update-modal', 'hidden'));
  assert.equal(await page.locator('#upload-sub').textContent(), '或点击选择本地文件（支持多选）');

  await page.waitForFunction(() => window.__calls.some((call) => call.method === 'CheckAppUpdate'));
  assert.equal((await getCalls(page, 'CheckAppUpdate')).length, 1);
  assert.deepEqual(pageErrors(page), []);
});

test('the frame is fitted to the window and never enlarged', async () => {
  const cases = [
    { width: 1440, height: 994, scale: 1, frameWidth: 1440, frameHeight: 994 },
    { width: 1920, height: 1080, scale: 1, frameWidth: 1920, frameHeight: 1080 },
    { width: 1000, height: 700, scale: 0.6944, frameWidth: 1440, frameHeight: 1008 },
    { width: 1280, height: 720, scale: 0.7243, frameWidth: 1767, frameHeight: 994 },
  ];
  for (const c of cases) {
    const page = await openPage({ viewport: { width: c.width, height: c.height } });
    await page.waitForFunction(() => {
      const rect = document.querySelector('.app-frame').getBoundingClientRect();
      return Math.abs(rect.width - window.innerWidth) < 0.5 && Math.abs(rect.height - window.innerHeight) < 0.5;
    });
    const fit = await page.evaluate(() => {
      const frame = document.querySelector('.app-frame');
      const rect = frame.getBoundingClientRect();
      return {
        scale: new DOMMatrixReadOnly(getComputedStyle(frame).transform).a,
        width: parseFloat(frame.style.width),
        height: parseFloat(frame.style.height),
        shownWidth: rect.width,
        shownHeight: rect.height,
        // The dialogs are not rendered while hidden; read their inline transform.
        wishScale: new DOMMatrixReadOnly(document.querySelector('.wish-dialog').style.transform).a,
        updateScale: new DOMMatrixReadOnly(document.querySelector('.update-dialog').style.transform).a,
      };
    });
    const label = `${c.width}x${c.height}`;
    assert.equal(Number(fit.scale.toFixed(4)), c.scale, label);
    assert.equal(Math.round(fit.width), c.frameWidth, label);
    assert.equal(Math.round(fit.height), c.frameHeight, label);
    assert.ok(Math.abs(fit.shownWidth - c.width) < 0.5 && Math.abs(fit.shownHeight - c.height) < 0.5, label);
    assert.equal(Number(fit.wishScale.toFixed(4)), c.scale, label);
    assert.equal(Number(fit.updateScale.toFixed(4)), c.scale, label);
  }
});

test('a burst of resizes costs one fit, 16 ms after the last', async () => {
  const page = await openOnTestClock();
  await pauseClock(page);
  // The bootstrap's own resize and its fit are behind us.
  await page.clock.runFor(100);
  await page.evaluate(() => {
    window.__fits = 0;
    // Only the fit asks for both dialogs at once (others read the frame too).
    const original = document.querySelectorAll.bind(document);
    document.querySelectorAll = (selector) => {
      if (selector === '.wish-dialog, .update-dialog') window.__fits += 1;
      return original(selector);
    };
    for (let i = 0; i < 10; i += 1) window.dispatchEvent(new Event('resize'));
  });
  const fits = [await page.evaluate(() => window.__fits)];
  await page.clock.runFor(15);
  fits.push(await page.evaluate(() => window.__fits));
  await page.clock.runFor(1);
  fits.push(await page.evaluate(() => window.__fits));
  await page.clock.runFor(1000);
  fits.push(await page.evaluate(() => window.__fits));
  assert.deepEqual(fits, [0, 0, 1, 1]);
});

test('resizing the window fits the frame again', async () => {
  const page = await openPage();
  await page.setViewportSize({ width: 1000, height: 700 });
  const scale = () => page.evaluate(() => new DOMMatrixReadOnly(getComputedStyle(document.querySelector('.app-frame')).transform).a);
  await page.waitForFunction(() => Math.abs(document.querySelector('.app-frame').getBoundingClientRect().width - 1000) < 0.5);
  assert.equal(Number((await scale()).toFixed(4)), 0.6944);
});

test('zoom buttons stay between 50% and 250% on exact tenths', async () => {
  const page = await openPage();
  const seen = [];
  for (let i = 0; i < 6; i += 1) {
    await page.click('#zoom-out');
    seen.push(await text(page, '#zoom-text'));
  }
  assert.deepEqual(seen, ['90%', '80%', '70%', '60%', '50%', '50%']);
  await page.click('#zoom-in');
  await page.click('#zoom-in');
  assert.equal(await text(page, '#zoom-text'), '70%');
  await page.click('#zoom-in');
  assert.equal(await text(page, '#zoom-text'), '80%');
  for (let i = 0; i < 20; i += 1) await page.click('#zoom-in');
  assert.equal(await text(page, '#zoom-text'), '250%');
  await page.click('#fit-toggle');
  assert.equal(await text(page, '#zoom-text'), '100%');
});

async function dispatchDrag(page, type, selector, kind) {
  return page.evaluate(
    ([eventType, target, dragKind]) => {
      const data = new DataTransfer();
      if (dragKind === 'files') data.items.add(new File(['%PDF'], 'a.pdf', { type: 'application/pdf' }));
      if (dragKind === 'uri') data.setData('text/uri-list', 'file:///tmp/a.pdf');
      if (dragKind === 'row') data.setData('text/plain', 'row-id');
      const event = new DragEvent(eventType, { dataTransfer: data, bubbles: true, cancelable: true });
      document.querySelector(target).dispatchEvent(event);
      return event.defaultPrevented;
    },
    [type, selector, kind],
  );
}

const overlayShown = async (page) => !(await hasClass(page, '#global-drop-overlay', 'hidden'));
const onTopCalls = async (page) => (await getCalls(page, 'setWindowOnTop')).map((call) => call.args[0]);

test('file drags show the overlay while inside the window and pair up enter/leave', async () => {
  for (const kind of ['files', 'uri']) {
    const page = await openPage();
    await dispatchDrag(page, 'dragenter', 'body', kind);
    assert.ok(await overlayShown(page), kind);
    await dispatchDrag(page, 'dragenter', '#upload-dropzone', kind);
    await dispatchDrag(page, 'dragleave', 'body', kind);
    assert.ok(await overlayShown(page), `${kind}: still shown while over a child`);
    assert.equal(await dispatchDrag(page, 'dragover', '#upload-dropzone', kind), true, `${kind}: dragover accepted`);
    await dispatchDrag(page, 'dragleave', '#upload-dropzone', kind);
    assert.ok(!(await overlayShown(page)), `${kind}: hidden after leaving the window`);
    assert.deepEqual(await onTopCalls(page), [true, false], kind);
  }
});

test('a drag that ends without a leave or a host drop still hides the overlay and releases on-top', async () => {
  // A link or URL dropped on the window gives the host no local file, so no
  // file-drop call follows; a drag begun in the page ends with dragend.
  for (const end of ['drop', 'dragend']) {
    const page = await openPage();
    await dispatchDrag(page, 'dragenter', 'body', 'uri');
    await dispatchDrag(page, 'dragenter', '#upload-dropzone', 'uri');
    assert.ok(await overlayShown(page), end);
    await dispatchDrag(page, end, '#upload-dropzone', 'uri');
    assert.ok(!(await overlayShown(page)), `${end}: hidden`);
    assert.deepEqual(await onTopCalls(page), [true, false], end);
    // The counter restarted with it.
    await dispatchDrag(page, 'dragenter', 'body', 'uri');
    assert.ok(await overlayShown(page), `${end}: the next drag shows it again`);
  }
});

test('a queue-row drag never shows the overlay and a stray leave resets the counter', async () => {
  const page = await openPage();
  await dispatchDrag(page, 'dragenter', 'body', 'row');
  assert.ok(!(await overlayShown(page)));
  assert.equal(await dispatchDrag(page, 'dragover', 'body', 'row'), false);
  await dispatchDrag(page, 'dragleave', 'body', 'row');
  await dispatchDrag(page, 'dragleave', 'body', 'row');
  // The counter went below zero and was reset: one file enter shows the overlay again.
  await dispatchDrag(page, 'dragenter', 'body', 'uri');
  assert.ok(await overlayShown(page));
  assert.equal((await onTopCalls(page)).at(-1), true);
});

test('a drop hides the overlay before the import starts', async () => {
  const page = await openPage({
    app: {
      LoadInvoiceFiles: (paths) => {
        window.__overlayHiddenAtLoad = document.getElementById('global-drop-overlay').classList.contains('hidden');
        return [];
      },
    },
  });
  await dispatchDrag(page, 'dragenter', 'body', 'uri');
  assert.ok(await overlayShown(page));
  await dropFiles(page, ['/tmp/invoices/a.pdf']);
  assert.ok(!(await overlayShown(page)));
  assert.deepEqual(await onTopCalls(page), [true, false]);
  const loads = await getCalls(page, 'LoadInvoiceFiles');
  assert.equal(loads.length, 1);
  assert.equal(await page.evaluate(() => window.__overlayHiddenAtLoad), true);
  // The counter restarted: the next drag shows the overlay again.
  await dispatchDrag(page, 'dragenter', 'body', 'uri');
  assert.ok(await overlayShown(page));
});

async function chord(page, selector, init) {
  return page.evaluate(
    ([target, options]) => {
      const element = target ? document.querySelector(target) : document.body;
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...options });
      element.dispatchEvent(event);
      return event.defaultPrevented;
    },
    [selector, init],
  );
}

test('Ctrl/Meta+O opens the file dialog unless the user is typing', async () => {
  const page = await openPage();
  await page.click('#open-wish-btn');
  await page.focus('#wish-feature-input');
  assert.equal(await chord(page, '#wish-feature-input', { key: 'o', ctrlKey: true }), true);
  assert.equal(await chord(page, '#wish-phone-input', { key: 'O', metaKey: true }), true);
  // The key handler calls the bridge before dispatchEvent returns, so the
  // record is complete here.
  assert.equal((await getCalls(page, 'OpenInvoiceFiles')).length, 0);
  assert.equal(await page.inputValue('#wish-feature-input'), '');

  await page.keyboard.press('Escape');
  assert.ok(await hasClass(page, '#wish-modal', 'hidden'));
  assert.equal(await chord(page, null, { key: 'o', ctrlKey: true }), true);
  assert.equal((await getCalls(page, 'OpenInvoiceFiles')).length, 1);
  assert.equal(await chord(page, null, { key: 'O', metaKey: true }), true);
  assert.equal((await getCalls(page, 'OpenInvoiceFiles')).length, 2);
  // Other keys are left alone.
  assert.equal(await chord(page, null, { key: 'a', ctrlKey: true }), false);
  assert.equal(await chord(page, null, { key: 'o' }), false);
});

test('Ctrl+P prints and Ctrl+E exports only when not typing; the default is cancelled either way', async () => {
  const page = await openPage();
  await page.click('#open-wish-btn');
  for (const key of ['p', 'e']) {
    assert.equal(await chord(page, '#wish-feature-input', { key, ctrlKey: true }), true, key);
    assert.equal(await chord(page, null, { key: key.toUpperCase(), ctrlKey: true }), true, key);
  }
  assert.deepEqual(pageErrors(page), []);
});

test('Escape closes only an open wish dialog', async () => {
  const page = await openPage();
  await page.keyboard.press('Escape');
  assert.ok(await hasClass(page, '#wish-modal', 'hidden'));
  await page.click('#open-wish-btn');
  assert.ok(!(await hasClass(page, '#wish-modal', 'hidden')));
  await page.keyboard.press('Escape');
  assert.ok(await hasClass(page, '#wish-modal', 'hidden'));
});

test('notices made in the same millisecond get distinct ids', async () => {
  const page = await openPage({
    init: () => {
      Date.now = () => 1767225600000;
    },
    app: {
      SubmitWish: () => {
        throw '网络错误';
      },
    },
  });
  await page.click('#open-wish-btn');
  await page.fill('#wish-feature-input', '希望增加发票查验功能吧');
  await page.click('#wish-submit-btn');
  await page.waitForSelector('.global-notice');
  await page.click('#wish-submit-btn');
  await page.waitForFunction(() => document.querySelectorAll('.global-notice').length === 2);
  const notices = await page.evaluate(() =>
    Array.from(document.querySelectorAll('#global-notice-host .global-notice'), (node) => ({
      id: node.dataset.id,
      className: node.className,
      text: node.textContent,
    })),
  );
  assert.deepEqual(
    notices.map((notice) => notice.id),
    ['notice-1767225600000-0', 'notice-1767225600000-1'],
  );
  assert.ok(notices.every((notice) => notice.className === 'global-notice is-error' && notice.text === '提交失败：网络错误'));
});

test('notices leave after their duration', async () => {
  const page = await openOnTestClock({ app: { SubmitWish: () => null } });
  await pauseClock(page);
  await page.click('#open-wish-btn');
  await page.fill('#wish-feature-input', '希望增加发票查验功能吧');
  await page.click('#wish-submit-btn');
  await page.waitForSelector('.global-notice.is-success');
  const look = () => page.evaluate(() => Array.from(document.querySelectorAll('.global-notice'), (node) => node.className));
  const seen = [];
  for (const step of [2599, 1, 219, 1]) {
    await page.clock.runFor(step);
    seen.push(await look());
  }
  assert.deepEqual(seen, [
    ['global-notice is-success'],
    ['global-notice is-success is-leaving'],
    ['global-notice is-success is-leaving'],
    [],
  ]);
});

test('notice kinds, blank messages, lasting notices and a missing host', async () => {
  // notice.js imports the detail splitter; inline it so the module runs from a script tag.
  const causes = await readFile(new URL('../../src/causes.js', import.meta.url), 'utf8');
  const source = (await readFile(new URL('../../src/services/notice.js', import.meta.url), 'utf8'))
    .replace(/^import \{ splitDetail \} from '\.\.\/causes\.js';$/m, causes);
  const page = await openOnTestClock();
  await page.addScriptTag({ type: 'module', content: `${source}\nwindow.__createNoticeService = createNoticeService;` });
  await page.waitForFunction(() => window.__createNoticeService);
  await pauseClock(page);
  await page.evaluate(() => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const notice = window.__createNoticeService({ elements: { noticeHost: host } });
    notice.show(' warning ', '  磁盘空间不足  ', 0);
    notice.show('fatal', '未知类型');
    notice.show(undefined, '无类型');
    notice.show('success', '   ');
    notice.error('', 10);
    notice.info('<b>不是标记</b>', '0');
    window.__createNoticeService({ elements: { noticeHost: null } }).error('没有容器');
    window.__noticeHostForTest = host;
  });
  // Past every timed notice's 2600 ms and its 220 ms of leaving.
  await page.clock.runFor(2600 + 220);
  const shown = await page.evaluate(() =>
    Array.from(window.__noticeHostForTest.children, (node) => [node.className, node.textContent, node.children.length]));
  assert.deepEqual(shown, [
    ['global-notice is-warning', '磁盘空间不足', 0],
    ['global-notice is-info', '<b>不是标记</b>', 0],
  ]);
});

const panelOpen = (page, trigger) =>
  page.evaluate((triggerClass) => {
    const panels = Array.from(document.querySelectorAll('body > .custom-select-options'));
    const index = triggerClass === 'sort' ? 0 : 1;
    return panels[index].classList.contains('open');
  }, trigger);

test('custom selects: one open at a time, outside click closes, disabled does not open', async () => {
  const page = await openPage();
  // Sort, layout, and the queue's kind filter.
  assert.equal(await page.locator('body > .custom-select-options').count(), 3);
  assert.ok(!(await page.locator('#sort-field').isVisible()));

  await page.click('.custom-select-trigger--sort');
  assert.equal(await panelOpen(page, 'sort'), false, 'disabled sort select stays closed');

  await page.click('.custom-select-trigger--layout');
  assert.equal(await panelOpen(page, 'layout'), true);
  const placed = await page.evaluate(() => {
    const trigger = document.querySelector('.custom-select-trigger--layout').getBoundingClientRect();
    const panel = document.querySelectorAll('body > .custom-select-options')[1];
    return { trigger: { bottom: trigger.bottom, left: trigger.left, width: trigger.width }, top: panel.style.top, left: panel.style.left, width: panel.style.width, font: panel.style.fontSize, position: panel.style.position };
  });
  assert.equal(placed.position, 'fixed');
  assert.ok(Math.abs(parseFloat(placed.top) - placed.trigger.bottom) < 0.01);
  assert.ok(Math.abs(parseFloat(placed.left) - placed.trigger.left) < 0.01);
  assert.ok(Math.abs(parseFloat(placed.width) - placed.trigger.width) < 0.01);
  assert.equal(placed.font, '14px');

  // The watch on `disabled` keeps the trigger in step with the native select.
  await page.evaluate(() => {
    document.getElementById('sort-field').disabled = false;
  });
  await page.waitForFunction(() => !document.querySelector('.custom-select-trigger--sort').classList.contains('is-disabled'));
  await page.click('.custom-select-trigger--sort');
  assert.equal(await panelOpen(page, 'sort'), true);
  assert.equal(await panelOpen(page, 'layout'), false, 'opening one closes the other');

  await page.click('.custom-select-trigger--sort');
  assert.equal(await panelOpen(page, 'sort'), false, 'its own trigger closes it');

  await page.click('.custom-select-trigger--layout');
  await page.mouse.click(5, 900);
  assert.equal(await panelOpen(page, 'layout'), false, 'a click elsewhere closes it');
  const closedStyle = await page.evaluate(() => document.querySelectorAll('body > .custom-select-options')[1].getAttribute('style'));
  assert.ok(!closedStyle || closedStyle.trim() === '', closedStyle);
});

test('choosing an option sets the native select, raises change and closes the panel', async () => {
  const page = await openPage({ viewport: { width: 1000, height: 700 } });
  await page.evaluate(() => {
    window.__changes = [];
    document.getElementById('layout-select').addEventListener('change', (event) => window.__changes.push(event.target.value));
  });
  await page.click('.custom-select-trigger--layout');
  const font = await page.evaluate(() => document.querySelectorAll('body > .custom-select-options')[1].style.fontSize);
  assert.equal(Number(parseFloat(font).toFixed(2)), Number((14 * (1000 / 1440)).toFixed(2)));
  await page.click('body > .custom-select-options.open .custom-select-option[data-value="quad"]');
  assert.equal(await page.inputValue('#layout-select'), 'quad');
  assert.deepEqual(await page.evaluate(() => window.__changes), ['quad']);
  assert.equal(await text(page, '.custom-select-trigger--layout .trigger-value'), 'A4纸４张发票');
  assert.equal(await panelOpen(page, 'layout'), false);
  const selected = await page.locator('body > .custom-select-options .custom-select-option.selected').allTextContents();
  assert.deepEqual(selected, ['仅按日期排序', 'A4纸４张发票', '全部类型 0']);
});

test('an open panel whose select was disabled meanwhile ignores the choice and closes', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    window.__changes = [];
    const select = document.getElementById('sort-field');
    select.addEventListener('change', () => window.__changes.push(select.value));
    select.disabled = false;
  });
  await page.waitForFunction(() => !document.querySelector('.custom-select-trigger--sort').classList.contains('is-disabled'));
  await page.click('.custom-select-trigger--sort');
  assert.equal(await panelOpen(page, 'sort'), true);
  const before = await page.inputValue('#sort-field');
  // The render disables the select while its panel is open; the click lands after.
  await page.evaluate(() => {
    document.getElementById('sort-field').disabled = true;
  });
  await page.click('body > .custom-select-options.open .custom-select-option:not(.selected)');
  assert.equal(await page.inputValue('#sort-field'), before);
  assert.deepEqual(await page.evaluate(() => window.__changes), []);
  assert.equal(await text(page, '.custom-select-trigger--sort .trigger-value'), '仅按日期排序');
  assert.equal(await panelOpen(page, 'sort'), false);
});
