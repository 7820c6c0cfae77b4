// The apps panel in the workspace's right column: the tabs "Get apps" (the
// catalog, with install, update and remove, and install from a file), "On
// your tablet" (every app folder, with uninstall), and tabs that other
// screens add with registerAppsTab (the backup tab).

const APPS_TABS = [];  // {id, tab, pane}

// The panel and its tab bar, made once inside #appsPane.
function appsPanel() {
  let panel = document.getElementById('appsPanel');
  if (panel) return panel;
  panel = document.createElement('section');
  panel.id = 'appsPanel';
  panel.className = 'card apps';
  panel.setAttribute('aria-label', 'Apps');
  const bar = document.createElement('div');
  bar.className = 'tabs';
  bar.setAttribute('role', 'tablist');
  bar.setAttribute('aria-label', 'Apps');
  bar.addEventListener('keydown', tabKeys);
  panel.appendChild(bar);
  $('appsPane').appendChild(panel);
  return panel;
}

// Adds a tab with its pane; render(pane) fills the pane once. The first tab
// added is the one selected at first.
function registerAppsTab(id, label, render) {
  const panel = appsPanel();
  const bar = panel.querySelector('.tabs');
  const tab = document.createElement('button');
  tab.type = 'button';
  tab.className = 'tab';
  tab.id = 'tab-' + id;
  tab.setAttribute('role', 'tab');
  tab.setAttribute('aria-controls', 'pane-' + id);
  if (label instanceof Node) tab.appendChild(label); else tab.textContent = label;
  const pane = document.createElement('div');
  pane.id = 'pane-' + id;
  pane.className = 'tabpane';
  pane.setAttribute('role', 'tabpanel');
  pane.setAttribute('aria-labelledby', tab.id);
  tab.addEventListener('click', () => selectAppsTab(id));
  bar.appendChild(tab);
  panel.appendChild(pane);
  APPS_TABS.push({ id, tab, pane });
  if (render) render(pane);
  selectAppsTab(APPS_TABS[0].id);
  return pane;
}
window.registerAppsTab = registerAppsTab;

function selectAppsTab(id) {
  for (const t of APPS_TABS) {
    const on = t.id === id;
    t.tab.setAttribute('aria-selected', on ? 'true' : 'false');
    t.tab.tabIndex = on ? 0 : -1;
    t.pane.hidden = !on;
  }
}

// Arrow keys, Home and End move between the tabs.
function tabKeys(e) {
  const i = APPS_TABS.findIndex((t) => t.tab === document.activeElement);
  if (i < 0) return;
  let j = -1;
  if (e.key === 'ArrowRight') j = (i + 1) % APPS_TABS.length;
  else if (e.key === 'ArrowLeft') j = (i - 1 + APPS_TABS.length) % APPS_TABS.length;
  else if (e.key === 'Home') j = 0;
  else if (e.key === 'End') j = APPS_TABS.length - 1;
  if (j < 0) return;
  e.preventDefault();
  selectAppsTab(APPS_TABS[j].id);
  APPS_TABS[j].tab.focus();
}

// ---- Rows ------------------------------------------------------------------------

// Initials of a title: letters, digits and spaces kept, the first letter of
// each of the first two words, in capitals; "?" when nothing is left.
function initials(title) {
  const words = String(title || '').replace(/[^\p{L}\p{N} ]/gu, '').split(' ').filter(Boolean);
  const s = words.slice(0, 2).map((w) => Array.from(w)[0]).join('').toUpperCase();
  return s || '?';
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function appButton(text, style, onClick) {
  const b = el('button', 'btn' + (style ? ' ' + style : ''), text);
  b.type = 'button';
  b.addEventListener('click', () => onClick(b));
  return b;
}

// One list row: badge, title with an optional tag ('ok' green, 'update'
// amber), a one-line description, and the buttons on the right.
function appRow(title, description, tag, tagKind, buttons) {
  const li = el('li', 'app-row');
  const badge = el('span', 'badge', initials(title));
  badge.setAttribute('aria-hidden', 'true');
  const main = el('div', 'app-main');
  const head = el('div', 'app-title');
  head.appendChild(el('strong', '', title));
  if (tag) head.appendChild(el('span', 'tag ' + (tagKind || 'ok'), tag));
  main.appendChild(head);
  const desc = el('div', 'app-desc', description || '');
  if (description) desc.title = description;
  main.appendChild(desc);
  const btns = el('div', 'app-btns');
  for (const b of buttons) btns.appendChild(b);
  li.append(badge, main, btns);
  return li;
}

// ---- "Get apps" ------------------------------------------------------------------

const outdated = (a) => !!(a.installed && a.version && a.installedVersion && a.version !== a.installedVersion);

async function loadCatalog() {
  const r = await call('apps');
  if (!r.ok) { show($('getWarn'), r.error); return; }
  const list = $('catalogList');
  list.textContent = '';
  const apps = Array.isArray(r.apps) ? r.apps : [];
  if (!apps.length) {
    list.appendChild(el('li', 'app-empty', 'No apps are listed yet. You can still install an app from a .zip file.'));
    return;
  }
  for (const a of apps) {
    const title = a.name || a.id;
    const old = outdated(a);
    const buttons = [];
    const first = a.installed ? (old ? ['Update', 'primary'] : ['Reinstall', 'quiet']) : ['Install', ''];
    buttons.push(appButton(first[0], first[1], async (b) => {
      // Without a digest in the list nothing can check the download: say so first.
      if (!a.sha256 && !(await askFirst(title + " has no checksum in the app list, so its download can't be checked. Install it anyway?", 'Install anyway'))) return undefined;
      return act(b, 'install', a, 'Installing…',
        title + ' is on your tablet. Close any open apps, then tap Reload in AppLoad to see it.');
    }));
    if (a.installed) {
      buttons.push(appButton('Uninstall', 'danger', async (b) => {
        if (await askUninstall(title)) act(b, 'remove', a, 'Uninstalling…', uninstalledText(title));
      }));
    }
    const tag = old ? 'Update available' : (a.installed ? 'Installed' : '');
    const row = appRow(title, a.description, tag, old ? 'update' : 'ok', buttons);
    row.dataset.id = a.id;
    list.appendChild(row);
  }
}

// Removing an app is one word and one question, from either list.
const askUninstall = (title) => askFirst('Uninstall ' + title + '? Its saved settings are removed too.',
  'Uninstall', { danger: true });
const uninstalledText = (title) => title + ' was uninstalled. Close any open apps, then tap Reload in AppLoad.';

// Hides every result notice of the apps panel: a new action makes them stale.
function clearAppNotices() {
  for (const n of document.querySelectorAll('#appsPanel .app-gone, #appsPanel .row-note')) n.remove();
  for (const n of document.querySelectorAll('#appsPanel .notice')) n.hidden = true;
  for (const b of document.querySelectorAll('#appsPanel .app-row [aria-describedby]')) b.removeAttribute('aria-describedby');
}

// Where a row stands now: its place in the list and which of its buttons was pressed.
function rowPlace(list, id, button) {
  const rows = [...list.querySelectorAll('.app-row')];
  const row = rows.find((r) => r.dataset.id === id);
  return { index: rows.indexOf(row), button: row ? [...row.querySelectorAll('button')].indexOf(button) : 0 };
}

// Shows an action's result beside the row it was about, in the redrawn list,
// and puts the focus back on that row: on the button in the pressed one's
// place, or, when the row has gone, on the result left where it was.
function rowResult(list, id, place, ok, text) {
  const note = el('p', 'notice row-note ' + (ok ? 'ok' : 'warn'), text);
  note.id = list.id + '-note';
  note.setAttribute('role', ok ? 'status' : 'alert');
  const rows = [...list.querySelectorAll('.app-row')];
  const row = rows.find((r) => r.dataset.id === id);
  if (row) {
    row.querySelector('.app-main').appendChild(note);
    const buttons = row.querySelectorAll('button');
    const b = buttons[Math.min(Math.max(place.button, 0), buttons.length - 1)];
    if (b) {
      b.setAttribute('aria-describedby', note.id);
      if (focusLost()) b.focus();
    }
    return;
  }
  const gone = el('li', 'app-row app-gone');
  gone.tabIndex = -1;
  gone.appendChild(note);
  const at = rows[place.index] || null;
  if (at) list.insertBefore(gone, at);
  else list.appendChild(gone);
  if (focusLost()) gone.focus();
}

// One catalog action: every catalog button off while it runs, both lists
// redrawn afterwards, then its result beside the entry's row.
async function act(button, path, entry, busyText, successText) {
  clearAppNotices();
  const list = $('catalogList');
  const place = rowPlace(list, entry.id, button);
  for (const b of list.querySelectorAll('button')) b.disabled = true;
  button.textContent = busyText;
  const r = await call(path, { id: entry.id });
  await loadApps();
  rowResult(list, entry.id, place, r.ok, r.ok ? successText : r.error);
}

async function installFile() {
  const pick = $('filePick');
  const file = pick.files && pick.files[0];
  if (!file) return;
  const btn = $('fileBtn');
  clearAppNotices();
  btn.disabled = true;
  btn.textContent = 'Installing…';
  const form = new FormData();
  form.append('file', file, file.name);
  const r = await call('install-file', form, true);
  btn.disabled = false;
  btn.textContent = 'Install from a file…';
  if (!r.ok) {
    show($('getWarn'), r.error);
    loadApps();
    return;
  }
  // Announced by the app's own name, with the folder it went into.
  await Promise.all([loadInstalled(), loadCatalog()]);
  const name = (installedApps.find((a) => a.id === r.id) || {}).name;
  show($('getOk'), name && name !== r.id
    ? name + ' is on your tablet, in the folder \u201c' + r.id + '\u201d. Close any open apps, then tap Reload in AppLoad to see it.'
    : 'Installed as \u201c' + r.id + '\u201d. Close any open apps, then tap Reload in AppLoad to see it.');
}

function renderGetApps(pane) {
  const head = el('div', 'apps-head');
  head.appendChild(el('p', '', 'After installing, close any open apps and tap Reload in AppLoad on the tablet.'));
  const btn = appButton('Install from a file…', '', () => { $('filePick').value = ''; $('filePick').click(); });
  btn.id = 'fileBtn';
  const pick = document.createElement('input');
  pick.type = 'file';
  pick.id = 'filePick';
  pick.accept = '.zip';
  pick.hidden = true;
  pick.setAttribute('aria-label', 'App .zip file');
  pick.addEventListener('change', installFile);
  head.append(btn, pick);
  const warn = el('p', 'notice warn');
  warn.id = 'getWarn';
  warn.setAttribute('role', 'alert');
  warn.hidden = true;
  const ok = el('p', 'notice ok');
  ok.id = 'getOk';
  ok.setAttribute('role', 'status');
  ok.hidden = true;
  const list = el('ul', 'app-list');
  list.id = 'catalogList';
  list.setAttribute('aria-label', 'Apps you can install');
  pane.append(head, warn, ok, list);
}

// ---- "On your tablet" --------------------------------------------------------------

let installedApps = []; // the tablet's apps as last listed

// An app installed from a file has no version of its own ("local").
function versionText(v) {
  return v === 'local' ? 'installed from a file' : 'version ' + v;
}

async function loadInstalled() {
  const r = await call('installed');
  if (!r.ok) { show($('tabletWarn'), r.error); return; }
  const list = $('installedList');
  list.textContent = '';
  const apps = Array.isArray(r.apps) ? r.apps : [];
  installedApps = apps;
  $('installedCount').textContent = apps.length ? String(apps.length) : '';
  if (!apps.length) {
    list.appendChild(el('li', 'app-empty', 'No apps in AppLoad yet. Install some from Get apps.'));
    return;
  }
  for (const a of apps) {
    const title = a.name || a.id;
    let desc;
    if (a.name && a.name !== a.id) desc = 'Folder ' + a.id + (a.version ? ', ' + versionText(a.version) : '');
    else if (a.version) desc = versionText(a.version).replace(/^./, (c) => c.toUpperCase());
    else desc = '';
    const btn = appButton('Uninstall', 'danger', (b) => uninstall(b, a, title));
    const row = appRow(title, desc, '', '', [btn]);
    row.dataset.id = a.id;
    list.appendChild(row);
  }
}

async function uninstall(button, app, title) {
  if (!(await askUninstall(title))) return;
  clearAppNotices();
  const list = $('installedList');
  const place = rowPlace(list, app.id, button);
  for (const b of list.querySelectorAll('button')) b.disabled = true;
  button.textContent = 'Uninstalling…';
  const r = await call('remove', { id: app.id });
  await loadInstalled();
  loadCatalog();
  rowResult(list, app.id, place, r.ok, r.ok ? uninstalledText(title) : r.error);
}

function renderOnTablet(pane) {
  const head = el('div', 'apps-head');
  head.appendChild(el('p', '', 'Every app in AppLoad, including ones added another way.'));
  const warn = el('p', 'notice warn');
  warn.id = 'tabletWarn';
  warn.setAttribute('role', 'alert');
  warn.hidden = true;
  const ok = el('p', 'notice ok');
  ok.id = 'tabletOk';
  ok.setAttribute('role', 'status');
  ok.hidden = true;
  const list = el('ul', 'app-list');
  list.id = 'installedList';
  list.setAttribute('aria-label', 'Apps on your tablet');
  pane.append(head, warn, ok, list);
}

// Both lists: the tablet's list starts without being waited for.
async function loadApps() {
  loadInstalled();
  await loadCatalog();
}
window.loadApps = loadApps;

(function initApps() {
  registerAppsTab('get', 'Get apps', renderGetApps);
  const label = document.createDocumentFragment();
  label.append('On your tablet ');
  const count = el('span', 'count');
  count.id = 'installedCount';
  label.appendChild(count);
  registerAppsTab('tablet', label, renderOnTablet);
  document.addEventListener('workspace-open', loadApps);
  // A finished job changes the tablet: what the panel said before is stale.
  document.addEventListener('apps-changed', () => { clearAppNotices(); loadApps(); });
})();
