// A styled drop-down over a hidden native select. The native select keeps the
// value and raises the change events; the render code only ever touches it.
import { currentFrameScale } from './scaling.js';

const BASE_FONT_PX = 14;

function closePanel(panel) {
  panel.style.position = '';
  panel.style.top = '';
  panel.style.left = '';
  panel.style.width = '';
  panel.style.fontSize = '';
  panel.classList.remove('open');
}

export function closeAllSelectPanels(doc = document) {
  for (const panel of doc.querySelectorAll('.custom-select-options.open')) closePanel(panel);
}

function selectedText(select) {
  const option = select.options[select.selectedIndex];
  return option ? option.text : '';
}

export function enhanceSelect(select) {
  if (!select) return;
  const doc = select.ownerDocument;

  const wrapper = doc.createElement('div');
  wrapper.className = 'custom-select';
  select.parentNode.insertBefore(wrapper, select);
  wrapper.appendChild(select);
  select.style.display = 'none';

  const trigger = doc.createElement('div');
  const look = ['sort', 'kind'].find((name) => select.classList.contains(`${name}-select`)) || 'layout';
  trigger.className = `custom-select-trigger custom-select-trigger--${look}`;
  trigger.tabIndex = 0;
  trigger.setAttribute('role', 'button');
  const label = select.getAttribute('aria-label');
  if (label) trigger.setAttribute('aria-label', label);
  const value = doc.createElement('span');
  value.className = 'trigger-value';
  value.textContent = selectedText(select);
  trigger.appendChild(value);
  wrapper.appendChild(trigger);

  // Appended to the body so it is not clipped or scaled with the frame.
  const panel = doc.createElement('div');
  panel.className = 'custom-select-options';
  const optionElements = Array.from(select.options).map((option, index) => {
    const item = doc.createElement('div');
    item.className = 'custom-select-option';
    if (index === select.selectedIndex) item.classList.add('selected');
    item.dataset.value = option.value;
    item.textContent = option.text;
    item.addEventListener('click', (event) => {
      event.stopPropagation();
      // The panel may have been opened before a render disabled the select
      // (the sort select while recognition runs): the choice no longer counts.
      if (select.disabled) {
        closePanel(panel);
        return;
      }
      select.selectedIndex = index;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      closePanel(panel);
    });
    return item;
  });
  panel.append(...optionElements);
  doc.body.appendChild(panel);

  // Choices whose text the page rewrites (counts) show the new text.
  const syncTexts = () => {
    Array.from(select.options).forEach((option, index) => {
      const item = optionElements[index];
      if (item && item.textContent !== option.text) item.textContent = option.text;
    });
    const text = selectedText(select);
    if (value.textContent !== text) value.textContent = text;
  };
  new MutationObserver(syncTexts).observe(select, { childList: true, subtree: true, characterData: true });

  // A value chosen here or set by code (a restored layout) shows the same.
  select.addEventListener('change', () => {
    value.textContent = selectedText(select);
    optionElements.forEach((other, index) => other.classList.toggle('selected', index === select.selectedIndex));
  });

  const syncDisabled = () => trigger.classList.toggle('is-disabled', select.disabled);
  syncDisabled();
  new MutationObserver(syncDisabled).observe(select, { attributes: true, attributeFilter: ['disabled'] });

  trigger.addEventListener('click', (event) => {
    event.stopPropagation();
    if (select.disabled) return;
    if (panel.classList.contains('open')) {
      closePanel(panel);
      return;
    }
    closeAllSelectPanels(doc);
    const rect = trigger.getBoundingClientRect();
    panel.style.position = 'fixed';
    panel.style.top = `${rect.bottom}px`;
    panel.style.left = `${rect.left}px`;
    panel.style.width = `${rect.width}px`;
    panel.style.fontSize = `${BASE_FONT_PX * currentFrameScale(doc)}px`;
    panel.classList.add('open');
  });
}
