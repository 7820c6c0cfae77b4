// The workspace's activity strip: long jobs (repair, start, stock, updates,
// the crash finder) run here one at a time with their live steps and log;
// a failed job is explained with the fitting next action; and after each
// connect the page repairs and updates AppLoad by itself.

// AppLoad's own packages and the tablet software's, never offered for
// removal: the program's list, which it writes in when it serves the page.
const CORE_PACKAGES = __CORE_PACKAGES__;
const isCore = (name) => CORE_PACKAGES.includes(name);

// Opens the strip for something new: kind is run, ok, warn or attn.
function activity(kind, title, subtitle) {
  const strip = $('activity');
  strip.className = 'card strip ' + kind;
  $('actTitle').textContent = title;
  $('actSub').textContent = subtitle || '';
  show($('actErr'), '');
  show($('actOk'), '');
  $('actBtns').replaceChildren();
  $('actClose').hidden = kind === 'run';
  strip.hidden = false;
  if (focusLost()) $('actTitle').focus();
}

// Adds a button to the strip's row.
function actButton(text, primary, action) {
  const b = el('button', { type: 'button', class: 'btn' + (primary ? ' primary' : ''), onclick: action }, text);
  $('actBtns').append(b);
  return b;
}

function stripKind(kind) { $('activity').className = 'card strip ' + kind; }

function hideStrip() {
  if (busy) return;
  $('activity').hidden = true;
  $('toggleBtn').focus();
}

function disableStripButtons() {
  for (const b of $('actBtns').children) b.disabled = true;
}

// Runs one long job in the activity strip and explains how it ended.
async function job(path, title, subtitle, successText) {
  if (busy) return undefined;
  screen('tablet', 'lock', true);
  activity('run', title, subtitle);
  const r = await runStream(path, $('actSteps'), $('actErr'), $('actLog'));
  await sleep(1500);
  await screen('tablet', 'refresh');
  screen('tablet', 'lock', false);
  $('actClose').hidden = false;
  const ok = $('actOk');
  if (r.done) {
    stripKind('ok');
    let text = successText || 'Done.';
    ok.className = 'notice ok';
    if (r.culprits && r.culprits.length) {
      const c = r.culprits;
      text = 'Removed ' + joinNames(c) + ' because ' + plural(c, 'they crash', 'it crashes') +
        " the tablet's screen on this software. Everything else is back on. You can reinstall " +
        plural(c, 'them', 'it') + ' once an update supports this software.';
    } else if (r.culprits) {
      text = 'All your add-ons work, and AppLoad is running.';
    } else if (r.keep !== undefined) {
      stripKind('attn');
      ok.className = 'notice attn';
      text = 'AppLoad is running. It has no update for software ' + r.keep +
        ' yet, so the version already on your tablet is kept. The installer checks again for an update later.';
    }
    show(ok, text);
    document.dispatchEvent(new CustomEvent('apps-changed'));
    return r;
  }
  stripKind('warn');
  if (r.blocked.length) offerRemoval(r.blocked);
  else if (r.crash && r.qmd) offerQmdFix(r.qmd.file, r.qmd.pkg);
  else if (r.crash) actButton('Find the crashing add-on', true, diagnose);
  else actButton('Try again', true, () => job(path, title, subtitle, successText));
  return r;
}

function startAppLoad() {
  return job('start', 'Starting AppLoad', 'The screen restarts, then the installer checks it stays up for half a minute.', 'AppLoad is on.');
}

function stopAppLoad() {
  return job('stock', 'Turning off AppLoad', "The tablet's screen restarts for a few seconds.", 'AppLoad is off. Your apps are kept.');
}

function repair(automatic) {
  const problems = (status && status.problems) || [];
  const subtitle = automatic && problems.length
    ? problems.join(' ') + ' Keep the tablet plugged in and on Wi-Fi.'
    : 'Keep the tablet plugged in and on Wi-Fi. Your apps are kept.';
  return job('repair', automatic ? 'Fixing AppLoad' : 'Repairing AppLoad', subtitle, 'AppLoad is repaired and running.');
}

async function diagnose() {
  if (busy) return undefined;
  if (!(await askFirst("Test each add-on on its own? AppLoad restarts the tablet's screen once per add-on, which takes about a minute each. Any add-on that crashes the screen is removed.", 'Test add-ons'))) return undefined;
  if (busy) return undefined;
  // The success text is what shows when there were no add-ons to judge.
  return job('diagnose', 'Finding the crashing add-on', 'AppLoad is restarted once per add-on. Leave the tablet plugged in until this finishes.',
    'There are no add-ons to test, and AppLoad runs on its own.');
}

// A patch file stopped the screen from starting: offer to set it aside or remove its add-on.
function offerQmdFix(file, pkg) {
  const err = $('actErr');
  const addon = pkg && !isCore(pkg);
  if (addon) {
    show(err, 'The add-on ' + pkg + " doesn't work on this tablet software: its file " + file +
      " stopped the tablet's screen from starting. Turn the file off to get AppLoad back (it's set aside, not deleted), " +
      "or remove the add-on and reinstall it once it's updated.");
  } else {
    show(err, 'The patch file ' + file + " stopped the tablet's screen from starting on this tablet software. " +
      "Turn it off to get AppLoad back. It's set aside, not deleted.");
  }
  actButton('Turn off ' + file, true, () => fixThenStart('qmd-off', { name: file }));
  if (addon) actButton('Remove ' + pkg, false, () => fixThenStart('remove-pkgs', { names: [pkg] }));
  actButton('Find the crashing add-on', false, diagnose);
}

async function fixThenStart(path, body) {
  disableStripButtons();
  const r = await call(path, body);
  if (!r.ok) { show($('actErr'), r.error); return; }
  startAppLoad();
}

// Packages without a version for this software: offer to remove them and go on.
function offerRemoval(blocked) {
  const list = blocked.filter((n) => !isCore(n));
  const err = $('actErr');
  if (!list.length) {
    show(err, "AppLoad doesn't support this tablet software yet. Switch back to the previous version until it does, or try again in a few days.");
    actButton('Software versions', true, () => screen('versions', 'open'));
    return;
  }
  show(err, "These add-ons don't have a version for this tablet software yet: " + joinNames(list) +
    ". Remove them to finish, and reinstall them once they're updated. Add-ons that need them are removed too. " +
    "AppLoad and your apps from Inkwren aren't affected.");
  actButton('Remove ' + plural(list, 'them', 'it') + ' and continue', true, async () => {
    disableStripButtons();
    const r = await call('remove-pkgs', { names: list });
    if (!r.ok) { show(err, r.error); return; }
    const extras = (Array.isArray(r.removed) ? r.removed : []).filter((n) => !list.includes(n));
    await repair(true);
    if (extras.length) {
      const ok = $('actOk');
      const add = 'Also removed ' + joinNames(extras) + ', which needed ' + joinNames(list) + '. Reinstall ' +
        plural(extras, 'them', 'it') + ' once ' + joinNames(list) + ' supports this tablet software.';
      show(ok, ok.hidden || !ok.textContent ? add : ok.textContent + ' ' + add);
    }
  });
  actButton('Not now', false, hideStrip);
}

// Opens the strip with the offer to find the add-on that crashes the screen.
function crashOffer(kind, title, subtitle) {
  activity(kind, title, subtitle);
  actButton('Find the crashing add-on', true, diagnose);
  actButton('Not now', false, hideStrip);
}

// "1.2.3-r4" is shown as "1.2.3".
const updateList = (ups) => ups.map((u) => u.name + ' ' + String(u.to || '').replace(/-r\d+$/, '')).join(', ');

// After each connect that lands on the workspace: repair, core updates, then an offer of add-on updates.
async function autoCare() {
  if (!status) return;
  if (status.crashed) {
    crashOffer('attn', "The tablet's screen crashed last time AppLoad started",
      'An add-on that doesn\'t work on this tablet software is the usual cause. The installer can test each one and remove the culprit.');
    return;
  }
  if (status.needsRepair) {
    await repair(true);
    if (!status || status.needsRepair) return;
  }
  const u = await call('updates');
  if (!u.ok || !Array.isArray(u.updates) || !u.updates.length) return;
  const core = u.updates.filter((x) => x.core), other = u.updates.filter((x) => !x.core);
  if (core.length) {
    const r = await job('update-core', 'Updating AppLoad', updateList(core), 'AppLoad is up to date.');
    if (!r || !r.done) return;
  }
  if (other.length) {
    activity('attn', other.length === 1 ? 'An add-on update is available' : other.length + ' add-on updates are available',
      updateList(other));
    actButton('Update add-ons', true, () => job('update-all', 'Updating add-ons',
      'AppLoad restarts afterwards to check everything still runs.', 'Your add-ons are up to date.'));
    actButton('Not now', false, hideStrip);
  }
}

registerScreen('activity', {
  start() { $('actClose').addEventListener('click', hideStrip); },
  open: activity,
  button: actButton,
  kind: stripKind,
  crashOffer,
  autoCare,
  repair,
  diagnose,
  startAppLoad,
  stopAppLoad,
});
