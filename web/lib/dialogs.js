// Dialogs: opening and closing a dialog layer with the keyboard focus kept
// inside it, and the page's own "are you sure?" question.

// Opens a dialog layer, remembering where focus was so closing can return it.
function openModal(dialog) {
  dialog.returnFocus = document.activeElement;
  dialog.hidden = false;
  const close = dialog.querySelector('.close');
  if (close) close.focus();
}

// Hides a dialog layer, puts the focus back where it was and tells the
// dialog's own code ("modal-close"), however it was closed.
function closeModal(dialog) {
  if (dialog.hidden) return;
  dialog.hidden = true;
  const back = dialog.returnFocus;
  if (back && document.contains(back) && !back.disabled) back.focus();
  dialog.dispatchEvent(new CustomEvent('modal-close'));
}

// The open dialog on top: the last open one in the document.
const topModal = () => [...document.querySelectorAll('.modal')].filter((m) => !m.hidden).pop();

// A dialog layer with its sheet; the sheet's attributes name its role and label.
const modalLayer = (id, sheetAttrs, ...content) =>
  el('div', { class: 'modal', id, hidden: true }, el('section', { 'aria-modal': 'true', ...sheetAttrs }, ...content));

const closeButton = () => el('button', { type: 'button', class: 'close', 'aria-label': 'Close' }, '×');

// A click on the dimmed layer outside a dialog's sheet, or on its close button, closes it.
document.addEventListener('click', (e) => {
  const t = e.target;
  if (t.classList && t.classList.contains('modal')) closeModal(t);
  else if (t.closest && t.closest('.modal .close')) closeModal(t.closest('.modal'));
});

document.addEventListener('keydown', (e) => {
  // Escape closes the dialog on top (a question asked from a dialog first).
  if (e.key === 'Escape' && topModal()) { closeModal(topModal()); return; }
  // Keep Tab inside the open dialog.
  const open = topModal();
  if (e.key !== 'Tab' || !open) return;
  const f = [...open.querySelectorAll('button, a[href], input, select, textarea, summary, [tabindex="0"]')]
    .filter((x) => !x.disabled && x.offsetParent !== null);
  if (!f.length) return;
  const first = f[0], last = f[f.length - 1];
  if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  else if (!open.contains(document.activeElement)) { e.preventDefault(); first.focus(); }
});

// The question dialog: the question, Cancel and one button named after the action.
function buildAskDialog() {
  const d = modalLayer('askModal', { class: 'sheet ask', role: 'alertdialog', 'aria-labelledby': 'askText' },
    el('p', { id: 'askText' }),
    el('div', { class: 'row ask-btns' },
      el('button', { type: 'button', id: 'askNo', class: 'btn' }, 'Cancel'),
      el('button', { type: 'button', id: 'askYes', class: 'btn primary' })));
  document.body.appendChild(d);
  return d;
}

// Asks the question; resolves true when the user chose the action, false on
// Cancel, Escape or a click outside. A destructive action (danger) is red
// and does not take the focus, so Enter alone never does it.
function askFirst(question, action, { danger = false } = {}) {
  const d = $('askModal') || buildAskDialog();
  // Last in the document, so it sits above any dialog it was asked from.
  document.body.appendChild(d);
  $('askText').textContent = question;
  const yes = $('askYes'), no = $('askNo');
  yes.textContent = action;
  yes.className = 'btn primary' + (danger ? ' danger' : '');
  return new Promise((resolve) => {
    let answer = false;
    const choose = (value) => () => { answer = value; closeModal(d); };
    const onYes = choose(true), onNo = choose(false);
    yes.addEventListener('click', onYes);
    no.addEventListener('click', onNo);
    d.addEventListener('modal-close', () => {
      yes.removeEventListener('click', onYes);
      no.removeEventListener('click', onNo);
      resolve(answer);
    }, { once: true });
    openModal(d);
    (danger ? no : yes).focus();
  });
}
