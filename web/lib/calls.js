'use strict';
// Calls to the program: every one a POST to /api/<name> that carries the
// page's token, read as one JSON object.

const TOKEN = '__TOKEN__';
const LOST = 'The installer stopped responding. Close this page and open the installer again.';
const NOT_ANSWERING = "The tablet isn't answering: check the cable and that it is awake";

// The page's shared state.
let status = null; // the last tablet status record received
let busy = false;  // a tablet job runs (set by the tablet panel's lock)

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One POST to /api/<path> carrying the token; raw bodies (forms) go as they
// are. A signal lets the caller give up on the call.
function api(path, body, raw, signal) {
  const headers = { 'X-Inkwren': TOKEN };
  let data = body;
  if (!raw) {
    headers['Content-Type'] = 'application/json';
    data = JSON.stringify(body || {});
  }
  return fetch('/api/' + path, { method: 'POST', headers, body: data, cache: 'no-store', signal });
}

// What a call whose answer never came resolves to: the page's own message,
// marked so that callers can tell it from the program's answers.
const lostAnswer = () => ({ ok: false, error: LOST, lost: true });

// An answer's text read as one JSON object, or the lost answer.
function answerObject(text) {
  try {
    const j = JSON.parse(text);
    if (j && typeof j === 'object' && !Array.isArray(j)) return j;
  } catch (e) { /* answered below */ }
  return lostAnswer();
}

// api() read as a JSON object; anything unreadable counts as the program being gone.
async function call(path, body, raw, signal) {
  try {
    const res = await api(path, body, raw, signal);
    return answerObject(await res.text());
  } catch (e) {
    return lostAnswer();
  }
}

// Package names as a stream line lists them ("a,b"), and as the page says them.
const names = (s) => (s || '').split(',').map((x) => x.trim()).filter(Boolean);
const joinNames = (a) => a.join(', ');
const plural = (list, many, one) => (list.length > 1 ? many : one);
