// The "Tablet tools" dialog: background services, AppLoad's menu layout and
// the report for support.

let layoutNow = null; // {spacing, scroll} of AppLoad's menu, or null when not available
let fixChanging = false; // a menu change runs

const FIX_ROWS = [
  { key: 'spacing', title: 'More space between apps', text: 'Names no longer run into the icons below.' },
  { key: 'scroll', title: 'Scrolling', text: 'Swipe when there are more apps than fit.' },
];

// One row of the menu section: its title with a state pill, its line of explanation, its button.
const fixRow = (r) => el('div', { class: 'fixrow' },
  el('div', {},
    el('h4', { id: 'fix-' + r.key + '-t' }, r.title + ' ', el('span', { id: 'fix-' + r.key + '-pill', class: 'pill' })),
    el('p', { class: 'hint' }, r.text)),
  el('button', { type: 'button', id: 'fix-' + r.key + '-btn', class: 'btn', 'aria-describedby': 'fix-' + r.key + '-t', disabled: true,
    onclick: () => setFix(r.key) }, 'Turn on'));

function buildToolsDialog() {
  const d = modalLayer('toolsModal', { class: 'sheet', role: 'dialog', 'aria-labelledby': 'toolsTitle' },
    closeButton(),
    el('h2', { id: 'toolsTitle' }, 'Tablet tools'),
    el('section', { class: 'toolsec', 'aria-labelledby': 'memTitle' },
      el('h3', { id: 'memTitle' }, 'Free up memory ', el('span', { id: 'svcPill', class: 'pill' })),
      el('p', { class: 'hint' }, 'Stops crash reporting, update checks and device management until the next restart. Helps if apps feel slow.'),
      el('div', { class: 'row' },
        el('button', { type: 'button', id: 'svcStopBtn', class: 'btn', onclick: (e) => services(e.currentTarget, 'services-stop',
          'Stopping…', 'Background services are stopped until the next restart.') }, 'Stop'),
        el('button', { type: 'button', id: 'svcStartBtn', class: 'btn quiet', onclick: (e) => services(e.currentTarget, 'services-start',
          'Starting…', 'Background services are running again.') }, 'Start again')),
      el('p', { id: 'svcOk', class: 'notice ok', role: 'status', hidden: true }),
      el('p', { id: 'svcErr', class: 'notice warn', role: 'alert', hidden: true })),
    el('section', { class: 'toolsec', 'aria-labelledby': 'menuTitle' },
      el('h3', { id: 'menuTitle' }, 'AppLoad menu'),
      el('p', { class: 'hint' }, "Each change restarts the tablet's screen, then the installer checks it stays up: about half a minute."),
      FIX_ROWS.map(fixRow),
      el('div', { class: 'steps-pair', role: 'group', 'aria-label': 'Menu change progress', 'aria-live': 'polite' },
        stepItem('div', { id: 'fixWhat', hidden: true }),
        el('ol', { id: 'fixSteps', class: 'steps' })),
      el('p', { id: 'fixOk', class: 'notice ok', role: 'status', hidden: true }),
      el('p', { id: 'fixErr', class: 'notice warn', role: 'alert', hidden: true }),
      el('pre', { id: 'fixLog', class: 'log', hidden: true })),
    el('section', { class: 'toolsec', 'aria-labelledby': 'reportTitle' },
      el('h3', { id: 'reportTitle' }, 'Tablet report'),
      el('p', { class: 'hint' }, "Lists what's installed, for when you ask for help. Names only, never documents or passwords."),
      el('div', { class: 'row' },
        el('button', { type: 'button', id: 'reportBtn', class: 'btn', onclick: makeReport }, 'Create report'),
        el('button', { type: 'button', id: 'copyBtn', class: 'btn quiet', hidden: true, onclick: copyReport }, 'Copy')),
      el('textarea', { id: 'reportOut', class: 'log report', readonly: true, 'aria-label': 'Tablet report', hidden: true })));
  document.body.appendChild(d);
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
  if (r.ok) await screen('tablet', 'refresh');
  both.forEach((b) => { b.disabled = false; });
  button.textContent = text;
  if (r.ok) show($('svcOk'), okText);
  else show($('svcErr'), r.error);
  if (!r.ok) screen('tablet', 'refresh');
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
  screen('activity', 'open', 'run', 'Changing the AppLoad menu', what + ". The tablet's screen restarts, then the installer checks it stays up for half a minute.");
  $('actSteps').replaceChildren();
  $('actLog').textContent = '';
  screen('activity', 'button', 'Show progress', false, openTools);
  screen('tablet', 'lock', true);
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
    stepState(first, 'ok');
    res = await runStream('start', steps, $('fixErr'), $('fixLog'));
  } else {
    stepState(first, 'fail');
    show($('fixErr'), r.error);
  }
  await loadFix(true);
  await screen('tablet', 'refresh');
  fixChanging = false;
  screen('tablet', 'lock', false);
  // The strip says how it ended, for when the dialog is no longer open.
  $('actBtns').replaceChildren();
  $('actClose').hidden = false;
  screen('activity', 'kind', res.done ? 'ok' : 'warn');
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

registerScreen('tools', {
  start() {
    buildToolsDialog();
    document.addEventListener('workspace-open', () => loadFix());
    document.addEventListener('tablet-lock', fixButtonsFollowLock);
  },
  open: openTools,
});
