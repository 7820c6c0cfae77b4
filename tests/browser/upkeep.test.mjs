// The follow-up offers of the workspace end to end, with the real program and
// the simulated tablet: updates after a connect, removing an add-on that
// blocks a repair, turning off a patch file that crashed the screen, the
// crash finder removing two culprits; and the top bar's new-version link.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, launchBrowser, startProgram, startSim, snap, answerAsks, submitConnect } from './lib.mjs';

const LONG = 300000;
const QUICK = ['--env', 'IW_SETTLE=0', '--env', 'IW_WATCH=2'];
let browser;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A simulated tablet with AppLoad, made ready by prepare(sim), the program,
// and a page connected to it; run(page, sim) does the rest.
async function withWorkspace(prepare, run) {
  const sim = await startSim(QUICK);
  let program, page;
  try {
    await sim.ctl('appload');
    await prepare(sim);
    program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT });
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    answerAsks(page, []);
    await page.goto(await program.launchUrl());
    await submitConnect(page, sim.SIM_ADDR, sim.SIM_PASSWORD);
    await page.waitForSelector('#screen-apps', { state: 'visible', timeout: 60000 });
    await run(page, sim);
  } finally {
    await page?.close();
    await program?.stop();
    await sim.stop();
  }
}

// The activity strip as the user sees it.
const strip = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const text = (id) => ($(id).hidden ? '' : $(id).textContent);
  return {
    kind: $('activity').className.replace('card strip', '').trim(),
    title: $('actTitle').textContent,
    sub: $('actSub').textContent,
    warn: text('actErr'),
    ok: text('actOk'),
    buttons: [...$('actBtns').children].map((b) => b.textContent),
    busy: $('actClose').hidden,
  };
});

// Waits until the strip shows the given title and no job is running.
const settled = (page, title) => page.waitForFunction((t) =>
  document.getElementById('actTitle').textContent === t && !document.getElementById('actClose').hidden,
title, { timeout: LONG });

const series = async (sim) => (await sim.ssh('cat /home/root/.vellum/state/osver')).stdout.split('.').slice(0, 2).join('.');

test('after a connect AppLoad updates itself, then the add-on update is offered and applied', async () => {
  await withWorkspace(async (sim) => {
    await sim.ctl('addon', 'foo', 'so');
    const v = await series(sim);
    await sim.ctl('release', 'appload', '0.5.2-r3', v);
    await sim.ctl('release', 'foo', '1.1.0-r1', v);
    await sim.ctl('screen', 'xovi');
  }, async (page) => {
    await settled(page, 'An add-on update is available');
    let s = await strip(page);
    assert.equal(s.kind, 'attn');
    assert.equal(s.sub, 'foo 1.1.0');
    assert.deepEqual(s.buttons, ['Update add-ons', 'Not now']);
    // The core update ran first, by itself: its steps are still in the list.
    const steps = await page.$$eval('#actSteps .text', (l) => l.map((x) => x.textContent));
    assert.deepEqual(steps, ['Checking the tablet is online', 'Updating AppLoad', 'Restarting AppLoad with the update']);
    assert.match(await page.textContent('#actLog'), /Upgrading appload \(0\.5\.0-r1 -> 0\.5\.2-r3\)/);

    await page.click('#actBtns button:has-text("Update add-ons")');
    await settled(page, 'Updating add-ons');
    s = await strip(page);
    assert.equal(s.kind, 'ok');
    assert.equal(s.ok, 'Your add-ons are up to date.');
    assert.match(await page.textContent('#actLog'), /Upgrading foo \(1\.0\.0-r1 -> 1\.1\.0-r1\)/);
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
    await snap(page, 'upkeep-addon-updated-1280');
  });
});

test('an add-on without a release blocks the repair; removing it also removes what needs it', async () => {
  await withWorkspace(async (sim) => {
    await sim.ctl('addon', 'foo', 'qmd');
    await sim.ctl('addon', 'bar', 'so', 'needs=foo', 'os=*');
    await sim.ctl('software', '3.23.0.10');
  }, async (page) => {
    await settled(page, 'Fixing AppLoad');
    let s = await strip(page);
    assert.equal(s.kind, 'warn');
    assert.equal(s.warn, "These add-ons don't have a version for this tablet software yet: foo. Remove them to finish, " +
      "and reinstall them once they're updated. Add-ons that need them are removed too. AppLoad and your apps from Inkwren aren't affected.");
    assert.deepEqual(s.buttons, ['Remove it and continue', 'Not now']);

    await page.click('#actBtns button:has-text("Remove it and continue")');
    await page.waitForFunction(() => document.getElementById('actOk').textContent.includes('Also removed'), null, { timeout: LONG });
    s = await strip(page);
    assert.equal(s.kind, 'ok');
    assert.equal(s.ok, 'AppLoad is repaired and running. Also removed bar, which needed foo. ' +
      'Reinstall it once foo supports this tablet software.');
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
  });
});

test('a patch file that crashes the screen is turned off, and AppLoad starts', async () => {
  await withWorkspace(async (sim) => {
    await sim.ctl('addon', 'wobbly', 'qmd', 'crash');
  }, async (page, sim) => {
    await page.click('#toggleBtn');
    await settled(page, 'Starting AppLoad');
    let s = await strip(page);
    assert.equal(s.kind, 'warn');
    assert.match(s.warn, /^The add-on wobbly doesn't work on this tablet software: its file wobbly\.qmd stopped/);
    assert.deepEqual(s.buttons, ['Turn off wobbly.qmd', 'Remove wobbly', 'Find the crashing add-on']);

    await page.click('#actBtns button:has-text("Turn off wobbly.qmd")');
    await page.waitForFunction(() => document.getElementById('actOk').textContent === 'AppLoad is on.', null, { timeout: LONG });
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
    const { stdout } = await sim.ssh('ls /home/root/xovi/inkwren-turned-off');
    assert.equal(stdout, 'wobbly.qmd\n');
  });
});

test('"Find a crashing add-on" removes two culprits and says so', async () => {
  await withWorkspace(async (sim) => {
    await sim.ctl('addon', 'alpha', 'so', 'crash');
    await sim.ctl('addon', 'gamma', 'qmd', 'crash');
  }, async (page) => {
    await page.click('#findBtn');
    await settled(page, 'Finding the crashing add-on');
    const s = await strip(page);
    assert.equal(s.kind, 'ok');
    assert.equal(s.ok, "Removed alpha, gamma because they crash the tablet's screen on this software. " +
      'Everything else is back on. You can reinstall them once an update supports this software.');
    const steps = await page.$$eval('#actSteps .text', (l) => l.map((x) => x.textContent));
    assert.deepEqual(steps.slice(3), ['alpha crashes the screen, so it was removed',
      'gamma crashes the screen, so it was removed', 'AppLoad is running']);
    assert.equal(await page.textContent('#stateLine'), 'AppLoad is on');
    await snap(page, 'upkeep-culprits-1280');
  });
});

test('the top bar links to a newer release named by the catalog', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'iw-catalog-'));
  const file = join(dir, 'catalog.json');
  writeFileSync(file, JSON.stringify({ apps: [], installer: { version: '0.20.1', url: 'https://example.invalid/Inkwren.exe' } }));
  const program = await startProgram({ INKWREN_CATALOG: file });
  const page = await browser.newPage();
  try {
    await page.goto(await program.launchUrl());
    await page.waitForSelector('#newVersion', { state: 'visible' });
    assert.equal(await page.textContent('#newVersion'), 'Get version 0.20.1');
    assert.equal(await page.getAttribute('#newVersion', 'href'), 'https://example.invalid/Inkwren.exe');
    assert.equal(await page.textContent('#version'), 'Version 0.13.13');
  } finally {
    await page.close();
    await program.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
