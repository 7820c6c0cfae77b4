// Set-up when it cannot simply finish: software that Vellum has not approved for
// AppLoad (the offer to install anyway), and an add-on that crashes the screen.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram, startSim, axeViolations, snap, answerAsks, QUICK_TABLET, submitConnect } from './lib.mjs';

const LONG = 300000;
let browser;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A simulated tablet prepared by the given controls, the program, and a page
// connected to them; run(page, sim) does the rest; everything stops afterwards.
async function withTablet(controls, run) {
  const sim = await startSim(QUICK_TABLET);
  let program, page;
  try {
    for (const c of controls) await sim.ctl(...c);
    program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT });
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    answerAsks(page, []);
    await page.goto(await program.launchUrl());
    await submitConnect(page, sim.SIM_ADDR, sim.SIM_PASSWORD);
    await page.waitForSelector('#screen-setup', { state: 'visible', timeout: 60000 });
    await run(page, sim);
  } finally {
    await page?.close();
    await program?.stop();
    await sim.stop();
  }
}

const setupDone = (page) => page.waitForFunction(() => {
  const b = document.getElementById('setupBtn');
  return !b.disabled || !document.getElementById('screen-apps').hidden;
}, null, { timeout: LONG });

test('software that Vellum has not approved offers "Install AppLoad anyway", which sets AppLoad up', async () => {
  await withTablet([['fresh'], ['software', '3.24.0.7']], async (page) => {
    await page.click('#setupBtn');
    await setupDone(page);
    assert.equal(await page.isVisible('#screen-setup'), true);
    assert.equal(await page.textContent('#setupBtn'), 'Try again');
    assert.match(await page.textContent('#setupOffer'),
      /^Vellum hasn't marked AppLoad as working on software 3\.24\.0\.7 yet\. You can install Vellum's AppLoad anyway\..* Once Vellum supports 3\.24\.0\.7, press Repair to hand AppLoad back to Vellum\.$/,
      'set-up ended with: ' + await page.textContent('#setupErr') + '\nsteps: ' + await page.textContent('#setupSteps'));
    assert.equal(await page.isVisible('#forceBtn'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'forceBtn');
    assert.deepEqual(await axeViolations(page), [], 'set-up screen with the offer');
    await snap(page, 'setup-force-offer-1280');

    await page.click('#forceBtn');
    assert.equal(await page.isVisible('#forceBtn'), false);
    await page.waitForSelector('#screen-apps', { state: 'visible', timeout: LONG });
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
  });
});

test('a set-up whose start crash-loops lands on the workspace with the crash finder offered', async () => {
  await withTablet([['fresh'], ['vellum'], ['addon', 'wobbly', 'qmd', 'crash']], async (page) => {
    await page.click('#setupBtn');
    await page.waitForSelector('#screen-apps', { state: 'visible', timeout: LONG });
    assert.equal(await page.textContent('#actTitle'), "AppLoad is installed, but the tablet's screen kept restarting");
    assert.equal(await page.textContent('#actSub'),
      "It was switched back to normal. An add-on that doesn't work on this tablet software is the usual cause.");
    assert.deepEqual(await page.$$eval('#actBtns button', (b) => b.map((x) => x.textContent)), ['Find the crashing add-on', 'Not now']);
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is off');
    assert.deepEqual(await axeViolations(page), [], 'workspace after a crash');
    await snap(page, 'workspace-after-crash-1280');
  });
});
