// Shared helpers of the browser tests: headless Chromium, the real program,
// the simulated tablet, and waiting without tight timing.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readdirSync, readFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';
import { promisify } from 'node:util';
import { test as nodeTest } from 'node:test';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PROGRAM = process.env.IW_PROGRAM || join(ROOT, 'build', 'inkwren-installer');
export const ARTIFACTS = join(ROOT, 'test-artifacts');
const require = createRequire(join(ROOT, 'package.json'));
const { chromium } = require('playwright-core');
const run = promisify(execFile);

export const LOST = 'The installer stopped responding. Close this page and open the installer again.';
export const LOST_CONTACT = 'Lost contact with the tablet. If it restarted, reconnect and the installer will pick up from here.';
export const CUT_OFF = 'This stopped before it finished. Check the tablet is still plugged in, then try again.';

// What the programs and simulated tablets of the running test printed, kept
// for a failure: a test that fails adds the tails of the program's log and of
// the tablet's logs and journal to $IW_FAILURE_NOTES, which the test script
// prints last, where a shortened log still shows it.
const traces = [];

function lastLines(text, n) {
  return String(text).trimEnd().split('\n').slice(-n).map((l) => '    ' + l).join('\n');
}

// The tablet's logs first and the program's log last, then the failure, so
// that the end of the notes says most when only the end is shown.
function noteFailure(name, err) {
  const file = process.env.IW_FAILURE_NOTES;
  if (!file) return;
  let out = '';
  for (const t of [...traces].sort((a, b) => a.lines - b.lines)) {
    if (!String(t.text()).trim()) continue;
    out += `  ${t.what}:\n${lastLines(t.text(), t.lines)}\n`;
  }
  out += `browser: "${name}" failed: ${String(err?.message || err).split('\n')[0]}\n`;
  try { appendFileSync(file, out); } catch { /* notes are a help, never a failure */ }
}

// node:test's test, with the failure notes above.
export function test(name, opts, fn) {
  if (typeof opts === 'function') [opts, fn] = [{}, opts];
  return nodeTest(name, opts, async (t) => {
    traces.length = 0;
    try {
      return await fn(t);
    } catch (e) {
      noteFailure(name, e);
      throw e;
    }
  });
}

// Starts headless Chromium with its own HOME (it writes there even with a temporary profile).
export async function launchBrowser() {
  const home = mkdtempSync(join(tmpdir(), 'iw-chromium-'));
  const browser = await chromium.launch({
    executablePath: process.env.IW_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, HOME: home },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => { try { await close(); } finally { rmSync(home, { recursive: true, force: true }); } };
  return browser;
}

// Polls fn until it returns a truthy value or the time runs out.
export async function until(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try { last = await fn(); if (last) return last; } catch (e) { last = e; }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + (last instanceof Error ? ': ' + last.message : ''));
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts the real program on a free loopback port with its own config folder.
// The returned object's stop() ends it by process id (safe to call twice).
export async function startProgram(env = {}) {
  if (!existsSync(PROGRAM)) throw new Error('build the program first: ' + PROGRAM);
  const dir = mkdtempSync(join(tmpdir(), 'iw-program-'));
  mkdirSync(join(dir, 'config'));
  const token = randomBytes(16).toString('hex');
  let child, exited, log = '', alive = false;
  const end = async () => {
    if (!alive) return;
    child.kill('SIGTERM');
    const t = setTimeout(() => { if (alive) child.kill('SIGKILL'); }, 5000);
    await exited;
    clearTimeout(t);
  };
  const spawnOne = async () => {
    log = '';
    child = spawn(PROGRAM, ['-no-browser', '-addr', '127.0.0.1:0'], {
      env: { ...process.env, XDG_CONFIG_HOME: join(dir, 'config'), INKWREN_TOKEN: token, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const c = child;
    alive = true;
    exited = new Promise((r) => c.on('exit', (code) => r(code)));
    exited.then(() => { if (child === c) alive = false; });
    c.stdout.on('data', (d) => { log += d; });
    c.stderr.on('data', (d) => { log += d; });
    const m = await until(() => log.match(/running at (http:\/\/\S+)/) || (!alive && Promise.reject(new Error('program ended:\n' + log))),
      'the program to listen', 20000);
    prog.url = m[1].endsWith('/') ? m[1] : m[1] + '/';
  };
  const prog = {
    token, dir,
    get child() { return child; },
    get exited() { return exited; },
    get log() { return log; },
    // The page's address with a fresh one-time launch code, as the program
    // opens the browser: every new browser context needs its own.
    async launchUrl() {
      const r = await fetch(prog.url + 'api/launch', {
        method: 'POST', headers: { 'X-Inkwren': token, 'Content-Type': 'application/json' }, body: '{}',
      });
      const answer = await r.json();
      if (!answer.ok) throw new Error('no launch code: ' + JSON.stringify(answer));
      return prog.url + '?launch=' + answer.code;
    },
    get alive() { return alive; },
    // Ends the program and starts it again on the same configuration folder
    // (a saved login stays): a fresh start that holds no tablet login.
    async restart() {
      await end();
      await spawnOne();
    },
    async stop() {
      await end();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  traces.push({ what: "the program's log", text: () => log, lines: 30 });
  try {
    await spawnOne();
  } catch (e) {
    await prog.stop();
    throw e;
  }
  return prog;
}

// Starts a fresh simulated tablet; it stops by itself if this test process dies.
export async function startSim(args = []) {
  const { stdout } = await run(join(ROOT, 'sim', 'start'), ['--watch', String(process.pid), ...args], { timeout: 120000 });
  const sim = {};
  for (const line of stdout.split('\n')) {
    const m = line.match(/^(SIM_[A-Z_]+)=(.*)$/);
    if (m) sim[m[1]] = m[2];
  }
  if (!sim.SIM_STATE) throw new Error('sim/start printed no state folder:\n' + stdout);
  sim.ctl = (...a) => run(join(ROOT, 'sim', 'ctl'), [sim.SIM_STATE, ...a], { timeout: 120000 });
  sim.ssh = (cmd) => run(join(ROOT, 'sim', 'ssh'), [sim.SIM_STATE, '--', cmd], { timeout: 120000 });
  // The tablet's logs go with its state folder: their ends are kept first.
  const keep = () => {
    for (const sub of ['log', 'journal']) {
      let names = [];
      try { names = readdirSync(join(sim.SIM_STATE, sub)); } catch { continue; }
      for (const n of names) {
        let text = '';
        try { text = readFileSync(join(sim.SIM_STATE, sub, n), 'utf8'); } catch { continue; }
        traces.push({ what: `the simulated tablet's ${sub}/${n}`, text: () => text, lines: 10 });
      }
    }
  };
  sim.stop = () => { keep(); return run(join(ROOT, 'sim', 'stop'), [sim.SIM_STATE], { timeout: 120000 }).catch(() => {}); };
  return sim;
}

// Fills the connect form (opening its address fold) and presses Connect.
export async function submitConnect(page, addr, password) {
  if (!(await page.isVisible('#host'))) await page.click('summary:has-text("Tablet not found?")');
  await page.fill('#host', addr);
  await page.fill('#password', password);
  await page.click('#connectBtn');
}

export const hasSim = () => existsSync(join(ROOT, 'sim', 'start'));

// The tablet's start watch, shortened so that each start of AppLoad takes seconds.
export const QUICK_TABLET = ['--env', 'IW_SETTLE=1', '--env', 'IW_WATCH=6'];

// Runs axe-core on the page and returns its violations as short texts.
export async function axeViolations(page) {
  await page.addScriptTag({ path: require.resolve('axe-core') });
  const res = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return res.violations.map((v) => v.id + ': ' + v.help + ' @ ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
}

// Saves a screenshot under test-artifacts/ (kept out of the repository).
export async function snap(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, name + '.png'), fullPage: true });
}

// A loopback server of canned answers; the page reaches it through openCanned().
// answers maps a path under /api/ to { status, type, chunks, drop, hold } where
// chunks are written one by one (strings or bytes), drop ends the connection
// without finishing the body, and hold is a promise awaited before the last chunk.
export async function cannedServer(answers) {
  const http = await import('node:http');
  const seen = [];
  const srv = http.createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname.replace(/^\/api\//, '');
    let body = '';
    for await (const c of req) body += c;
    seen.push({ path, body, token: req.headers['x-inkwren'] });
    const a = typeof answers[path] === 'function' ? answers[path](body) : answers[path];
    if (!a) { res.writeHead(404, { 'Content-Type': 'text/plain' }); res.end('404 page not found\n'); return; }
    res.writeHead(a.status || 200, { 'Content-Type': a.type || 'text/plain; charset=utf-8' });
    const chunks = a.json ? [JSON.stringify(a.json) + '\n'] : a.chunks || [];
    for (let i = 0; i < chunks.length; i++) {
      if (a.hold && i === chunks.length - 1) await a.hold;
      res.write(chunks[i]);
      await new Promise((r) => setTimeout(r, 30));
    }
    if (a.drop) res.socket.destroy(); else res.end();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { port: srv.address().port, seen, answers, close: () => new Promise((r) => { srv.closeAllConnections(); srv.close(r); }) };
}

// Sends the page's calls to /api/<name> for the given names to the canned server
// instead of the program (the page and its token stay the program's own).
export async function openCanned(page, canned, paths) {
  await page.route((url) => url.pathname.startsWith('/api/') && paths.includes(url.pathname.slice(5)),
    (route) => route.continue({ url: 'http://127.0.0.1:' + canned.port + new URL(route.request().url()).pathname }));
}

// Answers the page's own confirmation dialog whenever it opens: each question
// goes into seen, and accept() picks the action (true) or Cancel (false), or
// null to leave the question to the test. It stops when the page closes.
export function answerAsks(page, seen, accept = () => true) {
  (async () => {
    for (;;) {
      const open = await page.waitForSelector('#askModal:not([hidden])', { timeout: 0 }).catch(() => null);
      if (!open) return;
      const text = await page.textContent('#askText').catch(() => null);
      if (text === null) return;
      const yes = accept();
      if (yes !== null) {
        seen.push(text);
        await page.click(yes ? '#askYes' : '#askNo').catch(() => {});
      }
      await page.waitForSelector('#askModal', { state: 'hidden', timeout: 0 }).catch(() => {});
    }
  })();
}
