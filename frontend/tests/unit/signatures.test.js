import { describe, expect, test, vi } from 'vitest';
import { EXPORT_COLUMNS, exportRows } from '../../src/invoice-book.js';
import { filterQueue } from '../../src/queue-model.js';
import { createSignaturesService } from '../../src/services/signatures.js';
import {
  normalizeSignature,
  signatureLineMarkup,
  signatureTagMarkup,
  signatureTip,
} from '../../src/signatures/status.js';
import { escapeHtml } from '../../src/utils.js';

// The text of markup, entities undone (the unit tests run without a DOM).
function textOf(html) {
  return html.replace(/<[^>]*>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}
function attributeOf(html, name) {
  const match = html.match(new RegExp(`${name}="([^"]*)"`));
  return match ? textOf(match[1]) : null;
}

const valid = {
  verdict: 'valid',
  status: '有效',
  detail: '',
  signer: '测试<公司>',
  time: '2024-01-02 10:30:00',
  signatures: [{
    status: '有效', format: 'adbe.pkcs7.detached', signer: '测试<公司>', issuer: 'CA "x"', notBefore: '2020-01-01 08:00:00',
    notAfter: '2040-01-01 08:00:00', chain: '未验证证书链', time: '2024-01-02 10:30:00', sealName: '', seal: '',
  }],
};
const invalid = { ...valid, verdict: 'invalid', status: '无效：文件已被改动（/Doc_0/Pages/Page_0/Content.xml）' };
const appended = { ...valid, verdict: 'appended', status: '签名后有追加内容', detail: '签名后改动了：批注（第 1 页）' };

describe('signature status of a row', () => {
  test('each answer has its tag, the causes their line, every text escaped', () => {
    const rows = [
      [valid, '有效', ''],
      [{ ...valid, verdict: 'unsigned', status: '无签名', signatures: [] }, '无签名', ''],
      [invalid, '无效', '无效：文件已被改动（/Doc_0/Pages/Page_0/Content.xml）'],
      [appended, '有追加', '签名后有追加内容'],
      [{ ...valid, verdict: 'unverifiable', status: '无法验证：不支持的签名格式（x）' }, '无法验证', '无法验证：不支持的签名格式（x）'],
    ];
    for (const [result, tag, line] of rows) {
      const entry = { signature: normalizeSignature(result), signatureStatus: 'done' };
      const tagMarkup = signatureTagMarkup(entry, escapeHtml);
      expect(textOf(tagMarkup)).toBe(tag);
      expect(attributeOf(tagMarkup, 'data-signature')).toBe(result.status);
      expect(textOf(signatureLineMarkup(entry, escapeHtml))).toBe(line ? `签名${line}` : '');
    }
  });

  test('the tooltip names signer, time, issuer, validity and the unchecked chain', () => {
    expect(signatureTip(normalizeSignature(valid))).toBe([
      '签名：有效', '签名人：测试<公司>', '签名时间：2024-01-02 10:30:00', '证书颁发者：CA "x"',
      '证书有效期：2020-01-01 08:00:00 至 2040-01-01 08:00:00', '未验证证书链', '格式：adbe.pkcs7.detached',
    ].join('\n'));
    const markup = signatureTagMarkup({ signature: normalizeSignature(valid) }, escapeHtml);
    expect(markup).not.toContain('<公司>');
    expect(attributeOf(markup, 'title')).toContain('签名人：测试<公司>\n签名时间');
    expect(signatureTip(normalizeSignature(appended))).toContain('签名后改动了：批注（第 1 页）');
  });

  test('a malformed answer cannot pass for a good one', () => {
    for (const bad of [null, 'x', { verdict: 'fine', status: '有效' }, { verdict: 'valid' }]) {
      expect(normalizeSignature(bad)).toMatchObject({ verdict: 'unverifiable', status: '无法验证：验证结果格式不正确' });
    }
  });

  test('the filter shows the files changed after signing; the spreadsheet carries 签名 and 签名人', () => {
    const entries = [
      { name: 'a.pdf', signature: normalizeSignature(valid) },
      { name: 'b.ofd', signature: normalizeSignature(invalid) },
      { name: 'c.pdf', signature: normalizeSignature(appended) },
      { name: 'd.pdf' },
    ];
    expect(filterQueue(entries, 'signature', new Set()).map((e) => e.name)).toEqual(['b.ofd', 'c.pdf']);
    // The buyer check's column follows the signature's two.
    expect(EXPORT_COLUMNS.slice(-3, -1)).toEqual(['签名', '签名人']);
    const rows = exportRows(entries);
    expect(rows.map((r) => [r.签名, r.签名人])).toEqual([
      ['有效', '测试<公司>'], [invalid.status, '测试<公司>'], ['签名后有追加内容', '测试<公司>'], ['', ''],
    ]);
  });
});

describe('signatures service', () => {
  function setUp(verify) {
    const state = { files: [] };
    const ctx = {
      state,
      apis: { VerifyInvoiceSignature: verify },
      services: { queue: { renderQueue: vi.fn() }, notice: { warning: vi.fn() } },
    };
    return { state, ctx, service: createSignaturesService(ctx) };
  }

  test('checks each PDF and OFD once, at most four at a time, and an output waits for them', async () => {
    const calls = [];
    const { state, service, ctx } = setUp((id) => new Promise((resolve) => calls.push({ id, resolve })));
    state.files = Array.from({ length: 6 }, (_, i) => ({ name: `${i}.pdf`, ext: 'pdf', sourceId: `f${i + 1}` }));
    state.files.push({ name: 'x.png', ext: 'image', sourceId: 'f9' });
    state.files.forEach((entry) => service.schedule(entry));
    service.schedule(state.files[0]);
    expect(calls.map((c) => c.id)).toEqual(['f1', 'f2', 'f3', 'f4']);
    let outputGoes = false;
    const waiting = service.settled(state.files).then(() => { outputGoes = true; });
    calls[0].resolve(invalid);
    await Promise.resolve();
    await Promise.resolve();
    expect(calls.map((c) => c.id)).toEqual(['f1', 'f2', 'f3', 'f4', 'f5']);
    expect(outputGoes).toBe(false);
    calls.slice(1, 5).forEach((c) => c.resolve(valid));
    await vi.waitFor(() => expect(calls).toHaveLength(6));
    calls[5].resolve(appended);
    await waiting;
    expect(state.files.map((e) => e.signature && e.signature.verdict)).toEqual(
      ['invalid', 'valid', 'valid', 'valid', 'valid', 'appended', undefined]);
    service.warnAbout(state.files);
    expect(ctx.services.notice.warning).toHaveBeenCalledWith('其中 2 张发票签名无效（文件已被改动），已在列表中标出');
  });

  test('a rejected check is the row\'s own 无法验证, and a host without the method checks nothing', async () => {
    const { state, service } = setUp(() => Promise.reject(new Error('验证签名失败: 未知的文件: f1')));
    state.files = [{ name: 'a.pdf', ext: 'pdf', sourceId: 'f1' }];
    service.schedule(state.files[0]);
    await service.settled(state.files);
    expect(state.files[0].signature.status).toBe('无法验证：验证签名失败: 未知的文件: f1');
    const none = setUp(undefined);
    none.state.files = [{ name: 'a.pdf', ext: 'pdf', sourceId: 'f1' }];
    none.service.schedule(none.state.files[0]);
    expect(none.state.files[0].signatureStatus).toBeUndefined();
    await none.service.settled(none.state.files);
  });
});

describe('a row and its signature', () => {
  test('is built again when the answer arrives', async () => {
    const { rowSignature } = await import('../../src/services/queue.js');
    const entry = { localFileId: '1', name: 'a.pdf', ext: 'pdf', signatureStatus: 'checking' };
    const before = rowSignature(entry, new Set());
    entry.signatureStatus = 'done';
    entry.signature = normalizeSignature(valid);
    const answered = rowSignature(entry, new Set());
    expect(answered).not.toBe(before);
    entry.signature = normalizeSignature({ ...valid, signatures: [{ ...valid.signatures[0], chain: '证书链已验证' }] });
    expect(rowSignature(entry, new Set())).not.toBe(answered);
  });
});

describe('a row of several files of one invoice', () => {
  test('checks each of its PDF and OFD files; the most serious answer is the row\'s, each file\'s in the detail', async () => {
    const answers = { f1: { ...valid, verdict: 'unsigned', status: '无签名', signer: '', signatures: [] }, f2: invalid };
    const calls = [];
    const state = { files: [] };
    const ctx = {
      state,
      apis: { VerifyInvoiceSignature: (id) => { calls.push(id); return Promise.resolve(answers[id]); } },
      services: { queue: { renderQueue: () => {} }, notice: { warning: () => {} } },
    };
    const service = createSignaturesService(ctx);
    const row = { name: 'a.pdf', ext: 'pdf', sourceId: 'f1', twins: [{ name: 'a.ofd', ext: 'ofd', sourceId: 'f2' }, { name: 'a.xml', ext: 'xml', sourceId: 'f3' }] };
    state.files = [row];
    service.schedule(row);
    await service.settled(state.files);
    expect(calls).toEqual(['f1', 'f2']);
    expect(row.signature.verdict).toBe('invalid');
    expect(row.signature.status).toBe(invalid.status);
    expect(row.signature.detail).toBe(`a.pdf：无签名\na.ofd：${invalid.status}`);
    expect(row.signature.signer).toBe('测试<公司>');
    // Checked once for these files; a file joined later has the row checked again.
    service.schedule(row);
    expect(calls).toHaveLength(2);
    row.twins.push({ name: 'b.pdf', ext: 'pdf', sourceId: 'f4' });
    answers.f4 = valid;
    service.schedule(row);
    await service.settled(state.files);
    expect(calls).toEqual(['f1', 'f2', 'f1', 'f2', 'f4']);
  });
});
