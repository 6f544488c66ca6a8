// The feature-wish dialog: a wish of at least ten UTF-16 units and an
// optional phone number, handed to the host.
import { errorText } from '../utils.js';

const MIN_WISH_LENGTH = 10;

// The count under the wish, and why 提交心愿 waits while it is short.
export function wishCountText(length, asked = false) {
  if (length >= MIN_WISH_LENGTH) return `已输入 ${length} 字`;
  const missing = MIN_WISH_LENGTH - length;
  return asked ? `至少输入 ${MIN_WISH_LENGTH} 个字才能提交，还差 ${missing} 个字` : `已输入 ${length} 字，至少 ${MIN_WISH_LENGTH} 字才能提交`;
}

export function createWishService(ctx) {
  const { elements, apis, services } = ctx;
  let isSubmitting = false;
  // Every reset of the form starts a new tag; a submission that finds another
  // tag than its own on its return belongs to a form that is gone.
  let formTag = 0;

  const wishLength = () => String(elements.wishFeatureInput?.value ?? '').trim().length;

  // The count and, while the wish is short, the submit button's look and
  // tooltip say what is missing; `asked`: the user pressed it all the same.
  function renderWishCount(asked = false) {
    const length = wishLength();
    const short = length < MIN_WISH_LENGTH;
    if (elements.wishCount) {
      elements.wishCount.textContent = wishCountText(length, asked);
      elements.wishCount.classList.toggle('is-short', short && asked);
    }
    const button = elements.wishSubmitButton;
    if (button) {
      button.classList.toggle('is-waiting', short);
      button.title = short ? `至少输入 ${MIN_WISH_LENGTH} 个字才能提交` : '';
    }
  }

  function resetWishForm() {
    if (elements.wishFeatureInput) elements.wishFeatureInput.value = '';
    if (elements.wishPhoneInput) elements.wishPhoneInput.value = '';
    formTag += 1;
    isSubmitting = false;
    if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = false;
    renderWishCount();
  }

  function openWishModal() {
    resetWishForm();
    if (elements.wishModal) elements.wishModal.classList.remove('hidden');
  }

  function closeWishModal() {
    resetWishForm();
    if (elements.wishModal) elements.wishModal.classList.add('hidden');
  }

  async function submitWish() {
    if (isSubmitting) return;
    const feature = String(elements.wishFeatureInput?.value ?? '').trim();
    const phone = String(elements.wishPhoneInput?.value ?? '').trim();
    // String length counts UTF-16 units, so one Chinese character is one.
    if (feature.length < MIN_WISH_LENGTH) {
      renderWishCount(true);
      return;
    }

    const tag = formTag;
    isSubmitting = true;
    if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = true;
    // A stale submission (the dialog was closed meanwhile) only reports: the
    // form, the flag and the button now belong to whatever the user does next,
    // perhaps a newer wish being typed or sent.
    const current = () => tag === formTag;
    try {
      await apis.SubmitWish(feature, phone);
    } catch (error) {
      services.notice.error(`提交失败：${errorText(error)}`);
      if (!current()) return;
      isSubmitting = false;
      if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = false;
      return;
    }
    services.notice.success('感谢你的反馈，功能心愿已提交！');
    if (current()) closeWishModal();
  }

  if (elements.wishFeatureInput) elements.wishFeatureInput.addEventListener('input', () => renderWishCount());

  return { openWishModal, closeWishModal, submitWish };
}
