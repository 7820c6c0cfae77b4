'use strict';
// The page's script: calls to the program, the stream reader, the tablet panel,
// the top bar, the connect and set-up screens and the workspace's long jobs.

const TOKEN = '__TOKEN__';
const LOST = 'The installer stopped responding. Close this page and open the installer again.';
const LOST_CONTACT = 'Lost contact with the tablet. If it restarted, reconnect and the installer will pick up from here.';
const CUT_OFF = 'This stopped before it finished. Check the tablet is still plugged in, then try again.';
// AppLoad's own packages: never offered for removal.
const CORE = ['xovi', 'xovi-extensions', 'qt-resource-rebuilder', 'appload', 'tripletap', 'mount-utils'];

let status = null;   // the last tablet status record received
let busy = false;    // a tablet job runs (set by lockTablet)
let hasSaved = false; // a saved login was found at load
let quitting = false; // the user pressed Quit: no leave beacon

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- Calls to the program ------------------------------------------------------

// One POST to /api/<path> carrying the token; raw bodies (forms) go as they are.
function api(path, body, raw) {
  const headers = { 'X-Inkwren': TOKEN };
  let data = body;
  if (!raw) {
    headers['Content-Type'] = 'application/json';
    data = JSON.stringify(body || {});
  }
  return fetch('/api/' + path, { method: 'POST', headers, body: data, cache: 'no-store' });
}

// What a call whose answer never came resolves to: the page's own message,
// marked so that callers can tell it from the program's answers.
const lostAnswer = () => ({ ok: false, error: LOST, lost: true });

// api() read as a JSON object; anything unreadable counts as the program being gone.
async function call(path, body, raw) {
  try {
    const res = await api(path, body, raw);
    const j = await res.json();
    if (j && typeof j === 'object' && !Array.isArray(j)) return j;
  } catch (e) { /* answered below */ }
  return lostAnswer();
}

// Sets an element's text and shows it, or hides it when the text is empty.
function show(el, text) {
  el.textContent = text || '';
  el.hidden = !text;
}

// Sets each look-alike character that a text names ("l (small L)") in the
// glyph font, where it can be told apart from the others.
function markGlyphs(el) {
  const parts = el.textContent.split(/(?<=^|\s)([0O1lI])(?= \()/);
  if (parts.length < 2) return;
  el.replaceChildren(...parts.map((p, i) => {
    if (i % 2 === 0) return p;
    const g = document.createElement('span');
    g.className = 'glyph';
    g.textContent = p;
    return g;
  }));
}

const names = (s) => (s || '').split(',').map((x) => x.trim()).filter(Boolean);
const joinNames = (a) => a.join(', ');

// ---- Stream reader -------------------------------------------------------------

const STATE_WORDS = { run: 'Running', ok: 'Done', fail: 'Failed', 'fail-ok': 'Done with a warning' };

// Applies one STEP line to the progress list.
function stepLine(list, n, state, text, notice) {
  let item = Number.isInteger(n) && n >= 0 ? list.children[n] : undefined;
  if (!item) {
    item = document.createElement('li');
    item.className = 'step';
    item.innerHTML = '<span class="mark" aria-hidden="true"></span><span class="sr-only"></span><span class="text"></span>';
    list.append(item);
  }
  item.dataset.state = state;
  item.querySelector('.mark').textContent = state === 'ok' ? '✓' : (state === 'fail' || state === 'fail-ok') ? '!' : '';
  item.querySelector('.sr-only').textContent = (STATE_WORDS[state] || 'Waiting') + ': ';
  if (state === 'fail') show(notice, text);
  else item.querySelector('.text').textContent = text;
}

// Handles one complete protocol line, recording markers in the result.
function streamLine(line, res, list, notice, log) {
  const f = line.split('|');
  const rest = f.slice(1).join('|');
  switch (f[0]) {
    case 'LOG':
      log.append(rest + '\n');
      log.scrollTop = log.scrollHeight;
      break;
    case 'STEP': stepLine(list, /^\d+$/.test(f[1] || '') ? Number(f[1]) : -1, f[2] || '', f.slice(3).join('|'), notice); break;
    case 'DONE': res.done = true; break;
    case 'BLOCKED': res.blocked = names(f[1]); break;
    case 'CRASH': res.crash = true; break;
    case 'QMDCRASH': res.qmd = { file: f[1] || '', pkg: f[2] || '' }; break;
    case 'KEEP': res.keep = f[1] || ''; break;
    case 'FORCE': res.force = f[1] || ''; break;
    case 'CULPRITS': res.culprits = names(f[1]); break;
    default: break;
  }
}

// Reads a streamed answer, calling onLine with each whole line as it arrives.
async function readLines(answer, onLine) {
  const reader = answer.body.getReader();
  const dec = new TextDecoder();
  let buf = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buf += dec.decode(value, { stream: true });
    let cut;
    while ((cut = buf.indexOf('\n')) >= 0) {
      onLine(buf.slice(0, cut));
      buf = buf.slice(cut + 1);
    }
  }
}

// Runs the job at /api/<path>, following its lines into the list, notice and log.
async function runStream(path, list, notice, log) {
  const res = { done: false, blocked: [], crash: false };
  show(notice, '');
  list.replaceChildren();
  log.textContent = '';
  try {
    const answer = await api(path);
    await readLines(answer, (line) => streamLine(line, res, list, notice, log));
  } catch (e) {
    show(notice, LOST_CONTACT);
  }
  if (!res.done && notice.hidden) show(notice, CUT_OFF);
  return res;
}

// ---- Tablet panel --------------------------------------------------------------

function modelName(machine) {
  const m = machine || '';
  if (m.includes('Ferrari')) return 'Paper Pro';
  if (m.includes('Chiappa')) return 'Paper Pro Move';
  return m || 'Tablet';
}

// Free space as df prints it, with G and M spelled out.
function diskText(d) {
  if (!d) return '–';
  if (/G$/.test(d)) return d.slice(0, -1) + ' GB';
  if (/M$/.test(d)) return d.slice(0, -1) + ' MB';
  return d;
}

// Number of running background services, or null when unknown, 0 when stopped.
function serviceCount(s) {
  const t = String(s ?? '').trim();
  if (!t) return null;
  return /^\d+$/.test(t) ? Number(t) : 0;
}

// Shows a status record in the tablet panel and the top-bar chips.
function renderStatus(rec) {
  status = rec;
  const model = modelName(rec.machine);
  const sw = rec.os ? 'Software ' + rec.os : '';
  $('devModel').textContent = model;
  $('devOs').textContent = sw;
  show($('chipModel'), model);
  show($('chipOs'), sw);
  $('factDisk').textContent = diskText(rec.disk);
  const svc = serviceCount(rec.services);
  $('factSvc').textContent = svc === null ? '–' : svc > 0 ? svc + ' running' : 'Stopped';
  const pill = $('svcPill');
  if (pill) {
    pill.textContent = svc === null ? '' : svc > 0 ? 'Running' : 'Stopped';
    pill.classList.toggle('green', svc === 0);
  }
  const bad = !!(rec.needsRepair || rec.crashed);
  $('stateLine').textContent = rec.running ? 'AppLoad is on' : 'AppLoad is off';
  $('lamp').className = 'lamp' + (bad ? ' bad' : rec.running ? ' on' : '');
  let health;
  if (rec.crashed) health = "The last start crashed the tablet's screen.";
  else if (rec.needsRepair) health = 'Needs a repair.';
  else if (rec.running && rec.keep) health = 'Working. No AppLoad update for software ' + rec.keep + ' yet.';
  else if (rec.running) health = 'Everything is in order.';
  else health = 'Press the power button three times, or start it here.';
  $('healthLine').textContent = health;
  $('healthLine').classList.toggle('bad', bad);
  const toggle = $('toggleBtn');
  toggle.textContent = rec.running ? 'Turn off' : 'Start AppLoad';
  toggle.classList.toggle('primary', !rec.running);
  $('repairBtn').classList.toggle('primary', !!rec.needsRepair);
}

// Reads the tablet status and shows it; nothing when the call failed.
async function refreshStatus() {
  const r = await call('status');
  if (!r.ok || !r.status) return undefined;
  renderStatus(r.status);
  return r.status;
}

// Sets busy and disables the tablet's buttons while a job runs.
function lockTablet(on) {
  busy = !!on;
  for (const id of ['toggleBtn', 'repairBtn', 'findBtn', 'osBtn']) $(id).disabled = busy;
  document.dispatchEvent(new CustomEvent('tablet-lock'));
}

// ---- Screens and focus ---------------------------------------------------------

const SCREENS = ['connect', 'setup', 'apps'];

// Shows one screen and moves the keyboard focus to its heading.
function view(name) {
  for (const s of SCREENS) $('screen-' + s).hidden = s !== name;
  const heading = $('screen-' + name).querySelector('h1');
  if (heading) heading.focus();
}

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
    .filter((el) => !el.disabled && el.offsetParent !== null);
  if (!f.length) return;
  const first = f[0], last = f[f.length - 1];
  if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  else if (!open.contains(document.activeElement)) { e.preventDefault(); first.focus(); }
});

// ---- Top bar -------------------------------------------------------------------

async function quit() {
  if (busy && !(await askFirst('Something is still running on the tablet. Quit anyway?', 'Quit', { danger: true }))) return;
  quitting = true;
  await call('quit');
  document.body.innerHTML = '<main id="main"><div class="card gone" role="status">' +
    '<h1 tabindex="-1">The installer has quit</h1><p>You can close this tab.</p></div></main>';
  document.querySelector('h1').focus();
}

async function loadAbout() {
  const a = await call('about');
  if (!a.ok) return;
  $('version').textContent = a.version && a.version !== 'dev' ? 'Version ' + a.version : '';
  if (a.latest && a.url) {
    const link = $('newVersion');
    link.textContent = 'Get version ' + a.latest;
    link.href = a.url;
    link.hidden = false;
  }
}

// Keeps the program alive while the page is open, and says goodbye when it goes.
// Each page load has an id of its own, so that the program ends only when
// the last open page has left.
const PAGE_ID = Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, '0')).join('');

function keepAlive() {
  const ping = () => { if (!quitting) call('ping', { page: PAGE_ID }); };
  ping();
  setTimeout(ping, 1500);
  setTimeout(ping, 3500);
  setInterval(ping, 20000);
  addEventListener('pagehide', () => {
    if (!quitting) navigator.sendBeacon('/api/bye?t=' + encodeURIComponent(TOKEN) + '&p=' + PAGE_ID);
  });
}

// ---- Connect screen ------------------------------------------------------------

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
    ? await call('connect-saved')
    : await call('connect', { host: $('host').value.trim(), password: pw.value, remember });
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

// Picks the screen for a fresh status: the workspace when AppLoad is set up.
function afterStatus(rec, opts = {}) {
  renderStatus(rec);
  show($('unsupported'), rec.supported === false
    ? "This tablet isn't a Paper Pro or Paper Pro Move, so these apps won't run on it." : '');
  if (!rec.appload) { view('setup'); return; }
  view('apps');
  document.dispatchEvent(new CustomEvent('workspace-open'));
  if (opts.crashed) crashOffer('warn', "AppLoad is installed, but the tablet's screen kept restarting",
    "It was switched back to normal. An add-on that doesn't work on this tablet software is the usual cause.");
  else {
    if (opts.setUp) setupComplete();
    autoCare();
  }
}

// ---- Set-up screen -------------------------------------------------------------

async function setup(force) {
  const btn = $('setupBtn'), forceBtn = $('forceBtn'), offer = $('setupOffer');
  btn.disabled = true;
  btn.textContent = 'Setting up…';
  forceBtn.hidden = true;
  show(offer, '');
  $('setupTitle').focus();
  const r = await runStream(force ? 'setup-force' : 'setup', $('setupSteps'), $('setupErr'), $('setupLog'));
  btn.disabled = false;
  btn.textContent = r.done ? 'Set up AppLoad' : 'Try again';
  if (r.force !== undefined) {
    const v = r.force;
    show(offer, "Vellum hasn't marked AppLoad as working on software " + v + ' yet. You can install Vellum\'s AppLoad anyway. ' +
      "It may not run on this software: if the tablet's screen doesn't start cleanly, the installer switches it back to normal, " +
      "and your notes aren't touched. Once Vellum supports " + v + ', press Repair to hand AppLoad back to Vellum.');
    forceBtn.hidden = false;
  } else if (r.blocked.length) {
    show(offer, "These add-ons don't support this tablet software yet: " + joinNames(r.blocked) +
      ". Setup can continue without them once they're removed.");
  }
  if (r.done || r.crash) {
    const st = await refreshStatus();
    if (st) { afterStatus(st, { crashed: r.crash, setUp: r.done }); return; }
  }
  (forceBtn.hidden ? btn : forceBtn).focus();
}

// The moment set-up has finished: said in the strip, above the apps to install.
function setupComplete() {
  activity('ok', 'Set-up complete', 'AppLoad is on your tablet. Install apps below, then tap Reload in AppLoad on the tablet.');
  show($('actOk'), status && status.running ? 'AppLoad is set up and running.' : 'AppLoad is set up.');
  $('actSteps').replaceChildren();
}

// ---- Activity strip ------------------------------------------------------------

// Opens the strip for something new: kind is run, ok, warn or attn.
function activity(kind, title, subtitle) {
  const strip = $('activity');
  strip.className = 'card strip ' + kind;
  $('actTitle').textContent = title;
  $('actSub').textContent = subtitle || '';
  show($('actErr'), '');
  show($('actOk'), '');
  $('actBtns').replaceChildren();
  $('actClose').hidden = kind === 'run';
  strip.hidden = false;
  if (focusLost()) $('actTitle').focus();
}

// True when the keyboard focus has nowhere useful to be: on the page itself, on a
// control that was just disabled or removed, or on a screen's heading.
function focusLost() {
  const f = document.activeElement;
  return !f || f === document.body || f.disabled || f.tagName === 'H1' || !f.isConnected || f.offsetParent === null;
}

// Adds a button to the strip's row.
function actButton(text, primary, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn' + (primary ? ' primary' : '');
  b.textContent = text;
  b.addEventListener('click', action);
  $('actBtns').append(b);
  return b;
}

function stripKind(kind) { $('activity').className = 'card strip ' + kind; }

function hideStrip() {
  if (busy) return;
  $('activity').hidden = true;
  $('toggleBtn').focus();
}

function disableStripButtons() {
  for (const b of $('actBtns').children) b.disabled = true;
}

const plural = (list, many, one) => (list.length > 1 ? many : one);

// Runs one long job in the activity strip and explains how it ended.
async function job(path, title, subtitle, successText) {
  if (busy) return undefined;
  lockTablet(true);
  activity('run', title, subtitle);
  const r = await runStream(path, $('actSteps'), $('actErr'), $('actLog'));
  await sleep(1500);
  await refreshStatus();
  lockTablet(false);
  $('actClose').hidden = false;
  const ok = $('actOk');
  if (r.done) {
    stripKind('ok');
    let text = successText || 'Done.';
    ok.className = 'notice ok';
    if (r.culprits && r.culprits.length) {
      const c = r.culprits;
      text = 'Removed ' + joinNames(c) + ' because ' + plural(c, 'they crash', 'it crashes') +
        " the tablet's screen on this software. Everything else is back on. You can reinstall " +
        plural(c, 'them', 'it') + ' once an update supports this software.';
    } else if (r.culprits) {
      text = 'All your add-ons work, and AppLoad is running.';
    } else if (r.keep !== undefined) {
      stripKind('attn');
      ok.className = 'notice attn';
      text = 'AppLoad is running. It has no update for software ' + r.keep +
        ' yet, so the version already on your tablet is kept. The installer checks again for an update later.';
    }
    show(ok, text);
    document.dispatchEvent(new CustomEvent('apps-changed'));
    return r;
  }
  stripKind('warn');
  if (r.blocked.length) offerRemoval(r.blocked);
  else if (r.crash && r.qmd) offerQmdFix(r.qmd.file, r.qmd.pkg);
  else if (r.crash) actButton('Find the crashing add-on', true, diagnose);
  else actButton('Try again', true, () => job(path, title, subtitle, successText));
  return r;
}

function startAppLoad() {
  return job('start', 'Starting AppLoad', 'The screen restarts, then the installer checks it stays up for half a minute.', 'AppLoad is on.');
}

function stopAppLoad() {
  return job('stock', 'Turning off AppLoad', "The tablet's screen restarts for a few seconds.", 'AppLoad is off. Your apps are kept.');
}

function repair(automatic) {
  const problems = (status && status.problems) || [];
  const subtitle = automatic && problems.length
    ? problems.join(' ') + ' Keep the tablet plugged in and on Wi-Fi.'
    : 'Keep the tablet plugged in and on Wi-Fi. Your apps are kept.';
  return job('repair', automatic ? 'Fixing AppLoad' : 'Repairing AppLoad', subtitle, 'AppLoad is repaired and running.');
}

async function diagnose() {
  if (busy) return undefined;
  if (!(await askFirst("Test each add-on on its own? AppLoad restarts the tablet's screen once per add-on, which takes about a minute each. Any add-on that crashes the screen is removed.", 'Test add-ons'))) return undefined;
  if (busy) return undefined;
  // The success text is what shows when there were no add-ons to judge.
  return job('diagnose', 'Finding the crashing add-on', 'AppLoad is restarted once per add-on. Leave the tablet plugged in until this finishes.',
    'There are no add-ons to test, and AppLoad runs on its own.');
}

// A patch file stopped the screen from starting: offer to set it aside or remove its add-on.
function offerQmdFix(file, pkg) {
  const err = $('actErr');
  if (pkg && !CORE.includes(pkg)) {
    show(err, 'The add-on ' + pkg + " doesn't work on this tablet software: its file " + file +
      " stopped the tablet's screen from starting. Turn the file off to get AppLoad back (it's set aside, not deleted), " +
      "or remove the add-on and reinstall it once it's updated.");
  } else {
    show(err, 'The patch file ' + file + " stopped the tablet's screen from starting on this tablet software. " +
      "Turn it off to get AppLoad back. It's set aside, not deleted.");
  }
  actButton('Turn off ' + file, true, () => fixThenStart('qmd-off', { name: file }));
  if (pkg && !CORE.includes(pkg)) actButton('Remove ' + pkg, false, () => fixThenStart('remove-pkgs', { names: [pkg] }));
  actButton('Find the crashing add-on', false, diagnose);
}

async function fixThenStart(path, body) {
  disableStripButtons();
  const r = await call(path, body);
  if (!r.ok) { show($('actErr'), r.error); return; }
  startAppLoad();
}

// Packages without a version for this software: offer to remove them and go on.
function offerRemoval(blocked) {
  const list = blocked.filter((n) => !CORE.includes(n));
  const err = $('actErr');
  if (!list.length) {
    show(err, "AppLoad doesn't support this tablet software yet. Switch back to the previous version until it does, or try again in a few days.");
    actButton('Software versions', true, () => { if (typeof window.openOS === 'function') window.openOS(); });
    return;
  }
  show(err, "These add-ons don't have a version for this tablet software yet: " + joinNames(list) +
    ". Remove them to finish, and reinstall them once they're updated. Add-ons that need them are removed too. " +
    "AppLoad and your apps from Inkwren aren't affected.");
  actButton('Remove ' + plural(list, 'them', 'it') + ' and continue', true, async () => {
    disableStripButtons();
    const r = await call('remove-pkgs', { names: list });
    if (!r.ok) { show(err, r.error); return; }
    const extras = (Array.isArray(r.removed) ? r.removed : []).filter((n) => !list.includes(n));
    await repair(true);
    if (extras.length) {
      const ok = $('actOk');
      const add = 'Also removed ' + joinNames(extras) + ', which needed ' + joinNames(list) + '. Reinstall ' +
        plural(extras, 'them', 'it') + ' once ' + joinNames(list) + ' supports this tablet software.';
      show(ok, ok.hidden || !ok.textContent ? add : ok.textContent + ' ' + add);
    }
  });
  actButton('Not now', false, hideStrip);
}

// Opens the strip with the offer to find the add-on that crashes the screen.
function crashOffer(kind, title, subtitle) {
  activity(kind, title, subtitle);
  actButton('Find the crashing add-on', true, diagnose);
  actButton('Not now', false, hideStrip);
}

// "1.2.3-r4" is shown as "1.2.3".
const updateList = (ups) => ups.map((u) => u.name + ' ' + String(u.to || '').replace(/-r\d+$/, '')).join(', ');

// After each connect that lands on the workspace: repair, core updates, then an offer of add-on updates.
async function autoCare() {
  if (!status) return;
  if (status.crashed) {
    crashOffer('attn', "The tablet's screen crashed last time AppLoad started",
      'An add-on that doesn\'t work on this tablet software is the usual cause. The installer can test each one and remove the culprit.');
    return;
  }
  if (status.needsRepair) {
    await repair(true);
    if (!status || status.needsRepair) return;
  }
  const u = await call('updates');
  if (!u.ok || !Array.isArray(u.updates) || !u.updates.length) return;
  const core = u.updates.filter((x) => x.core), other = u.updates.filter((x) => !x.core);
  if (core.length) {
    const r = await job('update-core', 'Updating AppLoad', updateList(core), 'AppLoad is up to date.');
    if (!r || !r.done) return;
  }
  if (other.length) {
    activity('attn', other.length === 1 ? 'An add-on update is available' : other.length + ' add-on updates are available',
      updateList(other));
    actButton('Update add-ons', true, () => job('update-all', 'Updating add-ons',
      'AppLoad restarts afterwards to check everything still runs.', 'Your add-ons are up to date.'));
    actButton('Not now', false, hideStrip);
  }
}

// ---- Start ---------------------------------------------------------------------

function init() {
  $('connectForm').addEventListener('submit', connect);
  $('showPw').addEventListener('change', (e) => { $('password').type = e.target.checked ? 'text' : 'password'; });
  $('forgetLink').addEventListener('click', forget);
  $('quitBtn').addEventListener('click', quit);
  $('setupBtn').addEventListener('click', () => setup(false));
  $('forceBtn').addEventListener('click', () => setup(true));
  $('toggleBtn').addEventListener('click', () => (status && status.running ? stopAppLoad() : startAppLoad()));
  $('repairBtn').addEventListener('click', () => repair(false));
  $('findBtn').addEventListener('click', diagnose);
  $('osBtn').addEventListener('click', () => { if (typeof window.openOS === 'function') window.openOS(); });
  $('toolsBtn').addEventListener('click', () => { if (typeof window.openTools === 'function') window.openTools(); });
  $('actClose').addEventListener('click', hideStrip);
  loadSaved();
  loadAbout();
  keepAlive();
}

init();
