// What the host said about a file's signatures, for the row, its tooltip,
// the filter, the totals and the spreadsheet. Plain functions: no page state.

const VERDICTS = new Set(['unsigned', 'valid', 'unverifiable', 'appended', 'invalid']);

// The rows the filter for bad signatures shows and the totals count in red:
// a file changed after it was signed, in place or by an appended revision.
const FAILURES = new Set(['invalid', 'appended']);

function text(value, limit = 2000) {
  return typeof value === 'string' ? value.slice(0, limit) : '';
}

// The host's answer as the page keeps it; anything malformed becomes
// "无法验证" with the reason, never a silent blank.
export function normalizeSignature(result) {
  if (!result || typeof result !== 'object' || !VERDICTS.has(result.verdict) || typeof result.status !== 'string') {
    return { verdict: 'unverifiable', status: '无法验证：验证结果格式不正确', detail: '', signer: '', time: '', signatures: [] };
  }
  const signatures = Array.isArray(result.signatures) ? result.signatures.slice(0, 16) : [];
  return {
    verdict: result.verdict,
    status: text(result.status),
    detail: text(result.detail),
    signer: text(result.signer),
    time: text(result.time),
    signatures: signatures.map((s) => ({
      status: text(s?.status),
      format: text(s?.format),
      signer: text(s?.signer),
      issuer: text(s?.issuer),
      notBefore: text(s?.notBefore),
      notAfter: text(s?.notAfter),
      chain: text(s?.chain),
      time: text(s?.time),
      sealName: text(s?.sealName),
      seal: text(s?.seal),
    })),
  };
}

const SERIOUSNESS = { unsigned: 0, valid: 1, unverifiable: 2, appended: 3, invalid: 4 };

// One row's answer from its files' answers (`names` in the same order): the
// most serious one, each file's own answer in the detail.
export function combineSignatures(answers, names) {
  if (answers.length === 1) return answers[0];
  const worst = answers.reduce((a, b) => (SERIOUSNESS[b.verdict] > SERIOUSNESS[a.verdict] ? b : a));
  const signed = answers.find((answer) => answer.signer) || worst;
  return {
    ...worst,
    detail: [worst.detail, ...answers.map((answer, i) => `${names[i]}：${answer.status}`)].filter(Boolean).join('\n'),
    signer: worst.signer || signed.signer,
    time: worst.signer ? worst.time : signed.time,
    signatures: answers.flatMap((answer) => answer.signatures),
  };
}

export function failedSignature(message) {
  return normalizeSignature({ verdict: 'unverifiable', status: `无法验证：${message}` });
}

export function isSignatureFailure(entry) {
  return Boolean(entry && entry.signature && FAILURES.has(entry.signature.verdict));
}

export function isSignaturePending(entry) {
  return Boolean(entry) && (entry.signatureStatus === 'pending' || entry.signatureStatus === 'checking');
}

// The tooltip: the status, what it leaves out, and each signature's signer,
// issuer, validity, chain and time.
export function signatureTip(signature) {
  if (!signature) return '';
  const lines = [`签名：${signature.status}`];
  if (signature.detail) lines.push(signature.detail);
  signature.signatures.forEach((s, index) => {
    if (signature.signatures.length > 1) lines.push(`第 ${index + 1} 个签名：${s.status}`);
    if (s.sealName) lines.push(`印章：${s.sealName}`);
    if (s.signer) lines.push(`签名人：${s.signer}`);
    if (s.time) lines.push(`签名时间：${s.time}`);
    if (s.issuer) lines.push(`证书颁发者：${s.issuer}`);
    if (s.notBefore || s.notAfter) lines.push(`证书有效期：${s.notBefore} 至 ${s.notAfter}`);
    if (s.chain) lines.push(s.chain);
    if (s.seal) lines.push(`印章签名：${s.seal}`);
    if (s.format) lines.push(`格式：${s.format}`);
  });
  return lines.join('\n');
}

// The row's 签名 cell: the answer in a word ("有效", "无签名", …); the
// answers that carry a cause get a line of their own under the row.
export function signatureTagMarkup(entry, escapeHtml) {
  const signature = entry.signature;
  if (isSignaturePending(entry)) return '<span class="signature-tag sig-pending" title="正在验证签名">验证中</span>';
  if (!signature) return '';
  const tip = escapeHtml(signatureTip(signature));
  const label = { valid: '有效', unsigned: '无签名', unverifiable: '无法验证', appended: '有追加', invalid: '无效' }[signature.verdict];
  return `<span class="signature-tag sig-${escapeHtml(signature.verdict)}" data-signature="${escapeHtml(signature.status)}" title="${tip}">${escapeHtml(label)}</span>`;
}

export function signatureLineMarkup(entry, escapeHtml) {
  const signature = entry.signature;
  if (!signature || signature.verdict === 'valid' || signature.verdict === 'unsigned' || isSignaturePending(entry)) return '';
  const tip = escapeHtml(signatureTip(signature));
  return `<div class="meta-line signature-line sig-${escapeHtml(signature.verdict)}" title="${tip}">`
    + `<span class="signature-label">签名</span>${escapeHtml(signature.status)}</div>`;
}

// The spreadsheet's two columns.
export const SIGNATURE_COLUMNS = ['签名', '签名人'];

export function signatureCells(entry) {
  const signature = entry.signature;
  return { 签名: signature ? signature.status : '', 签名人: signature ? signature.signer : '' };
}
