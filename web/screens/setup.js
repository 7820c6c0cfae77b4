// The set-up screen: runs AppLoad's set-up (or installs it anyway when Vellum
// has not yet approved this software), then opens the workspace.

async function setup(force) {
  const btn = $('setupBtn'), forceBtn = $('forceBtn'), offer = $('setupOffer');
  btn.disabled = true;
  btn.textContent = 'Setting up…';
  forceBtn.hidden = true;
  show(offer, '');
  $('setupTitle').focus();
  const r = await runStream(force ? 'setup-force' : 'setup', $('setupSteps'), $('setupErr'), $('setupLog'));
  btn.disabled = false;
  btn.textContent = r.done ? 'Set up AppLoad' : 'Try again';
  if (r.force !== undefined) {
    const v = r.force;
    show(offer, "Vellum hasn't marked AppLoad as working on software " + v + ' yet. You can install Vellum\'s AppLoad anyway. ' +
      "It may not run on this software: if the tablet's screen doesn't start cleanly, the installer switches it back to normal, " +
      "and your notes aren't touched. Once Vellum supports " + v + ', press Repair to hand AppLoad back to Vellum.');
    forceBtn.hidden = false;
  } else if (r.blocked.length) {
    show(offer, "These add-ons don't support this tablet software yet: " + joinNames(r.blocked) +
      ". Setup can continue without them once they're removed.");
  }
  if (r.done || r.crash) {
    const st = await screen('tablet', 'refresh');
    if (st) { screen('connect', 'afterStatus', st, { crashed: r.crash, setUp: r.done }); return; }
  }
  (forceBtn.hidden ? btn : forceBtn).focus();
}

// The moment set-up has finished: said in the strip, above the apps to install.
function setupComplete() {
  screen('activity', 'open', 'ok', 'Set-up complete', 'AppLoad is on your tablet. Install apps below, then tap Reload in AppLoad on the tablet.');
  show($('actOk'), status && status.running ? 'AppLoad is set up and running.' : 'AppLoad is set up.');
  $('actSteps').replaceChildren();
}

registerScreen('setup', {
  start() {
    $('setupBtn').addEventListener('click', () => setup(false));
    $('forceBtn').addEventListener('click', () => setup(true));
  },
  complete: setupComplete,
});
