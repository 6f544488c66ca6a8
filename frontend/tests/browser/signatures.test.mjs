// Signature answers on the page, with a scripted host whose checks stay
// pending until the test answers them: the rows show they are being checked,
// the spreadsheet waits for the answers and then carries 签名 and 签名人, and
// the page says that some of the files it took are bad.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as XLSX from 'xlsx';
import { getCalls, openPage, pageErrors, resolveDeferred } from './harness.mjs';
import { dropAndWait, fileRecord, loadFromTestData, payloadOf, qrInvoicePdf } from './invoice-fixtures.mjs';

const signature = (verdict, status) => ({
  verdict,
  status,
  detail: '',
  signer: '测试开票单位',
  time: '2024-01-02 10:30:00',
  signatures: [{ verdict, status, format: 'adbe.pkcs7.detached', signer: '测试开票单位', issuer: '测试CA', notBefore: '', notAfter: '', chain: '未验证证书链', time: '2024-01-02 10:30:00', cause: '', sealName: '', seal: '' }],
});

test('an output waits for the checks of the rows it takes, then carries their answers', async () => {
  const pdf = async (name, number, sourceId) => ({
    ...fileRecord(name, await qrInvoicePdf(payloadOf({ number })), 'application/pdf'),
    sourceId,
  });
  const files = { 'a.pdf': await pdf('a.pdf', '00000001', 'f1'), 'b.pdf': await pdf('b.pdf', '00000002', 'f2') };
  const page = await openPage({
    app: { LoadInvoiceFiles: loadFromTestData, VerifyInvoiceSignature: "(id) => window.__defer('sig-' + id)" },
    data: { files },
  });
  await dropAndWait(page, ['a.pdf', 'b.pdf']);
  await page.waitForFunction(() => document.querySelectorAll('#queue .queue-cell.signature .sig-pending').length === 2);
  assert.deepEqual((await getCalls(page, 'VerifyInvoiceSignature')).map((call) => call.args[0]).sort(), ['f1', 'f2']);

  await page.click('#export-data-button');
  await page.waitForFunction(() => document.querySelector('#export-data-button span').textContent === '导出中...');
  await resolveDeferred(page, 'sig-f1', signature('valid', '有效'));
  await page.waitForFunction(() => document.querySelectorAll('#queue .queue-cell.signature .sig-valid').length === 1);
  // One row still waits for its answer: nothing is written yet.
  assert.equal((await getCalls(page, 'SaveGeneratedFile')).length, 0);
  await resolveDeferred(page, 'sig-f2', signature('invalid', '无效：文件已被改动（字节 0–100、200–300）'));

  await page.waitForFunction(() => window.__calls.some((call) => call.method === 'SaveGeneratedFile'));
  const [, content] = (await getCalls(page, 'SaveGeneratedFile'))[0].args;
  const book = XLSX.read(Buffer.from(content, 'base64'), { type: 'buffer' });
  const rows = XLSX.utils.sheet_to_json(book.Sheets['发票统计'], { defval: null });
  assert.deepEqual(rows.map((row) => [row['文件名'], row['签名'], row['签名人']]).sort(), [
    ['a.pdf', '有效', '测试开票单位'],
    ['b.pdf', '无效：文件已被改动（字节 0–100、200–300）', '测试开票单位'],
  ]);
  await page.waitForSelector('.global-notice.is-warning');
  assert.equal(await page.textContent('.global-notice.is-warning'), '其中 1 张发票签名无效（文件已被改动），已在列表中标出');
  assert.equal(await page.textContent('#queue .signature-line'), '签名无效：文件已被改动（字节 0–100、200–300）');
  assert.equal(await page.textContent('#signature-invalid-count'), '1');
  assert.deepEqual(pageErrors(page), []);
});
