// The About dialog: the version, where saved files go, and 检查更新 by hand
// (the start's own check says nothing when there is nothing new; this one
// says so, or why it could not ask).

import { errorText } from '../utils.js';

export function createAboutService(ctx) {
  const { elements } = ctx;
  let checking = false;

  function setText(element, text) {
    if (element) element.textContent = text;
  }

  async function openAbout() {
    if (!elements.aboutModal) return;
    setText(elements.aboutUpdateStatus, '');
    elements.aboutModal.classList.remove('hidden');
    if (elements.aboutCheckButton) elements.aboutCheckButton.focus();
    const info = ctx.apis.GetAppInfo;
    if (typeof info !== 'function') return;
    try {
      const answer = (await info()) || {};
      setText(elements.aboutVersion, String(answer.version || '--'));
      setText(elements.aboutPdfFolder, String(answer.pdfFolder || '--'));
      setText(elements.aboutXlsxFolder, String(answer.xlsxFolder || '--'));
    } catch (error) {
      setText(elements.aboutUpdateStatus, errorText(error));
    }
  }

  function closeAbout() {
    if (elements.aboutModal) elements.aboutModal.classList.add('hidden');
  }

  function isOpen() {
    return Boolean(elements.aboutModal) && !elements.aboutModal.classList.contains('hidden');
  }

  async function checkNow() {
    if (checking) return;
    checking = true;
    if (elements.aboutCheckButton) elements.aboutCheckButton.disabled = true;
    setText(elements.aboutUpdateStatus, '正在检查更新…');
    try {
      const found = await ctx.services.updater.checkForUpdate();
      if (found) {
        closeAbout();
      } else {
        setText(elements.aboutUpdateStatus, '已是最新版本');
      }
    } catch (error) {
      setText(elements.aboutUpdateStatus, errorText(error));
    } finally {
      checking = false;
      if (elements.aboutCheckButton) elements.aboutCheckButton.disabled = false;
    }
  }

  return { openAbout, closeAbout, isOpen, checkNow };
}
