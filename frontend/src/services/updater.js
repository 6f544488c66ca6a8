// The page's side of the self-update: one check per start, the offer dialog,
// and the host's progress and failure events shown inside it.

const DEFAULT_MESSAGE = '发现新版本，建议立即更新';
const PROGRESS_TEXT_MAX = 60; // UTF-16 units

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

export function createUpdaterService(ctx) {
  const { state, elements, apis } = ctx;

  function dialogShown() {
    return Boolean(elements.updateModal) && !elements.updateModal.classList.contains('hidden');
  }

  // While a forced update shows, the user may only start it or close the
  // window: the backdrop stops the pointer, and this keeps the keyboard (and
  // assistive tools) out of everything else. Nothing ever hides a forced
  // dialog, so the hold lasts as long as the page.
  function blocksWorkspace() {
    return state.updater.forceUpdate && dialogShown();
  }

  function holdWorkspace() {
    if (!blocksWorkspace()) return;
    const modal = elements.updateModal;
    for (const node of document.body.children) {
      // The notices stay a live region the user is told about.
      if (node !== modal && node !== elements.noticeHost) node.inert = true;
    }
    if (!modal.contains(document.activeElement)) moveFocusInDialog(false);
  }

  function dialogControls() {
    if (!elements.updateModal) return [];
    return Array.from(elements.updateModal.querySelectorAll('button'))
      .filter((button) => !button.disabled && !button.classList.contains('hidden'));
  }

  // Tab and Shift+Tab cycle through the dialog's own buttons.
  function moveFocusInDialog(backwards) {
    const controls = dialogControls();
    if (controls.length === 0) return;
    const at = controls.indexOf(document.activeElement);
    const next = at === -1
      ? (backwards ? controls.length - 1 : 0)
      : (at + (backwards ? controls.length - 1 : 1)) % controls.length;
    controls[next].focus();
  }

  function openUpdateModal() {
    if (!elements.updateModal) return;
    const updater = state.updater;
    if (elements.updateTitle) elements.updateTitle.textContent = updater.forceUpdate ? '发现新版本（必须更新）' : '发现新版本';
    if (elements.updateVersion) elements.updateVersion.textContent = updater.latestVersion || '--';
    if (elements.updateMessage) elements.updateMessage.textContent = updater.message || DEFAULT_MESSAGE;
    if (elements.updateChangelog) elements.updateChangelog.textContent = updater.changelog || '暂无更新说明';
    if (elements.updateLaterButton) elements.updateLaterButton.classList.toggle('hidden', updater.forceUpdate);
    if (elements.updateProgressWrap) elements.updateProgressWrap.classList.add('hidden');
    elements.updateModal.classList.remove('hidden');
    holdWorkspace();
  }

  function showUpdateProgress(percentage, text) {
    if (!elements.updateModal) return;
    const shown = text.length > PROGRESS_TEXT_MAX ? `${text.slice(0, PROGRESS_TEXT_MAX)}…` : text;
    // Math.round sends halves upward.
    const rounded = Math.round(percentage);
    elements.updateModal.classList.remove('hidden');
    if (elements.updateProgressWrap) elements.updateProgressWrap.classList.remove('hidden');
    if (elements.updateProgressText) elements.updateProgressText.textContent = `${rounded}% · ${shown}`;
    if (elements.updateProgressBarInner) elements.updateProgressBarInner.style.width = `${rounded}%`;
    holdWorkspace();
  }

  function lastPercentage() {
    const value = Number(state.updater.percentage);
    return Number.isFinite(value) ? value : 0;
  }

  // Asks the host once; opens the offer when there is a new version and
  // answers whether there was. A failed check rejects with its reason.
  async function checkForUpdate() {
    const result = await apis.CheckAppUpdate();
    if (!result || result.hasUpdate !== true) return false;
    const updater = state.updater;
    updater.forceUpdate = result.forceUpdate === true;
    updater.latestVersion = textOf(result.latestVersion);
    updater.changelog = textOf(result.changelog);
    updater.downloadUrl = textOf(result.downloadUrl);
    updater.message = textOf(result.message) || DEFAULT_MESSAGE;
    openUpdateModal();
    return true;
  }

  async function bootstrapUpdateCheck() {
    try {
      await checkForUpdate();
    } catch (error) {
      console.warn('检查更新失败', error);
    }
  }

  function closeModal() {
    if (state.updater.forceUpdate) return;
    if (elements.updateModal) elements.updateModal.classList.add('hidden');
  }

  async function startUpdate() {
    const updater = state.updater;
    if (!updater.downloadUrl) return;
    // A press while an update runs is ignored: each start would otherwise
    // reach the host as a second update task.
    if (updater.updating) return;
    updater.updating = true;
    showUpdateProgress(3, '正在准备更新');
    try {
      await apis.StartAppUpdate(updater.downloadUrl);
    } catch (error) {
      updater.updating = false;
      const message = error && error.message ? String(error.message) : textOf(error);
      showUpdateProgress(lastPercentage(), message || '启动更新失败');
    }
  }

  function applyProgress(payload) {
    const data = payload ?? {};
    const raw = Number(data.percentage);
    const percentage = Number.isFinite(raw) ? raw : 0;
    const text = textOf(data.message) || '正在更新';
    state.updater.percentage = Math.min(100, Math.max(0, percentage));
    showUpdateProgress(state.updater.percentage, text);
  }

  function applyFailed(payload) {
    const data = payload ?? {};
    state.updater.updating = false;
    const text = textOf(data.message) || '更新失败，请稍后重试';
    // The bar stays at the host's last reported value.
    showUpdateProgress(lastPercentage(), text);
  }

  return { bootstrapUpdateCheck, checkForUpdate, closeModal, startUpdate, applyProgress, applyFailed, blocksWorkspace, moveFocusInDialog };
}
