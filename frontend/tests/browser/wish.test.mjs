import assert from 'node:assert/strict';
import { test } from 'node:test';
import { getCalls, openPage, pageErrors, rejectDeferred, resolveDeferred } from './harness.mjs';

const modalHidden = (page) => page.evaluate(() => document.getElementById('wish-modal').classList.contains('hidden'));
const notices = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('.global-notice'), (node) => ({ kind: node.className, text: node.textContent })));

test('the dialog carries its texts and limits', async () => {
  const page = await openPage();
  assert.ok(await modalHidden(page));
  await page.click('#open-wish-btn');
  assert.ok(!(await modalHidden(page)));
  assert.equal(await page.textContent('#wish-title'), '您的需求，我们优先开发');
  assert.equal(await page.getAttribute('.wish-dialog', 'aria-labelledby'), 'wish-title');
  assert.equal(await page.getAttribute('#wish-close-btn', 'aria-label'), '关闭心愿单');
  assert.equal(await page.getAttribute('#wish-feature-input', 'placeholder'), '请输入你期望的功能（例：增加OFD转PDF、发票查验）');
  assert.equal(await page.getAttribute('#wish-phone-input', 'placeholder'), '请输入你的联系电话（选填）');
  await page.locator('#wish-phone-input').pressSequentially('1380013800099');
  assert.equal(await page.inputValue('#wish-phone-input'), '13800138000');
});

test('a wish shorter than ten UTF-16 units after trimming is not sent, and the dialog says why and counts', async () => {
  const page = await openPage();
  await page.click('#open-wish-btn');
  assert.equal(await page.textContent('#wish-count'), '已输入 0 字，至少 10 字才能提交');
  const nine = ' \n 一二三四五六七八九 \n ';
  await page.fill('#wish-feature-input', nine);
  assert.equal(await page.textContent('#wish-count'), '已输入 9 字，至少 10 字才能提交');
  assert.equal(await page.getAttribute('#wish-submit-btn', 'title'), '至少输入 10 个字才能提交');
  // A too-short wish is turned away before anything asynchronous starts, so
  // the click has done all it will do.
  await page.click('#wish-submit-btn');
  assert.equal((await getCalls(page, 'SubmitWish')).length, 0);
  assert.ok(!(await modalHidden(page)));
  assert.equal(await page.inputValue('#wish-feature-input'), nine);
  assert.equal(await page.textContent('#wish-count'), '至少输入 10 个字才能提交，还差 1 个字');
  assert.deepEqual(await notices(page), []);
  assert.ok(!(await page.isDisabled('#wish-submit-btn')));
  await page.fill('#wish-feature-input', '一二三四五六七八九十');
  assert.equal(await page.textContent('#wish-count'), '已输入 10 字');
  assert.equal(await page.getAttribute('#wish-submit-btn', 'title'), '');
});

test('ten characters are sent trimmed; success closes and empties the dialog', async () => {
  const page = await openPage({ app: { SubmitWish: () => window.__defer('wish') } });
  await page.click('#open-wish-btn');
  await page.fill('#wish-feature-input', ' \n 一二三四五六七八九十\n ');
  await page.fill('#wish-phone-input', ' 1380013 ');
  await page.click('#wish-submit-btn');
  assert.ok(await page.isDisabled('#wish-submit-btn'));
  await page.click('#wish-submit-btn', { force: true });
  const calls = await getCalls(page, 'SubmitWish');
  assert.deepEqual(calls.map((call) => call.args), [['一二三四五六七八九十', '1380013']]);

  await resolveDeferred(page, 'wish', null);
  await page.waitForFunction(() => document.getElementById('wish-modal').classList.contains('hidden'));
  assert.deepEqual(await notices(page), [{ kind: 'global-notice is-success', text: '感谢你的反馈，功能心愿已提交！' }]);

  await page.click('#open-wish-btn');
  assert.equal(await page.inputValue('#wish-feature-input'), '');
  assert.equal(await page.inputValue('#wish-phone-input'), '');
  assert.ok(!(await page.isDisabled('#wish-submit-btn')));
});

test('an empty phone field sends the empty text', async () => {
  const page = await openPage();
  await page.click('#open-wish-btn');
  await page.fill('#wish-feature-input', 'Add OFD to PDF please');
  await page.fill('#wish-phone-input', '   ');
  await page.click('#wish-submit-btn');
  await page.waitForFunction(() => document.getElementById('wish-modal').classList.contains('hidden'));
  assert.deepEqual((await getCalls(page, 'SubmitWish')).map((call) => call.args), [['Add OFD to PDF please', '']]);
});

test('a failure keeps the input and enables the button again', async () => {
  const cases = [
    { reject: () => { throw '服务器繁忙，请稍后再试'; }, text: '提交失败：服务器繁忙，请稍后再试' },
    { reject: () => { throw new Error('提交心愿失败: 网络不可达'); }, text: '提交失败：提交心愿失败: 网络不可达' },
  ];
  for (const c of cases) {
    const page = await openPage({ app: { SubmitWish: c.reject } });
    await page.click('#open-wish-btn');
    await page.fill('#wish-feature-input', '希望增加发票查验功能吧');
    await page.fill('#wish-phone-input', '13800138000');
    await page.click('#wish-submit-btn');
    await page.waitForSelector('.global-notice.is-error');
    assert.deepEqual(await notices(page), [{ kind: 'global-notice is-error', text: c.text }]);
    assert.ok(!(await modalHidden(page)));
    assert.equal(await page.inputValue('#wish-feature-input'), '希望增加发票查验功能吧');
    assert.equal(await page.inputValue('#wish-phone-input'), '13800138000');
    assert.ok(!(await page.isDisabled('#wish-submit-btn')));
    assert.deepEqual(pageErrors(page), []);
  }
});

test('a click on the backdrop closes the dialog, a click inside the box does not', async () => {
  const page = await openPage();
  await page.click('#open-wish-btn');
  await page.fill('#wish-feature-input', '写了一半的心愿');
  // The box's padding, its subtitle and a field are all inside it.
  await page.click('.wish-dialog', { position: { x: 40, y: 8 } });
  await page.click('.wish-subtitle');
  await page.click('#wish-phone-input');
  assert.ok(!(await modalHidden(page)));
  assert.equal(await page.inputValue('#wish-feature-input'), '写了一半的心愿');

  await page.mouse.click(5, 5);
  assert.ok(await modalHidden(page));
  await page.click('#open-wish-btn');
  assert.equal(await page.inputValue('#wish-feature-input'), '', 'closing emptied the form');
});

test('a press and release must both be on the backdrop to close the dialog', async () => {
  // A text selection that ends outside the box clicks the backdrop, the
  // nearest element holding both ends.
  const cases = [
    { name: 'press in the field, release on the backdrop', from: '#wish-feature-input', to: null, closes: false },
    { name: 'press on the backdrop, release in the box', from: null, to: '.wish-subtitle', closes: false },
    { name: 'press and release on the backdrop', from: null, to: null, closes: true },
  ];
  const page = await openPage();
  for (const c of cases) {
    await page.click('#open-wish-btn');
    await page.fill('#wish-feature-input', '希望增加发票查验功能吧');
    const pointAt = async (selector) => {
      if (!selector) return { x: 5, y: 5 };
      const box = await page.locator(selector).boundingBox();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    const from = await pointAt(c.from);
    const to = await pointAt(c.to);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    assert.equal(await modalHidden(page), c.closes, c.name);
    if (!c.closes) {
      assert.equal(await page.inputValue('#wish-feature-input'), '希望增加发票查验功能吧', c.name);
      await page.click('#wish-cancel-btn');
    }
  }
});

test('a submission from before a close only reports; the newer one keeps its form and button', async () => {
  const cases = [
    { outcome: 'rejects', notice: ['global-notice is-error', '提交失败：网络不可达'] },
    { outcome: 'resolves', notice: ['global-notice is-success', '感谢你的反馈，功能心愿已提交！'] },
  ];
  for (const c of cases) {
    const page = await openPage({ app: { SubmitWish: (feature) => window.__defer(feature) } });
    await page.click('#open-wish-btn');
    await page.fill('#wish-feature-input', '第一个心愿：增加发票查验');
    await page.click('#wish-submit-btn');
    await page.click('#wish-close-btn');
    await page.click('#open-wish-btn');
    await page.fill('#wish-feature-input', '第二个心愿：支持OFD转PDF');
    await page.click('#wish-submit-btn');
    assert.equal((await getCalls(page, 'SubmitWish')).length, 2);

    if (c.outcome === 'rejects') await rejectDeferred(page, '第一个心愿：增加发票查验', '网络不可达');
    else await resolveDeferred(page, '第一个心愿：增加发票查验', null);
    await page.waitForSelector('.global-notice');
    assert.deepEqual(await notices(page), [{ kind: c.notice[0], text: c.notice[1] }], c.outcome);
    assert.equal(await modalHidden(page), false, c.outcome);
    assert.equal(await page.inputValue('#wish-feature-input'), '第二个心愿：支持OFD转PDF', c.outcome);
    assert.ok(await page.isDisabled('#wish-submit-btn'), `${c.outcome}: the newer submission still runs`);
    await page.click('#wish-submit-btn', { force: true });
    assert.equal((await getCalls(page, 'SubmitWish')).length, 2, c.outcome);

    // The newer one settles as usual.
    await resolveDeferred(page, '第二个心愿：支持OFD转PDF', null);
    await page.waitForFunction(() => document.getElementById('wish-modal').classList.contains('hidden'));
    assert.deepEqual(pageErrors(page), []);
  }
});

test('the close and cancel buttons close the dialog', async () => {
  const page = await openPage();
  for (const button of ['#wish-close-btn', '#wish-cancel-btn']) {
    await page.click('#open-wish-btn');
    await page.click(button);
    assert.ok(await modalHidden(page), button);
  }
});
