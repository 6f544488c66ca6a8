import assert from 'node:assert/strict';
import { test } from 'node:test';
import { consoleMessages, dropFiles, emitEvent, getCalls, openPage, pageErrors, rejectDeferred, resolveDeferred } from './harness.mjs';

const URL_WITH_SPACE = 'https://dl.example.com/invoice-print-26.7.0.zip?sig=a b';

function offer(result) {
  return openPage({ data: result, app: { CheckAppUpdate: () => window.__testData } });
}

const modalShown = (page) => page.evaluate(() => !document.getElementById('update-modal').classList.contains('hidden'));

function dialog(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    return {
      title: byId('update-title').textContent,
      version: byId('update-version').textContent,
      message: byId('update-message').textContent,
      changelog: byId('update-changelog').textContent,
      changelogChildren: byId('update-changelog').children.length,
      laterHidden: byId('update-later-btn').classList.contains('hidden'),
      progressHidden: byId('update-progress-wrap').classList.contains('hidden'),
      progress: byId('update-progress-text').textContent,
      width: byId('update-progress-bar-inner').style.width,
    };
  });
}

test('no update, or a failed check, shows nothing', async () => {
  // The check answers when the test says; a task queued after the answer
  // runs once the page has dealt with it.
  const cases = [
    { name: 'no update', answer: (page) => resolveDeferred(page, 'check', { hasUpdate: false, latestVersion: '9.9.9' }) },
    { name: 'no result', answer: (page) => resolveDeferred(page, 'check', null) },
    { name: 'host error', answer: (page) => rejectDeferred(page, 'check', '检查更新失败: 连接超时'), warns: '连接超时' },
    { name: 'missing method', app: { CheckAppUpdate: null }, warns: '检查更新接口未就绪，请重启应用' },
  ];
  for (const c of cases) {
    const page = await openPage({ app: c.app ?? { CheckAppUpdate: () => window.__defer('check') } });
    if (c.answer) await c.answer(page);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await modalShown(page), false, c.name);
    assert.equal(await page.locator('.global-notice').count(), 0, c.name);
    assert.deepEqual(pageErrors(page), [], c.name);
    if (c.warns) {
      const warnings = consoleMessages(page).filter((line) => line.type === 'warning');
      assert.ok(warnings.some((line) => line.text.includes('检查更新失败') && line.text.includes(c.warns)), JSON.stringify(warnings));
    }
  }
});

test('an optional offer shows its texts as plain text', async () => {
  const page = await offer({
    hasUpdate: true,
    latestVersion: '26.7.0',
    message: '<b>修复</b>打印问题',
    changelog: '1. 修复打印\n2. <i>更快</i>识别',
    downloadUrl: URL_WITH_SPACE,
  });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  const shown = await dialog(page);
  assert.equal(shown.title, '发现新版本');
  assert.equal(shown.version, '26.7.0');
  assert.equal(shown.message, '<b>修复</b>打印问题');
  assert.equal(shown.changelog, '1. 修复打印\n2. <i>更快</i>识别');
  assert.equal(shown.changelogChildren, 0);
  assert.equal(shown.laterHidden, false);
  assert.equal(shown.progressHidden, true);

  await page.click('#update-later-btn');
  assert.equal(await modalShown(page), false);
});

test('empty texts fall back to their defaults', async () => {
  for (const result of [{ hasUpdate: true }, { hasUpdate: true, latestVersion: '', message: '', changelog: '', downloadUrl: '' }]) {
    const page = await offer(result);
    await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
    const shown = await dialog(page);
    assert.equal(shown.version, '--');
    assert.equal(shown.message, '发现新版本，建议立即更新');
    assert.equal(shown.changelog, '暂无更新说明');
    // Without a download URL "立即更新" does nothing.
    await page.click('#update-now-btn');
    assert.equal((await getCalls(page, 'StartAppUpdate')).length, 0);
    assert.equal((await dialog(page)).progressHidden, true);
  }
});

test('a forced update shows its title, hides the later button and cannot be dismissed', async () => {
  const page = await offer({ hasUpdate: true, forceUpdate: true, latestVersion: '27.0.0', downloadUrl: 'https://dl.example.com/a.zip' });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  const shown = await dialog(page);
  assert.equal(shown.title, '发现新版本（必须更新）');
  assert.equal(shown.laterHidden, true);
  assert.ok(!(await page.isVisible('#update-later-btn')));
  assert.ok(await page.isVisible('#update-now-btn'));
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await modalShown(page), true);
});

test('a forced update holds the workspace: no shortcuts, no drops, focus stays in the dialog', async () => {
  const page = await openPage({
    data: { hasUpdate: true, forceUpdate: true, downloadUrl: 'https://dl.example.com/a.zip' },
    app: { CheckAppUpdate: () => window.__testData, StartAppUpdate: () => window.__defer('start') },
  });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => document.getElementById('workspace').inert), true);
  const focusPlace = () => page.evaluate(() => {
    const active = document.activeElement;
    return active && active.closest('#update-modal') ? active.id : `outside: ${active ? active.tagName : 'none'}`;
  });
  assert.equal(await focusPlace(), 'update-now-btn');
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Tab']) {
    await page.keyboard.press(key);
    assert.equal(await focusPlace(), 'update-now-btn', key);
  }
  // Focus knocked out of the dialog (a click on the backdrop) comes back to it.
  await page.mouse.click(5, 5);
  await page.keyboard.press('Tab');
  assert.equal(await focusPlace(), 'update-now-btn');

  const chordCancelled = (key) => page.evaluate((k) => {
    const event = new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  }, key);
  for (const key of ['o', 'p', 'e']) assert.equal(await chordCancelled(key), true, key);
  await page.keyboard.press('Control+o');
  assert.equal((await getCalls(page, 'OpenInvoiceFiles')).length, 0);

  const fileDragEnter = () => page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/uri-list', 'file:///tmp/a.pdf');
    const enter = new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true });
    document.body.dispatchEvent(enter);
    const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
    document.body.dispatchEvent(over);
    return over.defaultPrevented;
  });
  assert.equal(await fileDragEnter(), false, 'the view refuses the drop');
  assert.equal(await page.evaluate(() => document.getElementById('global-drop-overlay').classList.contains('hidden')), true);
  await dropFiles(page, ['/tmp/a.pdf']);
  assert.equal((await getCalls(page, 'LoadInvoiceFiles')).length, 0);
  assert.deepEqual((await getCalls(page, 'setWindowOnTop')).filter((call) => call.args[0] === true), []);

  // The hold outlasts a failure; the dialog's own button still works.
  await emitEvent(page, 'app:update:failed', { message: '下载更新失败: 连接被重置' });
  await page.keyboard.press('Control+o');
  assert.equal((await getCalls(page, 'OpenInvoiceFiles')).length, 0);
  await page.keyboard.press('Enter');
  assert.equal((await getCalls(page, 'StartAppUpdate')).length, 1);
  assert.deepEqual(pageErrors(page), []);
});

test('an optional offer leaves the workspace usable', async () => {
  const page = await offer({ hasUpdate: true, downloadUrl: 'https://dl.example.com/a.zip' });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => document.getElementById('workspace').inert), false);
  await page.keyboard.press('Control+o');
  assert.equal((await getCalls(page, 'OpenInvoiceFiles')).length, 1);
  await dropFiles(page, ['/tmp/a.pdf']);
  assert.equal((await getCalls(page, 'LoadInvoiceFiles')).length, 1);
});

test('starting shows 3% at once, then the host progress; a second press is ignored while updating', async () => {
  const page = await openPage({
    data: { hasUpdate: true, latestVersion: '26.7.0', downloadUrl: URL_WITH_SPACE },
    app: { CheckAppUpdate: () => window.__testData, StartAppUpdate: () => window.__defer('start') },
  });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  await page.click('#update-now-btn');
  let shown = await dialog(page);
  assert.equal(shown.progressHidden, false);
  assert.equal(shown.progress, '3% · 正在准备更新');
  assert.equal(shown.width, '3%');
  assert.deepEqual((await getCalls(page, 'StartAppUpdate')).map((call) => call.args), [[URL_WITH_SPACE]]);

  await emitEvent(page, 'app:update:progress', { percentage: 5, message: '正在下载更新包' });
  shown = await dialog(page);
  assert.equal(shown.progress, '5% · 正在下载更新包');
  assert.equal(shown.width, '5%');

  await page.click('#update-now-btn');
  assert.equal((await getCalls(page, 'StartAppUpdate')).length, 1);
  assert.ok(!(await page.isDisabled('#update-now-btn')), 'the button itself stays active');
});

test('progress payloads: rounding, limits and fallbacks', async () => {
  const page = await offer({ hasUpdate: true, downloadUrl: 'https://dl.example.com/a.zip' });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  const cases = [
    [{ percentage: 12.5, message: '下载中' }, '13% · 下载中', '13%'],
    [{ percentage: 150, message: '完成' }, '100% · 完成', '100%'],
    [{ percentage: -4, message: '' }, '0% · 正在更新', '0%'],
    [{}, '0% · 正在更新', '0%'],
    [undefined, '0% · 正在更新', '0%'],
  ];
  for (const [payload, line, width] of cases) {
    await emitEvent(page, 'app:update:progress', payload);
    const shown = await dialog(page);
    assert.equal(shown.progress, line, JSON.stringify(payload));
    assert.equal(shown.width, width, JSON.stringify(payload));
  }
});

test('a long failure text is cut to 60 UTF-16 units with an ellipsis', async () => {
  const page = await offer({ hasUpdate: true, downloadUrl: 'https://dl.example.com/a.zip' });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  const long = '下载更新失败: '.padEnd(70, '网');
  await emitEvent(page, 'app:update:failed', { message: long });
  assert.equal((await dialog(page)).progress, `0% · ${long.slice(0, 60)}…`);
  const exact = 'x'.repeat(60);
  await emitEvent(page, 'app:update:failed', { message: exact });
  assert.equal((await dialog(page)).progress, `0% · ${exact}`);
  await emitEvent(page, 'app:update:failed', {});
  assert.equal((await dialog(page)).progress, '0% · 更新失败，请稍后重试');
});

test('a failure keeps the last reported percentage, also after a restart', async () => {
  const page = await offer({ hasUpdate: true, downloadUrl: 'https://dl.example.com/a.zip' });
  await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
  await page.click('#update-now-btn');
  await emitEvent(page, 'app:update:progress', { percentage: 47, message: '正在下载更新包' });
  await emitEvent(page, 'app:update:failed', { message: '下载更新失败: 连接被重置' });
  let shown = await dialog(page);
  assert.equal(shown.progress, '47% · 下载更新失败: 连接被重置');
  assert.equal(shown.width, '47%');

  // From the failed state the same update can start again.
  await page.click('#update-now-btn');
  assert.equal((await dialog(page)).progress, '3% · 正在准备更新');
  assert.equal((await getCalls(page, 'StartAppUpdate')).length, 2);
  await emitEvent(page, 'app:update:failed', { message: '未找到待更新记录' });
  shown = await dialog(page);
  assert.equal(shown.progress, '47% · 未找到待更新记录');
});

test('a failed start shows its message at the last percentage', async () => {
  const cases = [
    { name: 'plain text', start: () => { throw '启动更新失败: 未找到待更新记录'; }, line: '0% · 启动更新失败: 未找到待更新记录' },
    { name: 'error value', start: () => { throw new Error('更新任务已在进行'); }, line: '0% · 更新任务已在进行' },
    { name: 'empty', start: () => { throw ''; }, line: '0% · 启动更新失败' },
    { name: 'missing method', start: null, line: '0% · 启动更新接口未就绪，请重启应用' },
  ];
  for (const c of cases) {
    const page = await openPage({
      data: { hasUpdate: true, downloadUrl: 'https://dl.example.com/a.zip' },
      app: { CheckAppUpdate: () => window.__testData, StartAppUpdate: c.start },
    });
    await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
    await page.click('#update-now-btn');
    await page.waitForFunction((line) => document.getElementById('update-progress-text').textContent === line, c.line);
    // A failed start leaves `updating` off, so the next press tries again.
    await page.click('#update-now-btn');
    await page.waitForFunction((line) => document.getElementById('update-progress-text').textContent === line, c.line);
    if (c.start) assert.equal((await getCalls(page, 'StartAppUpdate')).length, 2, c.name);
  }
});

test('a postponed dialog is shown again by the next event', async () => {
  for (const [event, payload, line] of [
    ['app:update:progress', { percentage: 20, message: '正在下载更新包' }, '20% · 正在下载更新包'],
    ['app:update:failed', { message: '校验更新包失败' }, '0% · 校验更新包失败'],
  ]) {
    const page = await offer({ hasUpdate: true, downloadUrl: 'https://dl.example.com/a.zip' });
    await page.waitForFunction(() => !document.getElementById('update-modal').classList.contains('hidden'));
    await page.click('#update-later-btn');
    assert.equal(await modalShown(page), false);
    await emitEvent(page, event, payload);
    assert.equal(await modalShown(page), true, event);
    assert.equal((await dialog(page)).progress, line);
  }
});
