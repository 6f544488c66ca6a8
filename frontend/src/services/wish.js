// The feature-wish dialog: a wish of at least ten UTF-16 units and an
// optional phone number, handed to the host.
import { errorText } from '../utils.js';

const MIN_WISH_LENGTH = 10;

export function createWishService(ctx) {
  const { elements, apis, services } = ctx;
  let isSubmitting = false;

  function resetWishForm() {
    if (elements.wishFeatureInput) elements.wishFeatureInput.value = '';
    if (elements.wishPhoneInput) elements.wishPhoneInput.value = '';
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

    isSubmitting = true;
    if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = true;
    try {
      await apis.SubmitWish(feature, phone);
    } catch (error) {
      services.notice.error(`提交失败：${errorText(error)}`);
      isSubmitting = false;
      if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = false;
      return;
    }
    services.notice.success('感谢你的反馈，功能心愿已提交！');
    // Also closes a dialog reopened while the submission was under way.
    closeWishModal();
  }

  return { openWishModal, closeWishModal, submitWish };
}
