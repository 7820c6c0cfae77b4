// The "Software versions" dialog: the tablet's two software partitions,
// switching between them, and the check of a coming update.

const PACKAGE_NAMES = { appload: 'AppLoad', tripletap: 'the triple-press', xovi: 'xovi' };

function buildOSDialog() {
  const d = document.createElement('div');
  d.className = 'modal';
  d.id = 'osModal';
  d.hidden = true;
  d.innerHTML = `
  <section class="sheet" role="dialog" aria-modal="true" aria-labelledby="osTitle">
    <button type="button" class="close" aria-label="Close">×</button>
    <h2 id="osTitle">Software versions</h2>
    <p class="lead">Your tablet keeps two software versions. After an update the previous one is still there, so you can go back if AppLoad doesn't support the new one yet.</p>
    <div id="osParts" class="two parts" aria-live="polite"></div>
    <p id="osErr" class="notice warn" role="alert" hidden></p>
    <p id="osOk" class="notice ok" role="status" hidden></p>
    <p id="osAdvice" class="notice attn" role="status" hidden></p>
    <section class="osCheck" aria-labelledby="osCheckTitle">
      <h3 id="osCheckTitle">Before you update</h3>
      <p class="hint">Check whether AppLoad and your add-ons support a new version. The tablet shows the number when it offers an update.</p>
      <form id="osCheckForm" class="inline">
        <input id="osVersion" type="text" placeholder="e.g. 3.30.0.120" aria-label="Software version to check" autocomplete="off" spellcheck="false" inputmode="decimal">
        <button type="submit" id="osCheckBtn" class="btn">Check</button>
      </form>
      <p id="osCheckRes" class="notice info" role="status" hidden></p>
    </section>
    <p class="hint">Switching restarts the tablet; notebooks and apps are kept. Afterwards turn off automatic updates in the tablet's settings, or it installs the newer version again.</p>
  </section>`;
  document.body.appendChild(d);
  $('osCheckForm').addEventListener('submit', checkOS);
}

// Hides the dialog's notices, opens it and reads the partitions.
function openOS() {
  for (const id of ['osErr', 'osOk', 'osAdvice']) show($(id), '');
  openModal($('osModal'));
  return loadOS();
}

// One card for a partition.
function partCard(p, canSwitch) {
  const card = document.createElement('div');
  card.className = 'part' + (p.running ? ' running' : '');
  const top = document.createElement('div');
  top.className = 'part-top';
  const name = document.createElement('span');
  name.textContent = 'Partition ' + p.label;
  const role = document.createElement('span');
  role.className = 'part-role';
  role.textContent = p.running ? 'Running now' : p.nextBoot ? 'Starts next' : 'Standby';
  top.append(name, role);
  const ver = document.createElement('p');
  ver.className = 'part-ver';
  ver.textContent = p.version || 'Unknown';
  const app = document.createElement('p');
  app.className = 'part-app' + (p.appload === 'yes' ? ' yes' : p.appload === 'no' ? ' no' : '');
  app.textContent = p.appload === 'yes' ? 'Works with AppLoad'
    : p.appload === 'no' ? 'AppLoad not supported yet' : 'AppLoad support unknown';
  card.append(top, ver, app);
  if (!p.running && p.version && canSwitch) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn primary';
    b.textContent = 'Switch to ' + p.version;
    b.addEventListener('click', () => switchOS(p, b));
    card.append(b);
  }
  return card;
}

// Reads and draws the partitions.
async function loadOS() {
  const parts = $('osParts');
  parts.replaceChildren();
  const reading = document.createElement('p');
  reading.className = 'hint';
  reading.textContent = 'Reading the tablet…';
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
  const el = $('osCheckRes');
  el.className = 'notice ' + kind;
  show(el, text);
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

buildOSDialog();
window.openOS = openOS;
