// The page's one dialog: a modal question (a dump about to be replaced, a
// send the check advises against).

import { $ } from './dom.js';

/// A modal question; resolves true for the OK button. `lead`: sentences that
/// come first, in words, before the `lines` (a list where there are several).
export function ask(title, lines, okText = 'OK', cancelText = 'Cancel', lead = []) {
  const dialog = $('ask');
  // One question at a time: a second one while the first is open is a no.
  if (dialog.open) return Promise.resolve(false);
  $('ask-title').textContent = title;
  const body = $('ask-body');
  body.textContent = '';
  for (const sentence of lead) {
    const p = document.createElement('p');
    p.className = 'lead';
    p.textContent = sentence;
    body.appendChild(p);
  }
  if (lines.length) {
    const list = document.createElement(lines.length > 1 ? 'ul' : 'div');
    if (lines.length > 1) {
      // A long list scrolls on its own, and so takes the keyboard too.
      list.tabIndex = 0;
      list.setAttribute('aria-label', 'The findings, line by line');
    }
    for (const line of lines) {
      const item = document.createElement(lines.length > 1 ? 'li' : 'p');
      item.textContent = line;
      list.appendChild(item);
    }
    body.appendChild(list);
  }
  $('ask-ok').textContent = okText;
  $('ask-cancel').textContent = cancelText;
  return new Promise((resolve) => {
    const done = (value) => {
      $('ask-ok').onclick = null;
      $('ask-cancel').onclick = null;
      dialog.onclose = null;
      if (dialog.open) dialog.close();
      resolve(value);
    };
    $('ask-ok').onclick = () => done(true);
    $('ask-cancel').onclick = () => done(false);
    dialog.onclose = () => done(false);
    dialog.showModal();
    $('ask-cancel').focus();
  });
}
