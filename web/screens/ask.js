// The page's own confirmation dialog, used for every "are you sure?" question:
// the question, Cancel and one button named after the action.

function buildAskDialog() {
  const d = document.createElement('div');
  d.className = 'modal';
  d.id = 'askModal';
  d.hidden = true;
  d.innerHTML = `
  <section class="sheet ask" role="alertdialog" aria-modal="true" aria-labelledby="askText">
    <p id="askText"></p>
    <div class="row ask-btns">
      <button type="button" id="askNo" class="btn">Cancel</button>
      <button type="button" id="askYes" class="btn primary"></button>
    </div>
  </section>`;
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
window.askFirst = askFirst;
