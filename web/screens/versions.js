// The "Software versions" dialog: the tablet's two software partitions,
// switching between them, and the check of a coming update.

const PACKAGE_NAMES = { appload: 'AppLoad', tripletap: 'the triple-press', xovi: 'xovi' };

function buildOSDialog() {
  const d = modalLayer('osModal', { class: 'sheet', role: 'dialog', 'aria-labelledby': 'osTitle' },
    closeButton(),
    el('h2', { id: 'osTitle' }, 'Software versions'),
    el('p', { class: 'lead' }, "Your tablet keeps two software versions. After an update the previous one is still there, so you can go back if AppLoad doesn't support the new one yet."),
    el('div', { id: 'osParts', class: 'two parts', 'aria-live': 'polite' }),
    el('p', { id: 'osErr', class: 'notice warn', role: 'alert', hidden: true }),
    el('p', { id: 'osOk', class: 'notice ok', role: 'status', hidden: true }),
    el('p', { id: 'osAdvice', class: 'notice attn', role: 'status', hidden: true }),
    el('section', { class: 'osCheck', 'aria-labelledby': 'osCheckTitle' },
      el('h3', { id: 'osCheckTitle' }, 'Before you update'),
      el('p', { class: 'hint' }, 'Check whether AppLoad and your add-ons support a new version. The tablet shows the number when it offers an update.'),
      el('form', { id: 'osCheckForm', class: 'inline', onsubmit: checkOS },
        el('input', { id: 'osVersion', type: 'text', placeholder: 'e.g. 3.30.0.120', 'aria-label': 'Software version to check',
          autocomplete: 'off', spellcheck: 'false', inputmode: 'decimal' }),
        el('button', { type: 'submit', id: 'osCheckBtn', class: 'btn' }, 'Check')),
      el('p', { id: 'osCheckRes', class: 'notice info', role: 'status', hidden: true })),
    el('p', { class: 'hint' }, "Switching restarts the tablet; notebooks and apps are kept. Afterwards turn off automatic updates in the tablet's settings, or it installs the newer version again."));
  document.body.appendChild(d);
}

// Hides the dialog's notices, opens it and reads the partitions.
function openOS() {
  for (const id of ['osErr', 'osOk', 'osAdvice']) show($(id), '');
  openModal($('osModal'));
  return loadOS();
}

// One card for a partition.
function partCard(p, canSwitch) {
  const card = el('div', { class: 'part' + (p.running ? ' running' : '') },
    el('div', { class: 'part-top' },
      el('span', {}, 'Partition ' + p.label),
      el('span', { class: 'part-role' }, p.running ? 'Running now' : p.nextBoot ? 'Starts next' : 'Standby')),
    el('p', { class: 'part-ver' }, p.version || 'Unknown'),
    el('p', { class: 'part-app' + (p.appload === 'yes' ? ' yes' : p.appload === 'no' ? ' no' : '') },
      p.appload === 'yes' ? 'Works with AppLoad' : p.appload === 'no' ? 'AppLoad not supported yet' : 'AppLoad support unknown'));
  if (!p.running && p.version && canSwitch) {
    const b = el('button', { type: 'button', class: 'btn primary', onclick: () => switchOS(p, b) }, 'Switch to ' + p.version);
    card.append(b);
  }
  return card;
}

// Reads and draws the partitions.
async function loadOS() {
  const parts = $('osParts');
  parts.replaceChildren();
  const reading = el('p', { class: 'hint' }, 'Reading the tablet…');
  parts.append(reading);
  show($('osAdvice'), '');
  const r = await call('os');
  reading.remove();
  if (!r.ok) { show($('osErr'), r.error); return; }
  const info = r.info || {};
  const list = Array.isArray(info.parts) ? info.parts : [];
  for (const p of list) parts.append(partCard(p, !!info.canSwitch));
  if (!info.canSwitch && info.reason) { show($('osAdvice'), info.reason); return; }
  const running = list.find((p) => p.running);
  const other = list.find((p) => !p.running);
  if (running && other && running.appload === 'no' && other.appload === 'yes') {
    show($('osAdvice'), "AppLoad doesn't support " + running.version + ' yet. Switching back to ' + other.version +
      ' gets your apps working again.');
  }
}

// Switches to a partition's version after the user agrees.
async function switchOS(p, button) {
  if (!(await askFirst('Switch the tablet to software ' + p.version +
    '? It restarts straight away. Your notebooks and apps are kept.', 'Switch and restart'))) return;
  show($('osErr'), '');
  show($('osOk'), '');
  $('osParts').querySelectorAll('button').forEach((b) => { b.disabled = true; });
  button.textContent = 'Switching…';
  const r = await call('os-switch', { number: p.number, reboot: true });
  if (!r.ok) {
    show($('osErr'), r.error);
    await loadOS();
    return;
  }
  show($('osOk'), 'The tablet is restarting with ' + p.version +
    ". When it's back, reconnect: the installer repairs AppLoad for it automatically.");
  $('osParts').replaceChildren();
}

// Shows the version check's result in one of its looks.
function checkResult(kind, text) {
  const res = $('osCheckRes');
  res.className = 'notice ' + kind;
  show(res, text);
}

// Checks a coming version against what is installed.
async function checkOS(e) {
  e.preventDefault();
  const version = $('osVersion').value.trim();
  if (!version) return;
  const btn = $('osCheckBtn');
  btn.disabled = true;
  checkResult('info', 'Checking ' + version + '…');
  const r = await call('os-check', { version });
  btn.disabled = false;
  if (!r.ok) { checkResult('warn', r.error); return; }
  const stale = r.fresh ? '' : ' (The tablet is offline, so this uses the last list it downloaded.)';
  if (r.compatible) {
    checkResult('ok', 'Everything you have installed works with ' + version + ". Updating shouldn't break AppLoad." + stale);
    return;
  }
  const blocked = (r.blocked || []).map((n) => PACKAGE_NAMES[n] || n);
  const names = blocked.length > 1 ? blocked.slice(0, -1).join(', ') + ' and ' + blocked[blocked.length - 1] : blocked.join('');
  checkResult('warn', 'Not yet: ' + names + (blocked.length > 1 ? " don't" : " doesn't") + ' support ' + version +
    '. Keep automatic updates off and check again in a few days.' + stale);
}

registerScreen('versions', {
  start: buildOSDialog,
  open: openOS,
});
