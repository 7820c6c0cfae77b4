// The apps panel in the workspace's right column: the tabs "Get apps" (the
// catalog, with install, update and remove, and install from a file), "On
// your tablet" (every app folder, with uninstall), and tabs that other
// screens add through its "addTab" entry point (the backup tab).

const APPS_TABS = [];  // {id, tab, pane}

// The panel and its tab bar, made once inside #appsPane.
function appsPanel() {
  let panel = document.getElementById('appsPanel');
  if (panel) return panel;
  panel = el('section', { id: 'appsPanel', class: 'card apps', 'aria-label': 'Apps' },
    el('div', { class: 'tabs', role: 'tablist', 'aria-label': 'Apps', onkeydown: tabKeys }));
  $('appsPane').appendChild(panel);
  return panel;
}

// Adds a tab with its pane; render(pane) fills the pane once. The first tab
// added is the one selected at first.
function registerAppsTab(id, label, render) {
  const panel = appsPanel();
  const bar = panel.querySelector('.tabs');
  const tab = el('button', { type: 'button', class: 'tab', id: 'tab-' + id, role: 'tab', 'aria-controls': 'pane-' + id,
    onclick: () => selectAppsTab(id) }, label);
  const pane = el('div', { id: 'pane-' + id, class: 'tabpane', role: 'tabpanel', 'aria-labelledby': tab.id });
  bar.appendChild(tab);
  panel.appendChild(pane);
  APPS_TABS.push({ id, tab, pane });
  if (render) render(pane);
  selectAppsTab(APPS_TABS[0].id);
  return pane;
}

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

function appButton(text, style, onClick) {
  const b = el('button', { type: 'button', class: 'btn' + (style ? ' ' + style : ''), onclick: () => onClick(b) }, text);
  return b;
}

// One list row: badge, title with an optional tag ('ok' green, 'update'
// amber), a one-line description, and the buttons on the right.
function appRow(title, description, tag, tagKind, buttons) {
  return el('li', { class: 'app-row' },
    el('span', { class: 'badge', 'aria-hidden': 'true' }, initials(title)),
    el('div', { class: 'app-main' },
      el('div', { class: 'app-title' }, el('strong', {}, title), tag ? el('span', { class: 'tag ' + (tagKind || 'ok') }, tag) : null),
      el('div', { class: 'app-desc', title: description || null }, description || '')),
    el('div', { class: 'app-btns' }, buttons));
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
    list.appendChild(el('li', { class: 'app-empty' }, 'No apps are listed yet. You can still install an app from a .zip file.'));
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
  const note = el('p', { class: 'notice row-note ' + (ok ? 'ok' : 'warn'), id: list.id + '-note', role: ok ? 'status' : 'alert' }, text);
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
  const gone = el('li', { class: 'app-row app-gone', tabindex: '-1' }, note);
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

// A pane of the panel: its head, its warning and success notices (ids
// <prefix>Warn and <prefix>Ok) and its list.
function listPane(pane, head, prefix, listId, listLabel) {
  pane.append(head,
    el('p', { class: 'notice warn', id: prefix + 'Warn', role: 'alert', hidden: true }),
    el('p', { class: 'notice ok', id: prefix + 'Ok', role: 'status', hidden: true }),
    el('ul', { class: 'app-list', id: listId, 'aria-label': listLabel }));
}

function renderGetApps(pane) {
  const btn = appButton('Install from a file…', '', () => { $('filePick').value = ''; $('filePick').click(); });
  btn.id = 'fileBtn';
  const head = el('div', { class: 'apps-head' },
    el('p', {}, 'After installing, close any open apps and tap Reload in AppLoad on the tablet.'), btn,
    el('input', { type: 'file', id: 'filePick', accept: '.zip', hidden: true, 'aria-label': 'App .zip file', onchange: installFile }));
  listPane(pane, head, 'get', 'catalogList', 'Apps you can install');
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
    list.appendChild(el('li', { class: 'app-empty' }, 'No apps in AppLoad yet. Install some from Get apps.'));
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
  const head = el('div', { class: 'apps-head' }, el('p', {}, 'Every app in AppLoad, including ones added another way.'));
  listPane(pane, head, 'tablet', 'installedList', 'Apps on your tablet');
}

// Both lists: the tablet's list starts without being waited for.
async function loadApps() {
  loadInstalled();
  await loadCatalog();
}
registerScreen('apps', {
  start() {
    registerAppsTab('get', 'Get apps', renderGetApps);
    registerAppsTab('tablet', ['On your tablet ', el('span', { class: 'count', id: 'installedCount' })], renderOnTablet);
    document.addEventListener('workspace-open', loadApps);
    // A finished job changes the tablet: what the panel said before is stale.
    document.addEventListener('apps-changed', () => { clearAppNotices(); loadApps(); });
  },
  addTab: registerAppsTab,
  clearNotices: clearAppNotices,
  reload: loadApps,
});
