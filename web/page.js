"use strict";
const token = "__TOKEN__";
let quitting = false;

// Every call to the installer: a POST with the token in X-Inkwren.
function api(name, body) {
  return fetch("/api/" + name, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Inkwren": token },
    body: JSON.stringify(body || {}),
  }).then((r) => r.json());
}

// Keep-alive: at load, 1.5 s and 3.5 s later, then every 20 s.
function ping() { api("ping").catch(() => {}); }
ping();
setTimeout(ping, 1500);
setTimeout(ping, 3500);
setInterval(ping, 20000);

// Leaving the page tells the installer, which ends a few seconds later
// unless a page comes back.
window.addEventListener("pagehide", () => {
  if (!quitting) navigator.sendBeacon("/api/bye?t=" + encodeURIComponent(token));
});

document.getElementById("quit").addEventListener("click", () => {
  quitting = true;
  api("quit").catch(() => {}).finally(() => {
    document.body.innerHTML =
      '<main><section class="card"><h1>The installer has quit</h1><p>You can close this tab.</p></section></main>';
  });
});
