// The "Tablet tools" dialog: background services, AppLoad's menu layout and
// the report for support.

let layoutNow = null; // {spacing, scroll} of AppLoad's menu, or null when not available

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
      <p class="hint">Each change restarts the tablet's screen for a few seconds.</p>
      ${rows}
      <ol id="fixSteps" class="steps" aria-label="Menu change progress" aria-live="polite"></ol>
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
  both.forEach((b) => { b.disabled = false; });
  button.textContent = text;
  if (r.ok) show($('svcOk'), okText);
  else show($('svcErr'), r.error);
  refreshStatus();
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
    b.disabled = false;
  }
}

// Flips one menu setting, then starts AppLoad so the change shows.
async function setFix(key) {
  if (!layoutNow || busy) return;
  const want = { ...layoutNow, [key]: !layoutNow[key] };
  show($('fixOk'), '');
  show($('fixErr'), '');
  for (const row of FIX_ROWS) $('fix-' + row.key + '-btn').disabled = true;
  const r = await call('iconfix-set', { spacing: want.spacing, scroll: want.scroll });
  if (!r.ok) {
    show($('fixErr'), r.error);
    await loadFix(true);
    return;
  }
  lockTablet(true);
  const res = await runStream('start', $('fixSteps'), $('fixErr'), $('fixLog'));
  lockTablet(false);
  if (res.done) show($('fixOk'), 'Done. Open AppLoad on the tablet to see the change.');
  await loadFix(true);
  refreshStatus();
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
