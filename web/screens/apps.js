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
    buttons.push(appButton(first[0], first[1], (b) => {
      // Without a digest in the list nothing can check the download: say so first.
      if (!a.sha256 && !window.confirm(title + " has no checksum in the app list, so its download can't be checked. Install it anyway?")) return undefined;
      return act(b, 'install', a, 'Installing…',
        title + ' is on your tablet. Close any open apps, then tap Reload in AppLoad to see it.');
    }));
    if (a.installed) {
      buttons.push(appButton('Remove', 'quiet', (b) => act(b, 'remove', a, 'Removing…',
        title + ' was removed. Close any open apps, then tap Reload in AppLoad.')));
    }
    const tag = old ? 'Update available' : (a.installed ? 'Installed' : '');
    list.appendChild(appRow(title, a.description, tag, old ? 'update' : 'ok', buttons));
  }
}

// One catalog action: every catalog button off while it runs, both lists
// redrawn afterwards, then its result.
async function act(button, path, entry, busyText, successText) {
  show($('getWarn'), '');
  show($('getOk'), '');
  for (const b of $('catalogList').querySelectorAll('button')) b.disabled = true;
  button.textContent = busyText;
  const r = await call(path, { id: entry.id });
  await loadApps();
  if (r.ok) show($('getOk'), successText);
  else show($('getWarn'), r.error);
}

async function installFile() {
  const pick = $('filePick');
  const file = pick.files && pick.files[0];
  if (!file) return;
  const btn = $('fileBtn');
  show($('getWarn'), '');
  show($('getOk'), '');
  btn.disabled = true;
  btn.textContent = 'Installing…';
  const form = new FormData();
  form.append('file', file, file.name);
  const r = await call('install-file', form, true);
  btn.disabled = false;
  btn.textContent = 'Install from a file…';
  if (r.ok) show($('getOk'), 'Installed as \u201c' + r.id + '\u201d. Close any open apps, then tap Reload in AppLoad to see it.');
  else show($('getWarn'), r.error);
  loadApps();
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

async function loadInstalled() {
  const r = await call('installed');
  if (!r.ok) { show($('tabletWarn'), r.error); return; }
  const list = $('installedList');
  list.textContent = '';
  const apps = Array.isArray(r.apps) ? r.apps : [];
  $('installedCount').textContent = apps.length ? String(apps.length) : '';
  if (!apps.length) {
    list.appendChild(el('li', 'app-empty', 'No apps in AppLoad yet. Install some from Get apps.'));
    return;
  }
  for (const a of apps) {
    const title = a.name || a.id;
    let desc;
    if (a.name && a.name !== a.id) desc = 'Folder ' + a.id + (a.version ? ', version ' + a.version : '');
    else desc = a.version ? 'Version ' + a.version : '';
    const btn = appButton('Uninstall', 'danger', (b) => uninstall(b, a, title));
    list.appendChild(appRow(title, desc, '', '', [btn]));
  }
}

async function uninstall(button, app, title) {
  if (!window.confirm('Uninstall ' + title + '? Its saved settings are removed too.')) return;
  show($('tabletWarn'), '');
  show($('tabletOk'), '');
  for (const b of $('installedList').querySelectorAll('button')) b.disabled = true;
  button.textContent = 'Uninstalling…';
  const r = await call('remove', { id: app.id });
  await loadInstalled();
  loadCatalog();
  if (r.ok) show($('tabletOk'), title + ' was uninstalled. Close any open apps, then tap Reload in AppLoad.');
  else show($('tabletWarn'), r.error);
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
  document.addEventListener('apps-changed', loadApps);
})();
