// The top bar: the program's version and a newer one when there is one, the
// Quit button, and the calls that keep the program alive while the page is open.

let quitting = false; // the user pressed Quit: no leave beacon

async function quit() {
  if (busy && !(await askFirst('Something is still running on the tablet. Quit anyway?', 'Quit', { danger: true }))) return;
  quitting = true;
  await call('quit');
  document.body.replaceChildren(el('main', { id: 'main' },
    el('div', { class: 'card gone', role: 'status' },
      el('h1', { tabindex: '-1' }, 'The installer has quit'), el('p', {}, 'You can close this tab.'))));
  document.querySelector('h1').focus();
}

async function loadAbout() {
  const a = await call('about');
  if (!a.ok) return;
  $('version').textContent = a.version && a.version !== 'dev' ? 'Version ' + a.version : '';
  if (a.latest && a.url) {
    const link = $('newVersion');
    link.textContent = 'Get version ' + a.latest;
    link.href = a.url;
    link.hidden = false;
  }
}

// Keeps the program alive while the page is open, and says goodbye when it goes.
// Each page load has an id of its own, so that the program ends only when
// the last open page has left.
const PAGE_ID = Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, '0')).join('');

function keepAlive() {
  const ping = () => { if (!quitting) call('ping', { page: PAGE_ID }); };
  ping();
  setTimeout(ping, 1500);
  setTimeout(ping, 3500);
  setInterval(ping, 20000);
  addEventListener('pagehide', () => {
    if (!quitting) navigator.sendBeacon('/api/bye?t=' + encodeURIComponent(TOKEN) + '&p=' + PAGE_ID);
  });
}

registerScreen('topbar', {
  start() {
    $('quitBtn').addEventListener('click', quit);
    loadAbout();
    keepAlive();
  },
  isQuitting: () => quitting,
});
