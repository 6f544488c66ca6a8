import assert from 'node:assert/strict';
import { test } from 'node:test';
import { getCalls, openPage, pageErrors } from './harness.mjs';

test('the built page loads with the scripted bridge and without page errors', async () => {
  const page = await openPage({ app: { CheckAppUpdate: () => ({ hasUpdate: false, marker: window.__testData }) }, data: 'smoke' });
  assert.equal(await page.title(), '电子发票合并打印');
  assert.equal(await page.evaluate(() => typeof window.App.OpenInvoiceFiles), 'function');
  const result = await page.evaluate(() => window.App.CheckAppUpdate());
  assert.deepEqual(result, { hasUpdate: false, marker: 'smoke' });
  assert.ok((await getCalls(page, 'CheckAppUpdate')).length >= 1);
  assert.deepEqual(pageErrors(page), []);
});
