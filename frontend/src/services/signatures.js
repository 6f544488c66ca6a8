// Signature checks of the queued files by the host (VerifyInvoiceSignature):
// each file once its recognition is done, a few at a time (the host checks
// at most one file per core), never holding up the list. An output waits
// for the checks of the entries it takes, so a file whose signature is bad
// is marked before it is printed, saved or exported.

import { errorText } from '../utils.js';
import { filesOf } from '../recognition/twins.js';
import {
  combineSignatures,
  failedSignature,
  isSignatureFailure,
  isSignaturePending,
  normalizeSignature,
} from '../signatures/status.js';

// In flight from the page; the host's own bound is one per core.
const IN_FLIGHT = 4;
const SIGNED_KINDS = new Set(['pdf', 'ofd']);

// The files of a row that may carry signatures: its own and those of the
// same invoice joined to it (a PDF and an OFD of one invoice are one row).
function signedFilesOf(entry) {
  return filesOf(entry).filter((file) => SIGNED_KINDS.has(file.ext) && file.sourceId);
}

function filesKey(entry) {
  return signedFilesOf(entry).map((file) => file.sourceId).join(' ');
}

export function createSignaturesService(ctx) {
  const { state } = ctx;
  const waiting = [];
  // What this page is checking or about to: a kept list restored may carry
  // a status of a check that never ended.
  const queued = new WeakSet();
  let running = 0;
  let idleWaiters = [];
  let redrawQueued = false;

  function redraw() {
    if (redrawQueued) return;
    redrawQueued = true;
    // One redraw for the answers that arrive together.
    setTimeout(() => {
      redrawQueued = false;
      ctx.services.queue.renderQueue();
    }, 0);
  }

  function settleWaiters() {
    const still = [];
    for (const waiter of idleWaiters) {
      if (waiter.entries.some((entry) => queued.has(entry) && isSignaturePending(entry))) still.push(waiter);
      else waiter.resolve();
    }
    idleWaiters = still;
  }

  async function check(entry, verify) {
    running += 1;
    entry.signatureStatus = 'checking';
    const files = signedFilesOf(entry);
    const key = filesKey(entry);
    const answers = [];
    // One file after another: the host's cores go to other rows meanwhile.
    for (const file of files) {
      try {
        answers.push(normalizeSignature(await verify(file.sourceId)));
      } catch (error) {
        answers.push(failedSignature(errorText(error)));
      }
    }
    entry.signature = combineSignatures(answers, files.map((file) => file.name));
    entry.signatureSourceId = key;
    entry.signatureStatus = 'done';
    queued.delete(entry);
    running -= 1;
    if (isSignatureFailure(entry)) console.warn(`[签名无效] ${entry.name}`, entry.signature.status);
    redraw();
    // Joined to another file of its invoice meanwhile: that one too.
    if (filesKey(entry) !== key) schedule(entry);
    pump();
  }

  function pump() {
    const verify = ctx.apis.VerifyInvoiceSignature;
    while (running < IN_FLIGHT && waiting.length) {
      const entry = waiting.shift();
      // Removed from the list (or joined to its twin) meanwhile: nothing to mark.
      if (!verify || !state.files.includes(entry)) {
        entry.signatureStatus = 'done';
        queued.delete(entry);
        continue;
      }
      check(entry, verify);
    }
    settleWaiters();
  }

  // After recognition: the row's files that the host can read again and
  // that are of a kind that carries signatures.
  function schedule(entry) {
    if (!ctx.apis.VerifyInvoiceSignature || !entry || signedFilesOf(entry).length === 0) return;
    if (entry.signature && entry.signatureSourceId === filesKey(entry) && entry.signatureStatus === 'done') return;
    if (queued.has(entry)) return;
    queued.add(entry);
    entry.signatureStatus = 'pending';
    waiting.push(entry);
    pump();
  }

  // Resolves once none of `entries` waits for its check.
  function settled(entries) {
    const list = (Array.isArray(entries) ? entries : state.files).filter((entry) => queued.has(entry));
    if (!list.some(isSignaturePending)) return Promise.resolve();
    return new Promise((resolve) => idleWaiters.push({ entries: list, resolve }));
  }

  // Said once an output took files whose signatures are bad: they are
  // marked in the list, and the output does not hide them.
  function warnAbout(entries) {
    const bad = (entries || []).filter(isSignatureFailure).length;
    if (bad > 0) ctx.services.notice.warning(`其中 ${bad} 张发票签名无效（文件已被改动），已在列表中标出`);
  }

  // The root certificate the user may add for the signers' chains: shown in
  // the settings popover where the host keeps one.
  let rootName = null;

  function renderRoot() {
    const { elements } = ctx;
    if (!elements.signatureRoot) return;
    elements.signatureRoot.hidden = !ctx.apis.ChooseSignatureRootCertificate;
    if (elements.signatureRootText) elements.signatureRootText.textContent = rootName ? `已添加：${rootName}` : '未添加（未验证证书链）';
    if (elements.signatureRootForget) elements.signatureRootForget.hidden = !rootName;
  }

  // Every checked row again, its chain now answered against the root.
  function checkAgain() {
    for (const entry of state.files) {
      if (entry.signatureStatus === 'done') entry.signatureSourceId = '';
      schedule(entry);
    }
  }

  async function loadRoot() {
    const get = ctx.apis.GetSignatureRootCertificate;
    if (get) {
      try {
        rootName = (await get()) || null;
      } catch (error) {
        console.warn('[根证书读取失败]', errorText(error));
      }
    }
    renderRoot();
  }

  async function chooseRoot() {
    const choose = ctx.apis.ChooseSignatureRootCertificate;
    if (!choose) return;
    try {
      const name = await choose();
      if (name == null) return;  // cancelled
      rootName = name;
      renderRoot();
      checkAgain();
    } catch (error) {
      ctx.services.notice.error(errorText(error));
    }
  }

  async function forgetRoot() {
    const forget = ctx.apis.ForgetSignatureRootCertificate;
    if (!forget) return;
    try {
      await forget();
      rootName = null;
      renderRoot();
      checkAgain();
    } catch (error) {
      ctx.services.notice.error(errorText(error));
    }
  }

  return { schedule, settled, warnAbout, loadRoot, chooseRoot, forgetRoot };
}
