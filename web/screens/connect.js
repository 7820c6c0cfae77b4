// The connect screen: the password form, the saved login, a connect that the
// user can cancel, and the choice of screen once a status has come. A reload
// while the program still holds a login goes on without asking again.

let hasSaved = false; // a saved login was found at load
let resumed = false; // this page has picked up a held login (or the user connected)

const CONNECT_CANCELLED = 'Stopped looking for the tablet. Check the cable and the address, then connect again.';

function setSaved(on) {
  hasSaved = on;
  const pw = $('password');
  pw.required = !on;
  pw.placeholder = on ? 'Using your saved password' : '';
  $('forgetLink').hidden = !on;
  $('remember').checked = on;
}

async function loadSaved() {
  const r = await call('saved');
  if (r.ok && r.saved) setSaved(true);
}

// Sets each look-alike character that a text names ("l (small L)") in the
// glyph font, where it can be told apart from the others.
function markGlyphs(node) {
  const parts = node.textContent.split(/(?<=^|\s)([0O1lI])(?= \()/);
  if (parts.length < 2) return;
  node.replaceChildren(...parts.map((p, i) => (i % 2 === 0 ? p : el('span', { class: 'glyph' }, p))));
}

function connectCancelButton() {
  let b = $('connectCancel');
  if (!b) {
    b = el('button', { type: 'button', id: 'connectCancel', class: 'btn big', hidden: true }, 'Cancel');
    $('connectBtn').after(b);
  }
  return b;
}

// A connect that the user can stop: the program ends its attempts when the
// call goes away, and the page says that it stopped looking.
async function cancellableConnect(path, body) {
  const ctl = new AbortController();
  const b = connectCancelButton();
  const stop = () => ctl.abort();
  b.addEventListener('click', stop);
  b.hidden = false;
  try {
    const r = await call(path, body, false, ctl.signal);
    return r.lost && ctl.signal.aborted ? { ok: false, error: CONNECT_CANCELLED } : r;
  } finally {
    b.removeEventListener('click', stop);
    b.hidden = true;
    if (ctl.signal.aborted) $('connectBtn').focus();
  }
}

async function connect(e) {
  e.preventDefault();
  const btn = $('connectBtn');
  const err = $('connectErr'), detail = $('connectDetail');
  const pw = $('password'), remember = $('remember').checked;
  show(err, '');
  show(detail, '');
  show($('rememberNote'), '');
  btn.disabled = true;
  btn.textContent = 'Looking for your tablet…';
  const r = hasSaved && !pw.value && remember
    ? await cancellableConnect('connect-saved')
    : await cancellableConnect('connect', { host: $('host').value.trim(), password: pw.value, remember });
  btn.disabled = false;
  btn.textContent = 'Connect';
  show(detail, !r.ok && r.detail ? 'Technical detail: ' + r.detail : '');
  if (!r.ok) {
    show(err, r.error || LOST);
    markGlyphs(err);
    pw.focus();
    return;
  }
  pw.value = '';
  // A password that could not be saved is said, and there is nothing to forget.
  show($('rememberNote'), remember && r.rememberError ? "Couldn't save the password on this computer (" +
    String(r.rememberError).replace(/\.$/, '') + "). You'll need to type it next time." : '');
  $('forgetLink').hidden = !remember || !!r.rememberError;
  if (r.status) afterStatus(r.status);
}

async function forget() {
  await call('forget');
  setSaved(false);
  $('password').focus();
}

// A status that came with a connect (or after set-up) was read on the fresh link.
function afterStatus(rec, opts) {
  resumed = true;
  screen('tablet', 'statusRead', screen('tablet', 'linkUps'));
  openFor(rec, opts);
}

// Picks the screen for a fresh status: the workspace when AppLoad is set up.
function openFor(rec, opts = {}) {
  screen('tablet', 'render', rec);
  show($('unsupported'), rec.supported === false
    ? "This tablet isn't a Paper Pro or Paper Pro Move, so these apps won't run on it." : '');
  if (!rec.appload) { view('setup'); return; }
  view('apps');
  document.dispatchEvent(new CustomEvent('workspace-open'));
  if (opts.crashed) screen('activity', 'crashOffer', 'warn', "AppLoad is installed, but the tablet's screen kept restarting",
    "It was switched back to normal. An add-on that doesn't work on this tablet software is the usual cause.");
  else {
    if (opts.setUp) screen('setup', 'complete');
    screen('activity', 'autoCare');
  }
}

// A reload while the program holds a login at addr: go on without asking again.
async function resume(state, addr) {
  if (resumed || state === 'none') return;
  const host = $('host');
  if (host && addr) host.value = addr.replace(/:22$/, '').replace(/^\[(.*)\]$/, '$1');
  // Not while a connect from this page is under way: its own answer opens the
  // workspace, and opening it twice would run the start-up care twice.
  if (state !== 'up' || $('screen-connect').hidden || $('connectBtn').disabled) return;
  resumed = true;
  const ups = screen('tablet', 'linkUps');
  const r = await call('status');
  if ($('screen-connect').hidden) return;  // a connect answered meanwhile and went on
  if (r.ok && r.status) {
    screen('tablet', 'statusRead', ups);
    openFor(r.status);
  } else {
    resumed = false;
  }
}

registerScreen('connect', {
  start() {
    $('connectForm').addEventListener('submit', connect);
    $('showPw').addEventListener('change', (e) => { $('password').type = e.target.checked ? 'text' : 'password'; });
    $('forgetLink').addEventListener('click', forget);
    loadSaved();
  },
  afterStatus,
  resume,
});
