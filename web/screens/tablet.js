// The tablet panel (the drawing of the tablet whose screen shows the last
// status, with its buttons), the model chips of the top bar, and the link to
// the tablet as the program knows it. The page keeps one event stream open
// (/api/events): each LINK line says whether the tablet answers, is being
// reconnected or is gone, and its end says the program itself is gone. The
// panel never shows a status it has not read since the link came back.

const LINK = { state: 'none', addr: '', ups: 0, known: false, gone: false };
let statusUps = -1; // the link's comeback count when the panel's status was read

const LINK_PILL = {
  up: 'Tablet connected',
  reconnecting: 'Reconnecting…',
  down: "Tablet isn't answering",
};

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
  // A status read while the link is up is known again.
  delete $('screen-apps').dataset.status;
  if (!busy) { toggle.disabled = false; $('repairBtn').disabled = false; }
  if (!linkIsUp() || LINK.gone) showLink();
}

// Reads the tablet status and shows it; nothing when the call failed.
async function refreshStatus() {
  const ups = LINK.ups;
  const r = await call('status');
  if (!r.ok || !r.status) return undefined;
  renderStatus(r.status);
  if (ups === LINK.ups) statusUps = ups;
  showLink();
  return r.status;
}

// Sets busy and disables the tablet's buttons while a job runs.
function lockTablet(on) {
  busy = !!on;
  for (const id of ['toggleBtn', 'repairBtn', 'findBtn', 'osBtn']) $(id).disabled = busy;
  document.dispatchEvent(new CustomEvent('tablet-lock'));
}

// ---- The link ------------------------------------------------------------------

function linkPill() {
  let pill = $('linkPill');
  if (!pill) {
    pill = el('span', { id: 'linkPill', class: 'linkpill', role: 'status', hidden: true });
    $('chipOs').after(pill);
  }
  return pill;
}

// The reconnect control on the tablet panel, shown while the link is not up.
function reconnectButton() {
  let b = $('reconnectBtn');
  if (!b) {
    b = el('button', { type: 'button', id: 'reconnectBtn', class: 'btn primary', hidden: true, onclick: reconnect }, 'Reconnect');
    $('healthLine').after(b, el('p', { id: 'reconnectErr', class: 'notice warn', role: 'alert', hidden: true }));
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

// The link came back: read the status again unless a job will at its end.
async function relink() {
  if (!status || busy || $('screen-apps').hidden) return;
  await refreshStatus();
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
  screen('connect', 'resume', LINK.state, LINK.addr);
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
  if (screen('topbar', 'isQuitting')) return;
  LINK.gone = true;
  document.body.dataset.link = 'gone';
  showLink();
}

// While a job runs and the tablet does not answer, the strip says so and
// offers Cancel, which ends the job (the program stops it when its stream
// closes).
function showJobLink() {
  let box = $('jobLink');
  const lost = !!jobCancel && !linkIsUp();
  if (!box && !lost) return;
  if (!box) {
    box = el('div', { id: 'jobLink', class: 'notice attn joblink', role: 'alert' },
      el('span', {}, NOT_ANSWERING + '. The job waits for it to come back.'),
      el('button', { type: 'button', class: 'btn', onclick: () => { if (jobCancel) jobCancel.abort(); } }, 'Cancel'));
  }
  box.hidden = !lost;
  if (lost) {
    // Beside the list of the job that runs: the strip's, or set-up's.
    const list = $('screen-setup').hidden ? $('actSteps') : $('setupSteps');
    if (box.previousElementSibling !== list) list.after(box);
  }
}

registerScreen('tablet', {
  start() {
    $('toggleBtn').addEventListener('click', () => (status && status.running
      ? screen('activity', 'stopAppLoad') : screen('activity', 'startAppLoad')));
    $('repairBtn').addEventListener('click', () => screen('activity', 'repair', false));
    $('findBtn').addEventListener('click', () => screen('activity', 'diagnose'));
    $('osBtn').addEventListener('click', () => screen('versions', 'open'));
    $('toolsBtn').addEventListener('click', () => screen('tools', 'open'));
    document.addEventListener('job-stream', showJobLink);
    followLink();
  },
  render: renderStatus,
  refresh: refreshStatus,
  lock: lockTablet,
  linkUps: () => LINK.ups,
  // The panel's status was read while the link had come back ups times.
  statusRead: (ups) => { statusUps = ups; },
});
