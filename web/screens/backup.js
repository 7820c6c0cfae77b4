// ---- Apps panel: the "Backup" tab ------------------------------------------------
// Downloads every app as one file, and restores apps from such a file.

const RESTORE_CUT = 'The restore was interrupted. Check the tablet is plugged in and awake, then reconnect and try again.';

// Fills the Backup pane: two boxes side by side and the pane's two notices.
function renderBackup(pane) {
  pane.classList.add('backup-pane');
  pane.innerHTML = `
    <p class="notice ok" id="backupOk" role="status" hidden></p>
    <p class="notice warn" id="backupWarn" role="alert" hidden></p>
    <div class="backup-boxes">
      <section class="backup-box" aria-labelledby="backupTitle">
        <h2 id="backupTitle">Back up all apps</h2>
        <p>Saves every app and its settings to one file in your Downloads folder.</p>
        <button type="button" class="btn primary" id="backupBtn">Back up all apps</button>
      </section>
      <section class="backup-box" aria-labelledby="restoreTitle">
        <h2 id="restoreTitle">Restore from a backup</h2>
        <p>Puts apps back after a factory reset or onto another tablet. Apps with the same name are replaced.</p>
        <button type="button" class="btn" id="restoreBtn">Choose backup file…</button>
        <input type="file" id="restoreFile" accept=".gz,.tgz,application/gzip" hidden>
      </section>
    </div>`;
  $('backupBtn').addEventListener('click', backupApps);
  $('restoreBtn').addEventListener('click', () => {
    $('restoreFile').value = '';
    $('restoreFile').click();
  });
  $('restoreFile').addEventListener('change', () => {
    const file = $('restoreFile').files[0];
    if (file) restoreApps(file);
  });
}

// The browser saves the download under the name the program gives it.
function backupApps() {
  show($('backupWarn'), '');
  const a = document.createElement('a');
  a.href = '/api/backup?t=' + TOKEN;
  a.download = '';
  document.body.append(a);
  a.click();
  a.remove();
  show($('backupOk'), 'Your backup is downloading to your Downloads folder as Inkwren-Apps-Backup with today\'s date.');
}

async function restoreApps(file) {
  if (!window.confirm('Restore the apps in ' + file.name + '? Apps with the same name are replaced.')) return;
  const btn = $('restoreBtn');
  show($('backupWarn'), '');
  show($('backupOk'), '');
  btn.disabled = true;
  btn.textContent = 'Restoring…';
  show($('backupOk'), 'Restoring ' + Math.round(file.size / 1048576) + ' MB. Large backups take a few minutes; keep this page open and the tablet plugged in.');
  const form = new FormData();
  form.append('file', file);
  const r = await call('restore', form, true);
  if (!r.ok && String(r.error || '').includes('stopped responding')) r.error = RESTORE_CUT;
  btn.disabled = false;
  btn.textContent = 'Choose backup file…';
  if (!r.ok) {
    show($('backupOk'), '');
    show($('backupWarn'), r.error);
    return;
  }
  const n = (r.apps || []).length;
  show($('backupOk'), 'Restored ' + n + ' app' + (n > 1 ? 's' : '') + '. Close any open apps, then tap Reload in AppLoad to see them.');
  if (typeof window.loadApps === 'function') window.loadApps();
  else document.dispatchEvent(new CustomEvent('apps-changed'));
}

// A tab of the apps panel once it offers tabs; until then a pane of its own.
if (typeof window.registerAppsTab === 'function') {
  window.registerAppsTab('backup', 'Backup', renderBackup);
} else {
  const pane = document.createElement('section');
  pane.id = 'backupPane';
  pane.className = 'card';
  pane.setAttribute('aria-label', 'Backup');
  $('appsPane').append(pane);
  renderBackup(pane);
}
