// The "Tablet tools" dialog: background services, AppLoad's menu layout and
// the report for support.

let layoutNow = null; // {spacing, scroll} of AppLoad's menu, or null when not available
let fixChanging = false; // a menu change runs

const FIX_ROWS = [
  { key: 'spacing', title: 'More space between apps', text: 'Names no longer run into the icons below.' },
  { key: 'scroll', title: 'Scrolling', text: 'Swipe when there are more apps than fit.' },
];

function buildToolsDialog() {
  const d = document.createElement('div');
  d.className = 'modal';
  d.id = 'toolsModal';
  d.hidden = true;
  const rows = FIX_ROWS.map((r) => `
      <div class="fixrow">
        <div>
          <h4 id="fix-${r.key}-t">${r.title} <span id="fix-${r.key}-pill" class="pill"></span></h4>
          <p class="hint">${r.text}</p>
        </div>
        <button type="button" id="fix-${r.key}-btn" class="btn" aria-describedby="fix-${r.key}-t" disabled>Turn on</button>
      </div>`).join('');
  d.innerHTML = `
  <section class="sheet" role="dialog" aria-modal="true" aria-labelledby="toolsTitle">
    <button type="button" class="close" aria-label="Close">×</button>
    <h2 id="toolsTitle">Tablet tools</h2>
    <section class="toolsec" aria-labelledby="memTitle">
      <h3 id="memTitle">Free up memory <span id="svcPill" class="pill"></span></h3>
      <p class="hint">Stops crash reporting, update checks and device management until the next restart. Helps if apps feel slow.</p>
      <div class="row">
        <button type="button" id="svcStopBtn" class="btn">Stop</button>
        <button type="button" id="svcStartBtn" class="btn quiet">Start again</button>
      </div>
      <p id="svcOk" class="notice ok" role="status" hidden></p>
      <p id="svcErr" class="notice warn" role="alert" hidden></p>
    </section>
    <section class="toolsec" aria-labelledby="menuTitle">
      <h3 id="menuTitle">AppLoad menu</h3>
      <p class="hint">Each change restarts the tablet's screen, then the installer checks it stays up: about half a minute.</p>
      ${rows}
      <div class="steps-pair" role="group" aria-label="Menu change progress" aria-live="polite">
        <div id="fixWhat" class="step" hidden><span class="mark" aria-hidden="true"></span><span class="sr-only"></span><span class="text"></span></div>
        <ol id="fixSteps" class="steps"></ol>
      </div>
      <p id="fixOk" class="notice ok" role="status" hidden></p>
      <p id="fixErr" class="notice warn" role="alert" hidden></p>
      <pre id="fixLog" class="log" hidden></pre>
    </section>
    <section class="toolsec" aria-labelledby="reportTitle">
      <h3 id="reportTitle">Tablet report</h3>
      <p class="hint">Lists what's installed, for when you ask for help. Names only, never documents or passwords.</p>
      <div class="row">
        <button type="button" id="reportBtn" class="btn">Create report</button>
        <button type="button" id="copyBtn" class="btn quiet" hidden>Copy</button>
      </div>
      <textarea id="reportOut" class="log report" readonly aria-label="Tablet report" hidden></textarea>
    </section>
  </section>`;
  document.body.appendChild(d);
  $('svcStopBtn').addEventListener('click', (e) => services(e.currentTarget, 'services-stop', 'Stopping…',
    'Background services are stopped until the next restart.'));
  $('svcStartBtn').addEventListener('click', (e) => services(e.currentTarget, 'services-start', 'Starting…',
    'Background services are running again.'));
  for (const r of FIX_ROWS) $('fix-' + r.key + '-btn').addEventListener('click', () => setFix(r.key));
  $('reportBtn').addEventListener('click', makeReport);
  $('copyBtn').addEventListener('click', copyReport);
}

// Opens the dialog with its memory notices hidden; the menu state is not read again.
function openTools() {
  show($('svcOk'), '');
  show($('svcErr'), '');
  openModal($('toolsModal'));
}

// One background-services call from one of the two buttons.
async function services(button, path, busyText, okText) {
  const text = button.textContent;
  const both = [$('svcStopBtn'), $('svcStartBtn')];
  show($('svcOk'), '');
  show($('svcErr'), '');
  both.forEach((b) => { b.disabled = true; });
  button.textContent = busyText;
  const r = await call(path);
  // The pill is read again before the result is said, so the two agree.
  if (r.ok) await refreshStatus();
  both.forEach((b) => { b.disabled = false; });
  button.textContent = text;
  if (r.ok) show($('svcOk'), okText);
  else show($('svcErr'), r.error);
  if (!r.ok) refreshStatus();
}

function fixPill(key, text, on) {
  const pill = $('fix-' + key + '-pill');
  pill.textContent = text;
  pill.classList.toggle('green', !!on);
}

// Reads the menu layout and shows it in the two rows. After a change the
// warning notice keeps what the change said (keepNotice).
async function loadFix(keepNotice) {
  const r = await call('iconfix');
  if (!r.ok || !r.supported) {
    layoutNow = null;
    for (const row of FIX_ROWS) {
      $('fix-' + row.key + '-btn').disabled = true;
      fixPill(row.key, 'Not available', false);
    }
    if (r.ok) show($('fixErr'), 'These settings are made for AppLoad 0.6.0, and this tablet has a different AppLoad.');
    return;
  }
  if (keepNotice !== true) show($('fixErr'), '');
  layoutNow = { spacing: !!r.spacing, scroll: !!r.scroll };
  for (const row of FIX_ROWS) {
    const on = layoutNow[row.key];
    fixPill(row.key, on ? 'On' : 'Off', on);
    const b = $('fix-' + row.key + '-btn');
    b.textContent = on ? 'Turn off' : 'Turn on';
    b.disabled = busy && !fixChanging;
  }
}

// The row buttons follow the tablet lock: no change starts while a job runs.
function fixButtonsFollowLock() {
  if (!layoutNow || fixChanging) return;
  for (const row of FIX_ROWS) $('fix-' + row.key + '-btn').disabled = busy;
}

// Flips one menu setting, then starts AppLoad so the change shows. While it
// runs its row says "Changing…", and the activity strip says what runs, so
// the tablet's locked buttons are explained when the dialog is closed.
async function setFix(key) {
  if (!layoutNow || busy) return;
  const row = FIX_ROWS.find((r) => r.key === key);
  const want = { ...layoutNow, [key]: !layoutNow[key] };
  const what = (want[key] ? 'Turning on ' : 'Turning off ') + row.title.toLowerCase();
  fixChanging = true;
  show($('fixOk'), '');
  show($('fixErr'), '');
  activity('run', 'Changing the AppLoad menu', what + ". The tablet's screen restarts, then the installer checks it stays up for half a minute.");
  $('actSteps').replaceChildren();
  $('actLog').textContent = '';
  actButton('Show progress', false, () => window.openTools());
  lockTablet(true);
  for (const r of FIX_ROWS) $('fix-' + r.key + '-btn').disabled = true;
  fixPill(key, 'Changing…', false);
  $('fix-' + key + '-btn').textContent = 'Changing…';
  const steps = $('fixSteps');
  const first = $('fixWhat');
  first.hidden = false;
  first.dataset.state = 'run';
  first.querySelector('.text').textContent = what;
  first.querySelector('.sr-only').textContent = 'Running: ';
  steps.replaceChildren();
  const r = await call('iconfix-set', { spacing: want.spacing, scroll: want.scroll });
  let res = { done: false };
  if (r.ok) {
    first.dataset.state = 'ok';
    first.querySelector('.mark').textContent = '✓';
    first.querySelector('.sr-only').textContent = 'Done: ';
    res = await runStream('start', steps, $('fixErr'), $('fixLog'));
  } else {
    first.dataset.state = 'fail';
    first.querySelector('.mark').textContent = '!';
    first.querySelector('.sr-only').textContent = 'Failed: ';
    show($('fixErr'), r.error);
  }
  await loadFix(true);
  await refreshStatus();
  fixChanging = false;
  lockTablet(false);
  // The strip says how it ended, for when the dialog is no longer open.
  $('actBtns').replaceChildren();
  $('actClose').hidden = false;
  stripKind(res.done ? 'ok' : 'warn');
  if (res.done) show($('fixOk'), 'Done. Open AppLoad on the tablet to see the change.');
  if (res.done) show($('actOk'), 'The AppLoad menu was changed. Open AppLoad on the tablet to see it.');
  else show($('actErr'), $('fixErr').textContent || CUT_OFF);
}

// Makes the report and shows it.
async function makeReport() {
  const btn = $('reportBtn');
  btn.disabled = true;
  btn.textContent = 'Creating…';
  const r = await call('report');
  btn.disabled = false;
  btn.textContent = 'Create report';
  const out = $('reportOut');
  out.value = r.ok ? r.text || '' : r.error;
  out.hidden = false;
  $('copyBtn').hidden = !r.ok;
}

let copyTimer = null;

// Copies the report to the clipboard, or selects it when the clipboard refuses.
async function copyReport() {
  const btn = $('copyBtn'), out = $('reportOut');
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(out.value);
    btn.textContent = 'Copied';
  } catch (e) {
    out.focus();
    out.select();
    btn.textContent = 'Selected';
  }
  clearTimeout(copyTimer);
  copyTimer = setTimeout(() => { btn.textContent = 'Copy'; }, 2500);
}

buildToolsDialog();
window.openTools = openTools;
document.addEventListener('workspace-open', () => loadFix());
document.addEventListener('tablet-lock', fixButtonsFollowLock);
