// Signature checks in the real binary: PDFs signed at test time (a key and
// certificate made with the openssl command), one left as it was, one with a
// byte changed in a signed range, one updated after it was signed, and one
// never signed, dropped on the window. Each row gets its 签名 answer from the
// host after recognition; the filter and the red count take the bad ones.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, sourceDir } from './harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'ov-signatures-'));
let app;

function openssl(args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A one-page PDF with one adbe.pkcs7.detached signature over the whole file,
// as a signing producer lays it out: the ranges around a zero-filled
// /Contents, then the CMS of the ranges written into it.
function signedPdf() {
  const room = 8000;
  const page = 'BT /F1 12 Tf 20 50 Td (Total 100.00) Tj ET';
  const objects = [
    '<</Type/Catalog/Pages 2 0 R/AcroForm <</Fields[5 0 R]/SigFlags 3>>>>',
    '<</Type/Pages/Kids[3 0 R]/Count 1>>',
    '<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R/Annots[5 0 R]>>',
    `<</Length ${page.length}>>\nstream\n${page}\nendstream`,
    '<</Type/Annot/Subtype/Widget/FT/Sig/Rect[0 0 0 0]/P 3 0 R/T(sig)/V 6 0 R>>',
    `<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/M(D:20240102103000+08'00')/ByteRange[0 0000000000 0000000000 0000000000]/Contents <${'0'.repeat(room)}>>>`,
  ];
  let pdf = '%PDF-1.7\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  pdf += `trailer\n<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  const open = pdf.indexOf(`/Contents <${'0'.repeat(16)}`) + 10;
  const close = open + room + 1;
  const ranges = `0 ${String(open).padStart(10, '0')} ${String(close + 1).padStart(10, '0')} ${String(pdf.length - close - 1).padStart(10, '0')}`;
  pdf = pdf.replace('0 0000000000 0000000000 0000000000', ranges);
  writeFileSync(join(work, 'ranges.bin'), pdf.slice(0, open) + pdf.slice(close + 1), 'latin1');
  openssl(['cms', '-sign', '-binary', '-in', join(work, 'ranges.bin'), '-signer', join(work, 'cert.pem'),
    '-inkey', join(work, 'key.pem'), '-outform', 'DER', '-out', join(work, 'sig.der')]);
  const value = readFileSync(join(work, 'sig.der')).toString('hex').toUpperCase();
  return pdf.slice(0, open + 1) + value + pdf.slice(open + 1 + value.length);
}

// An incremental update after the signed revision: the page's content again.
function appendContent(pdf) {
  const previous = /startxref\n(\d+)\n%%EOF\n$/.exec(pdf)[1];
  const page = 'BT /F1 12 Tf 20 50 Td (Total 900.00) Tj ET';
  const at = pdf.length;
  let out = `${pdf}4 0 obj\n<</Length ${page.length}>>\nstream\n${page}\nendstream\nendobj\n`;
  const xref = out.length;
  out += `xref\n0 1\n0000000000 65535 f \n4 1\n${String(at).padStart(10, '0')} 00000 n \n`;
  return `${out}trailer\n<</Size 7/Root 1 0 R/Prev ${previous}>>\nstartxref\n${xref}\n%%EOF\n`;
}

before(async () => {
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', join(work, 'key.pem'), '-out', join(work, 'cert.pem'),
    '-subj', '/CN=测试开票单位', '-utf8', '-days', '30']);
  const pdf = signedPdf();
  writeFileSync(join(work, 'a-signed.pdf'), pdf, 'latin1');
  writeFileSync(join(work, 'b-changed.pdf'), pdf.replace('Total 100.00', 'Total 900.00'), 'latin1');
  writeFileSync(join(work, 'c-appended.pdf'), appendContent(pdf), 'latin1');
  const plain = pdf.replace('/AcroForm <</Fields[5 0 R]/SigFlags 3>>', '').replace(/\/ByteRange\[[^\]]*\]/, '');
  writeFileSync(join(work, 'd-unsigned.pdf'), plain, 'latin1');
  app = await launchApp({ cwd: work });
  await app.waitFor("return document.getElementById('queue') !== null");
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

test('each signed PDF row gets its answer from the host; the bad ones are filtered and counted', async () => {
  const names = ['a-signed.pdf', 'b-changed.pdf', 'c-appended.pdf', 'd-unsigned.pdf'];
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [names.map((n) => join(work, n))]);
  await app.waitFor(`const rows = [...document.querySelectorAll('#queue .queue-item')];
    return rows.length === 4 && rows.every((row) => row.querySelector('.signature-tag:not(.sig-pending)'));`, { timeout: 180000 });
  const rows = await app.execute(`return [...document.querySelectorAll('#queue .queue-item')].map((row) => [
    row.querySelector('.queue-cell.name').textContent,
    row.querySelector('.queue-cell.signature').textContent,
    row.querySelector('.signature-tag').dataset.signature,
    row.querySelector('.signature-line')?.textContent ?? null]).sort((a, b) => a[0].localeCompare(b[0]));`);
  assert.equal(rows[0][0], 'a-signed.pdf');
  assert.deepEqual(rows[0].slice(1), ['有效', '有效', null]);
  assert.equal(rows[1][1], '无效');
  assert.match(rows[1][2], /^无效：文件已被改动（字节 0–\d+、\d+–\d+）$/);
  assert.equal(rows[1][3], `签名${rows[1][2]}`);
  assert.deepEqual(rows[2].slice(1), ['有追加', '签名后有追加内容', '签名签名后有追加内容']);
  assert.deepEqual(rows[3].slice(1), ['无签名', '无签名', null]);
  const tip = await app.execute("return [...document.querySelectorAll('#queue .signature-tag')].map((t) => t.title);");
  assert.ok(tip.some((t) => t.includes('签名人：测试开票单位') && t.includes('未验证证书链')), tip.join('\n---\n'));
  assert.ok(tip.some((t) => t.includes('签名后改动了：页面内容（第 1 页）')), tip.join('\n---\n'));
  // The red count under the list and the filter tab.
  assert.deepEqual(await app.execute(`const item = document.getElementById('signature-invalid-count').closest('.summary-item');
    return [item.hidden, document.getElementById('signature-invalid-count').textContent, document.getElementById('signature-count').textContent];`),
  [false, '2', '2']);
  // The tab shows now, and the toolbar still has room for every button.
  assert.equal(await app.execute(`return [...document.querySelectorAll('.toolbar-actions .tool-btn')].every((button) => {
    const box = button.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return hit !== null && button.contains(hit);
  });`), true);
  await app.execute("document.querySelectorAll('.invoice-tab')[3].click(); return true;");
  await app.waitFor("return document.querySelectorAll('#queue .queue-item').length === 2");
  const shown = await app.execute("return [...document.querySelectorAll('#queue .queue-cell.name')].map((c) => c.textContent).sort();");
  assert.deepEqual(shown, ['b-changed.pdf', 'c-appended.pdf']);
});

// The shared real files, when they are beside the checkout: a sealed OFD
// invoice and one edited after sealing, a CMS-signed PDF invoice and one
// updated after it was signed.
// (A checkout sits beside shared/; a worktree one level further down.)
const shared = [join(sourceDir, '..', 'shared', 'fixtures'), join(sourceDir, '..', '..', 'shared', 'fixtures')].find((dir) => existsSync(dir)) || '';

test('shared real invoices: sealed and edited OFDs, signed and updated PDFs', async (t) => {
  const wanted = [['ofd', 'invoice-999.ofd'], ['ofd', 'invoice-sample.ofd'], ['real-invoices', '012001900111_51142414.pdf'], ['real-invoices', 'didi.pdf']];
  if (!wanted.every(([folder, name]) => existsSync(join(shared, folder, name)))) {
    t.skip('../shared/fixtures is absent: the shared real invoices are not dropped');
    return;
  }
  await app.execute("document.querySelectorAll('.invoice-tab')[0].click(); return true;");
  const folder = join(work, 'shared');
  execFileSync('mkdir', ['-p', folder]);
  for (const [from, name] of wanted) copyFileSync(join(shared, from, name), join(folder, name));
  await app.execute('window.__ovShellDrop(0, 0, arguments[0]); return true;', [wanted.map(([, name]) => join(folder, name))]);
  await app.waitFor(`const rows = [...document.querySelectorAll('#queue .queue-item')].filter((row) => arguments[0].includes(row.querySelector('.queue-cell.name').textContent));
    return rows.length === 4 && rows.every((row) => row.querySelector('.signature-tag:not(.sig-pending)'));`.replace('arguments[0]', JSON.stringify(wanted.map(([, name]) => name))), { timeout: 180000 });
  const answers = await app.execute(`return Object.fromEntries([...document.querySelectorAll('#queue .queue-item')].map((row) => [
    row.querySelector('.queue-cell.name').textContent, row.querySelector('.signature-tag').dataset.signature]));`);
  assert.equal(answers['invoice-999.ofd'], '有效');
  assert.equal(answers['invoice-sample.ofd'], '无效：文件已被改动（/Doc_0/Document.xml）');
  assert.equal(answers['012001900111_51142414.pdf'], '有效');
  assert.equal(answers['didi.pdf'], '签名后有追加内容');
});
