// The 报销记录 panel's markup, rebuilt from its state on every change, and
// the question asked before an output hands out again what went out before.
// Every text and attribute is escaped.
import { escapeHtml, groupThousands } from '../utils.js';
import { routeLabel } from './ledger-model.js';

function money(value) {
  return typeof value === 'number' && Number.isFinite(value) ? groupThousands(value.toFixed(2)) : '--';
}

// 本单位 as the user types it: one unit a line, its name and its tax id
// apart by a comma, a tab or spaces ("某某有限公司 91350100M000100Y43").
export function parseUnitsText(text) {
  const units = [];
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const trimmed = line.trim();
    if (!trimmed) continue;
    const match = /^(.*?)[\s,，\t]+([0-9A-Za-z]{15,20})$/.exec(trimmed);
    if (match) units.push({ name: match[1].trim(), taxId: match[2] });
    else if (/^[0-9A-Za-z]{15,20}$/.test(trimmed)) units.push({ name: '', taxId: trimmed });
    else units.push({ name: trimmed, taxId: '' });
  }
  return units;
}

export function unitsText(units) {
  return (Array.isArray(units) ? units : []).map((u) => [u.name, u.taxId].filter(Boolean).join(' ')).join('\n');
}

function attr(name, value) {
  return ` ${name}="${escapeHtml(value ?? '')}"`;
}

function checked(flag) {
  return flag ? ' checked' : '';
}

function batchesMarkup(batches) {
  if (!batches || !batches.length) return '';
  const rows = batches.map((b) => `<tr><td>${escapeHtml(b.batch || '（未命名批次）')}</td><td class="num">${escapeHtml(String(b.count))}</td>`
    + `<td class="num">${escapeHtml(money(b.amount))}</td><td class="num">${escapeHtml(money(b.total))}</td></tr>`).join('');
  const sum = (field) => batches.reduce((total, b) => total + (Number.isFinite(b[field]) ? b[field] : 0), 0);
  const all = batches.length > 1
    ? `<tfoot><tr><td>合计</td><td class="num">${escapeHtml(String(sum('count')))}</td>`
      + `<td class="num">${escapeHtml(money(sum('amount')))}</td><td class="num">${escapeHtml(money(sum('total')))}</td></tr></tfoot>`
    : '';
  return '<table class="ledger-batches"><thead><tr><th>批次</th><th>张数</th><th>金额</th><th>价税合计</th></tr></thead>'
    + `<tbody>${rows}</tbody>${all}</table>`;
}

function entriesMarkup(result, selected) {
  if (!result) return '<p class="ledger-empty">正在读取…</p>';
  if (!result.entries.length) return '<p class="ledger-empty">没有报销记录</p>';
  const all = result.entries.every((e) => selected.has(e.id));
  const rows = result.entries.map((e) => `<tr class="ledger-row" data-id="${escapeHtml(String(e.id))}">`
    + `<td><input type="checkbox" name="pick"${attr('value', String(e.id))}${checked(selected.has(e.id))} aria-label="选择"></td>`
    + `<td>${escapeHtml(e.recordedAt)}</td><td>${escapeHtml(routeLabel(e.route))}</td><td>${escapeHtml(e.batch)}</td>`
    + `<td${attr('title', e.code ? `${e.code} ${e.number}` : e.number)}>${escapeHtml(e.number)}</td><td>${escapeHtml(e.date)}</td>`
    + `<td${attr('title', e.seller)}>${escapeHtml(e.seller)}</td><td class="num">${escapeHtml(money(e.amount))}</td>`
    + `<td class="num">${escapeHtml(money(e.total))}</td><td${attr('title', e.digest ? `SHA-256 ${e.digest}` : '')}>${escapeHtml(e.fileName)}</td></tr>`).join('');
  const more = result.matched > result.entries.length ? `<p class="ledger-more">共 ${escapeHtml(String(result.matched))} 条，显示最近 ${escapeHtml(String(result.entries.length))} 条</p>` : '';
  return '<table class="ledger-entries"><thead><tr>'
    + `<th><input type="checkbox" name="pick-all"${checked(all)} aria-label="全选"></th>`
    + '<th>记录时间</th><th>方式</th><th>批次</th><th>发票号码</th><th>开票日期</th><th>销售方</th><th>金额</th><th>价税合计</th><th>文件名</th>'
    + `</tr></thead><tbody>${rows}</tbody></table>${more}`;
}

export function panelMarkup(panel) {
  const q = panel.query || {};
  const { settings } = panel;
  const result = panel.result;
  const message = panel.message ? `<p class="ledger-message" role="status">${escapeHtml(panel.message)}</p>` : '';
  return '<section class="ledger-dialog" role="dialog" aria-modal="true" aria-labelledby="ledger-title">'
    + '<header class="ledger-head"><h2 id="ledger-title">报销记录</h2>'
    + `<label class="ledger-switch"><input type="checkbox" name="recording"${checked(settings.recording)}>记录已打印的发票</label>`
    + '<button type="button" class="ledger-close" data-action="close" aria-label="关闭">×</button></header>'
    + '<div class="ledger-options">'
    + `<label>本批次名称<input type="text" name="batch" maxlength="100" placeholder="例：2026年11月差旅"${attr('value', panel.batch)}></label>`
    + '<details class="ledger-units"><summary>本单位（核对发票抬头）</summary>'
    + `<textarea name="units" rows="3" placeholder="每行一个单位：名称 统一社会信用代码">${escapeHtml(panel.unitsText)}</textarea>`
    + `<label><input type="checkbox" name="allowPersonal"${checked(settings.allowPersonal !== false)}>接受个人抬头（购买方为个人或无税号）</label>`
    + (panel.unitsError ? `<p class="ledger-error" role="alert">${escapeHtml(panel.unitsError)}</p>` : '')
    + '<button type="button" data-action="save-units">保存本单位</button></details>'
    + '</div>'
    + '<form class="ledger-search">'
    + `<input type="search" name="number" placeholder="发票号码"${attr('value', q.number)}>`
    + `<input type="search" name="seller" placeholder="销售方"${attr('value', q.seller)}>`
    + `<input type="search" name="batchQuery" placeholder="批次"${attr('value', q.batch)}>`
    + `<label>开票日期<input type="date" name="from"${attr('value', q.from)}></label>`
    + `<label>至<input type="date" name="to"${attr('value', q.to)}></label>`
    + '<button type="submit">查询</button></form>'
    + message
    + batchesMarkup(result && result.batches)
    + `<div class="ledger-table">${entriesMarkup(result, panel.selected)}</div>`
    + '<footer class="ledger-actions">'
    + `<button type="button" data-action="export"${result && result.entries.length ? '' : ' disabled'}>导出表格</button>`
    + `<button type="button" data-action="delete"${panel.selected.size ? '' : ' disabled'}>删除所选</button>`
    + `<button type="button" data-action="clear"${result && result.matched ? '' : ' disabled'}>清空全部</button>`
    + '</footer></section>';
}

// A small modal with the question and two answers; resolves true to go on.
export function askToContinue(question, route) {
  const action = { print: '仍要打印', pdf: '仍要保存', xlsx: '仍要导出' }[route] || '继续';
  return new Promise((resolve) => {
    const host = document.createElement('div');
    host.className = 'ledger-modal ledger-ask';
    host.innerHTML = '<section class="ledger-ask-dialog" role="alertdialog" aria-modal="true">'
      + `<p class="ledger-ask-text">${escapeHtml(question)}</p>`
      + '<div class="ledger-ask-actions"><button type="button" data-answer="no">取消</button>'
      + `<button type="button" data-answer="yes" class="primary">${escapeHtml(action)}</button></div></section>`;
    const done = (answer) => {
      host.remove();
      document.removeEventListener('keydown', onKey, true);
      resolve(answer);
    };
    const onKey = (event) => {
      if (event.key === 'Escape') done(false);
    };
    host.addEventListener('click', (event) => {
      const button = event.target.closest('[data-answer]');
      if (button) done(button.dataset.answer === 'yes');
    });
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(host);
    host.querySelector('[data-answer="yes"]').focus();
  });
}
