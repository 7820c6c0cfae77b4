// The link to the tablet as the program knows it. The page keeps one event
// stream open (/api/events): each LINK line says whether the tablet answers,
// is being reconnected or is gone, and its end says the program itself is
// gone. The state shows in the top bar and on the tablet panel; the panel
// never shows a status it has not read since the link came back. A reload
// picks up the login the program still holds, without asking again.
const NOT_ANSWERING = "The tablet isn't answering: check the cable and that it is awake";
const LINK = { state: 'none', addr: '', ups: 0, known: false, gone: false };
let statusUps = -1; // the link's comeback count when the panel's status was read
let resumed = false; // this page has picked up a held login (or the user connected)
let jobCancel = null; // aborts the running job's stream, while one runs

const LINK_PILL = {
  up: 'Tablet connected',
  reconnecting: 'Reconnecting…',
  down: "Tablet isn't answering",
};

function linkPill() {
  let pill = $('linkPill');
  if (!pill) {
    pill = document.createElement('span');
    pill.id = 'linkPill';
    pill.className = 'linkpill';
    pill.setAttribute('role', 'status');
    pill.hidden = true;
    $('chipOs').after(pill);
  }
  return pill;
}

// The reconnect control on the tablet panel, shown while the link is not up.
function reconnectButton() {
  let b = $('reconnectBtn');
  if (!b) {
    b = document.createElement('button');
    b.type = 'button';
    b.id = 'reconnectBtn';
    b.className = 'btn primary';
    b.textContent = 'Reconnect';
    b.hidden = true;
    b.addEventListener('click', reconnect);
    const note = document.createElement('p');
    note.id = 'reconnectErr';
    note.className = 'notice warn';
    note.setAttribute('role', 'alert');
    note.hidden = true;
    $('healthLine').after(b, note);
  }
  return b;
}

const linkIsUp = () => LINK.state === 'up' || LINK.state === 'none';

// The panel as it is while nothing read since the link came back is known.
function panelUnknown(stateText, healthText) {
  $('stateLine').textContent = stateText;
  $('lamp').className = 'lamp';
  $('healthLine').textContent = healthText;
  $('healthLine').classList.toggle('bad', !linkIsUp());
  $('factDisk').textContent = '–';
  $('factSvc').textContent = '–';
  $('toggleBtn').disabled = true;
  $('repairBtn').disabled = true;
  $('screen-apps').dataset.status = 'unknown';
}

// Shows the link state in the top bar and on the panel.
function showLink() {
  const pill = linkPill();
  const stopped = LINK.gone;
  pill.textContent = stopped ? 'Installer stopped' : LINK_PILL[LINK.state] || '';
  pill.title = stopped ? LOST : '';
  pill.hidden = !pill.textContent;
  pill.dataset.state = stopped ? 'gone' : LINK.state;
  const btn = reconnectButton();
  btn.hidden = stopped || linkIsUp();
  if (stopped) {
    panelUnknown('Status not known', LOST);
    return;
  }
  if (!linkIsUp()) {
    panelUnknown(LINK.state === 'reconnecting' ? 'Reconnecting to the tablet…' : 'Tablet not connected',
      NOT_ANSWERING + '. Status not known until it answers again.');
    return;
  }
  if (status && statusUps !== LINK.ups) {
    panelUnknown('Status not known', 'Reading the tablet again…');
  }
}

// The status shown on the panel is only what was read while the link was up.
const baseRender = renderStatus;
renderStatus = function renderStatusKnown(rec) {
  baseRender(rec);
  delete $('screen-apps').dataset.status;
  if (!busy) { $('toggleBtn').disabled = false; $('repairBtn').disabled = false; }
  if (!linkIsUp() || LINK.gone) showLink();
};

const baseRefresh = refreshStatus;
refreshStatus = async function refreshStatusKnown() {
  const ups = LINK.ups;
  const rec = await baseRefresh();
  if (rec && ups === LINK.ups) statusUps = ups;
  if (rec) showLink();
  return rec;
};

// A status that came with a connect was read on the fresh link.
const baseAfter = afterStatus;
afterStatus = function afterStatusKnown(rec, opts) {
  resumed = true;
  statusUps = LINK.ups;
  baseAfter(rec, opts);
};

// The link came back: read the status again unless a job will at its end.
async function relink() {
  if (!status || busy || $('screen-apps').hidden) return;
  await refreshStatus();
}

// A reload while the program holds a login: go on without asking again.
async function resume() {
  if (resumed || LINK.state === 'none') return;
  const host = $('host');
  if (host && LINK.addr) host.value = LINK.addr.replace(/:22$/, '').replace(/^\[(.*)\]$/, '$1');
  // Not while a connect from this page is under way: its own answer opens the
  // workspace, and opening it twice would run the start-up care twice.
  if (LINK.state !== 'up' || $('screen-connect').hidden || $('connectBtn').disabled) return;
  resumed = true;
  const ups = LINK.ups;
  const r = await call('status');
  if ($('screen-connect').hidden) return;  // a connect answered meanwhile and went on
  if (r.ok && r.status) {
    statusUps = ups;
    baseAfter(r.status);
  } else {
    resumed = false;
  }
}

async function reconnect() {
  const btn = reconnectButton();
  const err = $('reconnectErr');
  show(err, '');
  btn.disabled = true;
  btn.textContent = 'Reconnecting…';
  const ups = LINK.ups;
  const r = await call('reconnect');
  btn.disabled = false;
  btn.textContent = 'Reconnect';
  if (!r.ok) { show(err, r.error || LOST); return; }
  statusUps = Math.max(ups, LINK.ups);
  renderStatus(r.status);
  showLink();
}

function linkLine(line) {
  const f = line.split('|');
  if (f[0] !== 'LINK') return;
  const was = LINK.ups;
  LINK.state = f[1] || 'none';
  LINK.addr = f[2] || '';
  LINK.ups = Number(f[3]) || 0;
  LINK.known = true;
  LINK.gone = false;
  document.body.dataset.link = LINK.state;
  showLink();
  resume();
  if (LINK.state === 'up' && LINK.ups !== was) relink();
  showJobLink();
}

// Follows the event stream; when it ends the program is gone (a new one
// would not know this page's token), so the page says so.
async function followLink() {
  try {
    const answer = await api('events');
    if (!answer.ok) throw new Error('refused');
    await readLines(answer, linkLine);
  } catch (e) { /* the program is gone or refused the page */ }
  if (quitting) return;
  LINK.gone = true;
  document.body.dataset.link = 'gone';
  showLink();
}

// ---- A job that loses its tablet ------------------------------------------------

// While a job runs and the tablet does not answer, the strip says so and
// offers Cancel, which ends the job (the program stops it when its stream
// closes).
function showJobLink() {
  let box = $('jobLink');
  const running = !!jobCancel;
  const lost = running && !linkIsUp();
  if (!box && !lost) return;
  if (!box) {
    box = document.createElement('div');
    box.id = 'jobLink';
    box.className = 'notice attn joblink';
    box.setAttribute('role', 'alert');
    const text = document.createElement('span');
    text.textContent = NOT_ANSWERING + '. The job waits for it to come back.';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn';
    cancel.textContent = 'Cancel';
    cancel.addEventListener('click', () => { if (jobCancel) jobCancel.abort(); });
    box.append(text, cancel);
  }
  box.hidden = !lost;
  if (lost) {
    // Beside the list of the job that runs: the strip's, or set-up's.
    const list = $('screen-setup').hidden ? $('actSteps') : $('setupSteps');
    if (box.previousElementSibling !== list) list.after(box);
  }
}

// ---- Cancel while connecting ---------------------------------------------------

const CONNECT_CANCELLED = 'Stopped looking for the tablet. Check the cable and the address, then connect again.';

function connectCancelButton() {
  let b = $('connectCancel');
  if (!b) {
    b = document.createElement('button');
    b.type = 'button';
    b.id = 'connectCancel';
    b.className = 'btn big';
    b.textContent = 'Cancel';
    b.hidden = true;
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
    const headers = { 'X-Inkwren': TOKEN, 'Content-Type': 'application/json' };
    return await fetch('/api/' + path, { method: 'POST', headers, body: JSON.stringify(body || {}), cache: 'no-store', signal: ctl.signal });
  } catch (e) {
    if (!ctl.signal.aborted) throw e;
    return new Response(JSON.stringify({ ok: false, error: CONNECT_CANCELLED }), { headers: { 'Content-Type': 'application/json' } });
  } finally {
    b.removeEventListener('click', stop);
    b.hidden = true;
    if (ctl.signal.aborted) $('connectBtn').focus();
  }
}

// Stream jobs run with a way to cancel them while the tablet is away; a
// connect can be cancelled too.
const baseApi = api;
api = function apiCancellable(path, body, raw) {
  if ((path === 'connect' || path === 'connect-saved') && !raw) return cancellableConnect(path, body);
  if (body !== undefined || raw || !jobCancel || jobCancel.path !== path || jobCancel.started) return baseApi(path, body, raw);
  jobCancel.started = true;
  const headers = { 'X-Inkwren': TOKEN, 'Content-Type': 'application/json' };
  return fetch('/api/' + path, { method: 'POST', headers, body: '{}', cache: 'no-store', signal: jobCancel.signal });
};

const baseRunStream = runStream;
runStream = async function runStreamCancellable(path, list, notice, log) {
  const ctl = new AbortController();
  jobCancel = { path, started: false, signal: ctl.signal, abort: () => ctl.abort() };
  showJobLink();
  try {
    const r = await baseRunStream(path, list, notice, log);
    if (ctl.signal.aborted) {
      show(notice, 'Cancelled. ' + NOT_ANSWERING + ', then try again.');
    }
    return r;
  } finally {
    jobCancel = null;
    showJobLink();
  }
};

followLink();
