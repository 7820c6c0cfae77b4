// ---- Apps panel: the "Backup" tab ------------------------------------------------
// Downloads every app as one file, and restores apps from such a file.

const RESTORE_CUT = 'The restore was interrupted. Check the tablet is plugged in and awake, then reconnect and try again.';

// Fills the Backup pane: two boxes side by side and the pane's two notices.
function renderBackup(pane) {
  pane.classList.add('backup-pane');
  const pick = el('input', { type: 'file', id: 'restoreFile', accept: '.gz,.tgz,application/gzip', hidden: true });
  pick.addEventListener('change', () => {
    const file = pick.files[0];
    if (file) restoreApps(file);
  });
  pane.append(
    el('p', { class: 'notice info', id: 'backupProgress', role: 'status', hidden: true }),
    el('p', { class: 'notice ok', id: 'backupOk', role: 'status', hidden: true }),
    el('p', { class: 'notice warn', id: 'backupWarn', role: 'alert', hidden: true }),
    el('div', { class: 'backup-boxes' },
      el('section', { class: 'backup-box', 'aria-labelledby': 'backupTitle' },
        el('h2', { id: 'backupTitle' }, 'Back up all apps'),
        el('p', {}, 'Saves every app and its settings to one file in your Downloads folder.'),
        el('button', { type: 'button', class: 'btn primary', id: 'backupBtn', onclick: backupApps }, 'Back up all apps')),
      el('section', { class: 'backup-box', 'aria-labelledby': 'restoreTitle' },
        el('h2', { id: 'restoreTitle' }, 'Restore from a backup'),
        el('p', {}, 'Puts apps back after a factory reset or onto another tablet. Apps with the same name are replaced.'),
        el('button', { type: 'button', class: 'btn', id: 'restoreBtn', onclick: () => { pick.value = ''; pick.click(); } },
          'Choose backup file…'),
        pick)));
}

// The browser saves the download under the name the program gives it.
function backupApps() {
  screen('apps', 'clearNotices');
  const a = el('a', { href: '/api/backup?t=' + TOKEN, download: '' });
  document.body.append(a);
  a.click();
  a.remove();
  show($('backupOk'), 'Your backup is downloading to your Downloads folder as Inkwren-Apps-Backup with today\'s date.');
}

// A file's size as people read it: whole MB, or KB below one MB.
function sizeText(bytes) {
  if (bytes >= 1048576) return Math.round(bytes / 1048576) + ' MB';
  return Math.max(1, Math.ceil(bytes / 1024)) + ' KB';
}

// Sends a form to /api/<path> and reports how much of it has gone
// (sent(bytes sent, bytes in all)); resolves with the answer read as JSON, or
// the page's own message when the answer is lost, as call() does.
function sendWithProgress(path, form, sent) {
  return new Promise((resolve) => {
    const x = new XMLHttpRequest();
    const lost = () => resolve(lostAnswer());
    x.open('POST', '/api/' + path);
    x.setRequestHeader('X-Inkwren', TOKEN);
    x.upload.addEventListener('progress', (e) => { if (e.lengthComputable) sent(e.loaded, e.total); });
    x.addEventListener('load', () => resolve(answerObject(x.responseText)));
    x.addEventListener('error', lost);
    x.addEventListener('abort', lost);
    x.send(form);
  });
}

async function restoreApps(file) {
  if (!(await askFirst('Restore the apps in ' + file.name + '? Apps with the same name are replaced.', 'Restore'))) return;
  const btn = $('restoreBtn'), progress = $('backupProgress');
  screen('apps', 'clearNotices');
  show($('backupWarn'), '');
  show($('backupOk'), '');
  btn.disabled = true;
  btn.textContent = 'Restoring…';
  const size = 'Restoring ' + sizeText(file.size);
  const keep = ' Large backups take a few minutes; keep this page open and the tablet plugged in.';
  show(progress, size + '.' + keep);
  let shown = -1;
  const form = new FormData();
  form.append('file', file);
  const r = await sendWithProgress('restore', form, (done, total) => {
    const pct = Math.floor((100 * done) / total);
    if (pct === shown) return;
    shown = pct;
    show(progress, pct < 100 ? size + ': ' + pct + ' % sent to the tablet.' + keep
      : size + ': all sent; the tablet is putting the apps back.' + keep);
  });
  if (!r.ok && r.lost) r.error = RESTORE_CUT;
  show(progress, '');
  btn.disabled = false;
  btn.textContent = 'Choose backup file…';
  if (!r.ok) {
    show($('backupWarn'), r.error);
    return;
  }
  const n = (r.apps || []).length;
  show($('backupOk'), 'Restored ' + n + ' app' + (n === 1 ? '' : 's') + '. Close any open apps, then tap Reload in AppLoad to see them.');
  screen('apps', 'reload');
}

registerScreen('backup', {
  // A tab of the apps panel.
  start() { screen('apps', 'addTab', 'backup', 'Backup', renderBackup); },
});
