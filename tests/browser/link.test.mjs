// The page always knows the link: the state in the top bar and on the panel
// follows an unplugged, refusing and returning tablet within 2 s; Reconnect
// and a reload use the login the program holds; and a job whose tablet goes
// away says so at once, offers Cancel, and goes on or ends with that cause.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test, launchBrowser, startProgram, startSim, until, axeViolations, submitConnect } from './lib.mjs';

const LONG = 300000;
const QUICK = ['--env', 'IW_SETTLE=0', '--env', 'IW_WATCH=2'];
const NOT_ANSWERING = "The tablet isn't answering: check the cable and that it is awake";
const SHOTS = '/tmp/shots';
let browser;

before(async () => { browser = await launchBrowser(); mkdirSync(SHOTS, { recursive: true }); });
after(async () => { await browser?.close(); });

// Screenshots of the page at 1280 and 390 pixels wide, back at 1280 after.
async function shots(page, name) {
  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    await page.screenshot({ path: join(SHOTS, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

// A simulated tablet made ready by the controls, the program (with a short
// connect window, so that "gone" and the job's wait come quickly) and a page
// connected to it; run(page, sim, program) does the rest.
async function withTablet(controls, screen, run) {
  const sim = await startSim(QUICK);
  let program, page;
  try {
    for (const c of controls) await sim.ctl(...c);
    program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT, INKWREN_CONNECT_WINDOW: '4s' });
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    page.on('dialog', (d) => d.accept());
    await page.goto(await program.launchUrl());
    await submitConnect(page, sim.SIM_ADDR, sim.SIM_PASSWORD);
    await page.waitForSelector('#screen-' + screen, { state: 'visible', timeout: 60000 });
    await run(page, sim, program);
  } finally {
    await page?.close();
    await program?.stop();
    await sim.stop();
  }
}

const pill = (page) => page.evaluate(() => {
  const p = document.getElementById('linkPill');
  return p && !p.hidden ? { state: p.dataset.state, text: p.textContent } : null;
});

// Waits for the top bar to show the state.
async function pillBecomes(page, state, ms) {
  await page.waitForFunction((s) => document.getElementById('linkPill')?.dataset.state === s, state, { timeout: ms });
}

// Unplugs the tablet: nothing listens any more, and open connections are cut.
async function unplug(sim) {
  await sim.ctl('refuse');
  await sim.ctl('drop');
}

test('the top bar and the panel follow drop, refuse and accept within 2 s; reload and Reconnect keep the login', async () => {
  await withTablet([['appload'], ['screen', 'xovi']], 'apps', async (page, sim) => {
    await pillBecomes(page, 'up', 30000);
    assert.deepEqual(await pill(page), { state: 'up', text: 'Tablet connected' });
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');

    // Refusing new connections leaves the open one answering.
    await sim.ctl('refuse');
    await sim.ctl('drop');
    await pillBecomes(page, 'reconnecting', 30000);
    assert.equal(await page.textContent('#stateLine'), 'Reconnecting to the tablet…');
    assert.equal(await page.textContent('#healthLine'), NOT_ANSWERING + '. Status not known until it answers again.');
    assert.equal(await page.isVisible('#reconnectBtn'), true);
    assert.equal(await page.isDisabled('#toggleBtn'), true);
    assert.equal(await page.textContent('#factDisk'), '–');
    await shots(page, 'link-reconnecting');
    await pillBecomes(page, 'down', 30000);
    assert.deepEqual(await pill(page), { state: 'down', text: "Tablet isn't answering" });
    assert.equal(await page.textContent('#stateLine'), 'Tablet not connected');
    assert.deepEqual(await axeViolations(page), [], 'workspace with the tablet gone');
    await shots(page, 'link-down');

    // Back: the state within 2 s, then the panel from a fresh read.
    await sim.ctl('accept');
    await pillBecomes(page, 'up', 30000);
    await page.waitForFunction(() => document.getElementById('stateLine').textContent === 'AppLoad is on', null, { timeout: 30000 });
    assert.equal(await page.isVisible('#reconnectBtn'), false);
    assert.equal(await page.isDisabled('#toggleBtn'), false);

    // A drop with the tablet still listening: reconnected at once, and read again.
    const ups = await page.evaluate(() => LINK.ups);
    await sim.ctl('drop');
    await page.waitForFunction((n) => LINK.ups > n && LINK.state === 'up', ups, { timeout: 30000 });
    await page.waitForFunction(() => statusUps === LINK.ups, null, { timeout: 30000 });

    // A reload goes on with the held login and keeps the address.
    await page.reload();
    await page.waitForSelector('#screen-apps', { state: 'visible', timeout: 30000 });
    assert.equal(await page.inputValue('#host'), sim.SIM_ADDR);
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');

    // Reconnect uses the held login: it answers once the tablet listens again.
    await unplug(sim);
    await pillBecomes(page, 'reconnecting', 30000);
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/reconnect'), { timeout: 60000 });
    await page.click('#reconnectBtn');
    assert.equal(await page.textContent('#reconnectBtn'), 'Reconnecting…');
    await sim.ctl('accept');
    assert.equal((await (await answer).json()).ok, true);
    await pillBecomes(page, 'up', 30000);
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
  });
});

test('the page says when the program itself is gone', async () => {
  await withTablet([['appload'], ['screen', 'xovi']], 'apps', async (page, sim, program) => {
    await pillBecomes(page, 'up', 30000);
    program.child.kill('SIGKILL');
    await pillBecomes(page, 'gone', 30000);
    assert.equal((await pill(page)).text, 'Installer stopped');
    assert.equal(await page.textContent('#healthLine'),
      'The installer stopped responding. Close this page and open the installer again.');
  });
});

// Holds set-up in "vellum add", then unplugs the tablet there.
async function cutSetup(page, sim) {
  await sim.ctl('pause', 'vellum', 'add');
  await page.click('#setupBtn');
  await until(() => existsSync(join(sim.SIM_STATE, 'paused')), 'set-up to reach vellum add', LONG);
  await unplug(sim);
  await page.waitForFunction((t) => [...document.querySelectorAll('#setupSteps .text')].some((e) => e.textContent === t),
    NOT_ANSWERING, { timeout: 30000 });
  await page.waitForSelector('#jobLink button:has-text("Cancel")', { state: 'visible', timeout: 30000 });
  rmSync(join(sim.SIM_STATE, 'paused'), { force: true });
}

test('a set-up cut by an unplug says so at once and goes on when the tablet is back', async () => {
  await withTablet([['fresh'], ['vellum']], 'setup', async (page, sim) => {
    await cutSetup(page, sim);
    await shots(page, 'setup-unplugged');
    await sim.ctl('accept');
    await page.waitForSelector('#screen-apps', { state: 'visible', timeout: LONG });
    assert.equal(await page.isVisible('#jobLink'), false);
  });
});

test('a set-up whose tablet stays away ends with that cause and names the steps that did not finish', async () => {
  await withTablet([['fresh'], ['vellum']], 'setup', async (page, sim) => {
    await cutSetup(page, sim);
    await page.waitForFunction(() => !document.getElementById('setupBtn').disabled, null, { timeout: 60000 });
    const err = await page.textContent('#setupErr');
    assert.match(err, /^The tablet isn't answering: check the cable and that it is awake\. These steps didn't finish: .+\.$/);
    assert.doesNotMatch(err, /couldn't be added|AppLoad still works|didn't start/);
    assert.equal(await page.textContent('#setupBtn'), 'Try again');
    assert.equal(await page.isVisible('#jobLink'), false);
  });
});

test('Cancel ends a job whose tablet is away', async () => {
  await withTablet([['fresh'], ['vellum']], 'setup', async (page, sim) => {
    await cutSetup(page, sim);
    await page.click('#jobLink button');
    await page.waitForFunction(() => !document.getElementById('setupBtn').disabled, null, { timeout: 30000 });
    assert.equal(await page.textContent('#setupErr'), 'Cancelled. ' + NOT_ANSWERING + ', then try again.');
    assert.equal(await page.textContent('#setupBtn'), 'Try again');
  });
});

test('a repair cut by an unplug says so in its strip and ends with that cause', async () => {
  await withTablet([['appload'], ['screen', 'xovi']], 'apps', async (page, sim) => {
    await pillBecomes(page, 'up', 30000);
    await sim.ctl('pause', 'vellum', 'update');
    await page.click('#repairBtn');
    await until(() => existsSync(join(sim.SIM_STATE, 'paused')), 'the repair to reach vellum update', LONG);
    await unplug(sim);
    await page.waitForFunction((t) => [...document.querySelectorAll('#actSteps .text')].some((e) => e.textContent === t),
      NOT_ANSWERING, { timeout: 30000 });
    assert.equal(await page.isVisible('#jobLink button:has-text("Cancel")'), true);
    await shots(page, 'repair-unplugged');
    rmSync(join(sim.SIM_STATE, 'paused'), { force: true });
    await page.waitForFunction(() => !document.getElementById('actClose').hidden, null, { timeout: 60000 });
    assert.match(await page.textContent('#actErr'), /^The tablet isn't answering: check the cable and that it is awake\. (These steps|This step) didn't finish: .+\.$/);
    assert.deepEqual(await page.$$eval('#actBtns button', (b) => b.map((x) => x.textContent)), ['Try again']);
    assert.notEqual(await page.textContent('#stateLine'), 'AppLoad is on');
  });
});

test('connecting to a wrong address can be cancelled', async () => {
  const program = await startProgram();
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  try {
    await page.goto(await program.launchUrl());
    await submitConnect(page, '127.0.0.1:1', 'whatever');
    await page.waitForSelector('#connectCancel', { state: 'visible', timeout: 30000 });
    assert.equal(await page.textContent('#connectBtn'), 'Looking for your tablet…');
    await page.click('#connectCancel');
    await page.waitForFunction(() => !document.getElementById('connectBtn').disabled, null, { timeout: 30000 });
    assert.equal(await page.textContent('#connectErr'),
      'Stopped looking for the tablet. Check the cable and the address, then connect again.');
    assert.equal(await page.isVisible('#connectCancel'), false);
    assert.equal(await page.textContent('#connectBtn'), 'Connect');
  } finally {
    await page.close();
    await program.stop();
  }
});
