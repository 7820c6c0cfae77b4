// Setting AppLoad up and looking after it, end to end: the real program, the
// simulated tablet and the page, as a user clicks through them.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram, startSim, axeViolations, snap, QUICK_TABLET, submitConnect } from './lib.mjs';

const LONG = 300000;
let browser, sim, program, page;

before(async () => {
  sim = await startSim(QUICK_TABLET);
  await sim.ctl('fresh');
  program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await sim?.stop();
});

// Loads the page afresh and connects to the simulated tablet; a page loaded
// while the program still holds the login goes on with it by itself.
async function connect() {
  await page.goto(await program.launchUrl());
  await page.waitForFunction(() => LINK.known, null, { timeout: 30000 });
  if (await page.evaluate(() => LINK.state !== 'none')) {
    await page.waitForSelector('#screen-connect', { state: 'hidden', timeout: 60000 });
    return;
  }
  await submitConnect(page, sim.SIM_ADDR, sim.SIM_PASSWORD);
  await page.waitForSelector('#screen-connect', { state: 'hidden', timeout: 60000 });
}

// Waits until the activity strip shows a result and returns it.
async function stripResult() {
  await page.waitForFunction(() => !busy && !document.getElementById('actClose').hidden, null, { timeout: LONG });
  return page.evaluate(() => ({
    kind: document.getElementById('activity').className.replace('card strip', '').trim(),
    title: document.getElementById('actTitle').textContent,
    ok: document.getElementById('actOk').hidden ? '' : document.getElementById('actOk').textContent,
    warn: document.getElementById('actErr').hidden ? '' : document.getElementById('actErr').textContent,
  }));
}

test('set up AppLoad on a fresh tablet and land on the workspace', async () => {
  await connect();
  assert.equal(await page.isVisible('#screen-setup'), true);
  await page.click('#setupBtn');
  assert.equal(await page.textContent('#setupBtn'), 'Setting up…');
  // Every step is listed from the start: the first runs while the rest wait.
  await page.waitForSelector('#setupSteps li[data-state=run]', { timeout: LONG });
  const states = await page.$$eval('#setupSteps li', (els) => els.map((e) => e.dataset.state));
  assert.ok(states.length > 3, states.join(' '));
  assert.equal(states.filter((x) => x === 'wait').length >= states.length - 2, true, states.join(' '));
  await page.waitForSelector('#setupSteps li[data-state=ok]', { timeout: LONG });
  await page.waitForSelector('#screen-apps', { state: 'visible', timeout: LONG });
  assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
  // The moment is marked, and the automatic care that follows leaves nothing to fix.
  await page.waitForFunction(() => !busy, null, { timeout: LONG });
  assert.deepEqual(await stripResult(), { kind: 'ok', title: 'Set-up complete', ok: 'AppLoad is set up and running.', warn: '' });
  assert.equal(await page.textContent('#healthLine'), 'Everything is in order.');
  assert.equal(await page.textContent('#toggleBtn'), 'Turn off');
  assert.match(await page.textContent('#setupLog'), /^Inkwren Installer /);
  assert.deepEqual(await axeViolations(page), [], 'workspace');
  await snap(page, 'workspace-1280');
  await page.setViewportSize({ width: 390, height: 900 });
  await snap(page, 'workspace-390');
  assert.deepEqual(await axeViolations(page), [], 'workspace at 390 px');
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('turn AppLoad off and start it again from the panel', async () => {
  await page.waitForFunction(() => !busy, null, { timeout: LONG });
  await page.click('#toggleBtn');
  assert.equal(await page.isDisabled('#repairBtn'), true);
  let r = await stripResult();
  assert.deepEqual(r, { kind: 'ok', title: 'Turning off AppLoad', ok: 'AppLoad is off. Your apps are kept.', warn: '' });
  assert.equal(await page.textContent('#stateLine'), 'AppLoad is off');
  assert.equal(await page.textContent('#toggleBtn'), 'Start AppLoad');

  await page.click('#toggleBtn');
  r = await stripResult();
  assert.deepEqual(r, { kind: 'ok', title: 'Starting AppLoad', ok: 'AppLoad is on.', warn: '' });
  assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
  assert.deepEqual(await axeViolations(page), [], 'workspace with a result');
  await snap(page, 'workspace-after-start-1280');
});

test('after a tablet software update the page repairs AppLoad by itself', async () => {
  const before = await page.evaluate(() => status.os);
  const next = before.replace(/\d+$/, (n) => String(Number(n) + 1));
  await sim.ctl('software', next);
  await connect();
  await page.waitForSelector('#activity:not([hidden])', { timeout: 60000 });
  assert.equal(await page.textContent('#actTitle'), 'Fixing AppLoad');
  assert.match(await page.textContent('#actSub'), new RegExp("The tablet's software changed from .* to " + next.replace(/\./g, '\\.')));
  const r = await stripResult();
  assert.deepEqual(r, { kind: 'ok', title: 'Fixing AppLoad', ok: 'AppLoad is repaired and running.', warn: '' });
  assert.equal(await page.textContent('#healthLine'), 'Everything is in order.');
});
