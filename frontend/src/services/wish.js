// The feature-wish dialog: a wish of at least ten UTF-16 units and an
// optional phone number, handed to the host.
import { errorText } from '../utils.js';

const MIN_WISH_LENGTH = 10;

export function createWishService(ctx) {
  const { elements, apis, services } = ctx;
  let isSubmitting = false;
  // Every reset of the form starts a new tag; a submission that finds another
  // tag than its own on its return belongs to a form that is gone.
  let formTag = 0;

  function resetWishForm() {
    if (elements.wishFeatureInput) elements.wishFeatureInput.value = '';
    if (elements.wishPhoneInput) elements.wishPhoneInput.value = '';
    formTag += 1;
    isSubmitting = false;
    if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = false;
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
    if (feature.length < MIN_WISH_LENGTH) return;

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

  return { openWishModal, closeWishModal, submitWish };
}
