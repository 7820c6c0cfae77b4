// The two dialogs of the workspace against the real program and the simulated
// tablet: software versions (partitions, advice, the update check, switching)
// and the tablet tools (menu layout, background services, the report).
import { before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test, launchBrowser, startProgram, startSim, axeViolations, snap, until, answerAsks, QUICK_TABLET, submitConnect } from './lib.mjs';

const LONG = 120000;
let browser, sim, program, page;
const dialogs = [];
let acceptDialogs = true;

before(async () => {
  sim = await startSim(QUICK_TABLET);
  await sim.ctl('appload');
  await sim.ctl('appload-so', 'released');
  await sim.ctl('screen', 'xovi');
  program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT });
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.url.replace(/\/$/, '') });
  page = await context.newPage();
  page.on('dialog', (d) => { dialogs.push('browser dialog: ' + d.message()); return d.dismiss(); });
  answerAsks(page, dialogs, () => acceptDialogs);
  await page.goto(await program.launchUrl());
  await submitConnect(page, sim.SIM_ADDR, sim.SIM_PASSWORD);
  await page.waitForSelector('#screen-apps', { state: 'visible', timeout: 60000 });
  await page.waitForFunction(() => !busy, null, { timeout: LONG });
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await sim?.stop();
});

beforeEach(() => { dialogs.length = 0; acceptDialogs = true; });

const visibleText = (id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return el.hidden ? '' : el.textContent;
}, id);

// The partition cards as the user reads them.
const cards = () => page.$$eval('#osParts .part', (els) => els.map((c) => ({
  running: c.classList.contains('running'),
  text: [...c.querySelectorAll('.part-top span, .part-ver, .part-app, button')].map((e) => e.textContent),
})));

async function openOS() {
  await page.keyboard.press('Escape');
  await page.click('#osBtn');
  await page.waitForFunction(() => !document.querySelector('#osParts .hint'), null, { timeout: LONG });
}

// Both dialogs at both widths, without accessibility violations.
async function checkLooks(name) {
  assert.deepEqual(await axeViolations(page), [], name + ' at 1280 px');
  await snap(page, name + '-1280');
  await page.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(await axeViolations(page), [], name + ' at 390 px');
  await snap(page, name + '-390');
  await page.setViewportSize({ width: 1280, height: 900 });
}

async function check(version) {
  await page.fill('#osVersion', version);
  await page.click('#osCheckBtn');
  await page.waitForFunction(() => !document.getElementById('osCheckBtn').disabled, null, { timeout: LONG });
  return page.$eval('#osCheckRes', (e) => ({ kind: e.className.replace('notice', '').trim(), text: e.textContent }));
}

test('software versions: both partitions and the update check', async () => {
  await openOS();
  assert.equal(await page.evaluate(() => document.activeElement.className), 'close');
  assert.deepEqual(await cards(), [
    { running: true, text: ['Partition A', 'Running now', '3.22.0.5', 'Works with AppLoad'] },
    { running: false, text: ['Partition B', 'Standby', '3.22.0.2', 'Works with AppLoad', 'Switch to 3.22.0.2'] },
  ]);
  assert.equal(await visibleText('osAdvice'), '');

  assert.deepEqual(await check('  3.22.0.9 '), { kind: 'ok',
    text: "Everything you have installed works with 3.22.0.9. Updating shouldn't break AppLoad." });
  assert.deepEqual(await check('3.24.0.1'), { kind: 'warn',
    text: "Not yet: AppLoad doesn't support 3.24.0.1. Keep automatic updates off and check again in a few days." });
  await sim.ctl('offline');
  assert.deepEqual(await check('3.22.1'), { kind: 'ok',
    text: "Everything you have installed works with 3.22.1. Updating shouldn't break AppLoad. (The tablet is offline, so this uses the last list it downloaded.)" });
  await sim.ctl('online');
  assert.deepEqual(await check('3.x'), { kind: 'warn',
    text: 'Type the version number the way the tablet shows it, for example 3.29.0.153.' });
  await checkLooks('software-versions');
});

test('the update check names the triple-press and xovi in words', async () => {
  await page.route('**/api/os-check', (route) => route.fulfill({ contentType: 'application/json',
    body: JSON.stringify({ ok: true, compatible: false, blocked: ['tripletap', 'xovi', 'foo'], fresh: true }) }));
  try {
    assert.deepEqual(await check('3.30.0.1'), { kind: 'warn',
      text: "Not yet: the triple-press, xovi and foo don't support 3.30.0.1. Keep automatic updates off and check again in a few days." });
  } finally {
    await page.unroute('**/api/os-check');
  }
});

test('a tablet that cannot switch shows the reason and no switch button', async () => {
  await sim.ctl('os', 'version', '3', '3.20.0.1');
  await openOS();
  assert.deepEqual(await cards(), [
    { running: true, text: ['Partition A', 'Running now', '3.22.0.5', 'Works with AppLoad'] },
    { running: false, text: ['Partition B', 'Standby', '3.20.0.1', 'Works with AppLoad'] },
  ]);
  assert.equal(await visibleText('osAdvice'), 'Switching is only offered between software versions 3.22 and newer.');
  await sim.ctl('os', 'version', '3', '-');
  await openOS();
  assert.deepEqual((await cards())[1].text, ['Partition B', 'Standby', 'Unknown', 'AppLoad support unknown']);
  await sim.ctl('os', 'version', '3', '3.22.0.2');
});

test('tablet tools: the menu layout switches', async () => {
  await page.keyboard.press('Escape');
  await page.click('#toolsBtn');
  const row = (key) => page.evaluate((k) => ({
    pill: document.getElementById('fix-' + k + '-pill').textContent,
    button: document.getElementById('fix-' + k + '-btn').textContent,
    enabled: !document.getElementById('fix-' + k + '-btn').disabled,
  }), key);
  assert.deepEqual(await row('spacing'), { pill: 'Off', button: 'Turn on', enabled: true });
  assert.deepEqual(await row('scroll'), { pill: 'Off', button: 'Turn on', enabled: true });
  await checkLooks('tablet-tools');

  // while a job runs in the activity strip the switches are off
  await page.evaluate(() => lockTablet(true));
  assert.deepEqual(await row('scroll'), { pill: 'Off', button: 'Turn on', enabled: false });
  await page.evaluate(() => lockTablet(false));
  assert.deepEqual(await row('scroll'), { pill: 'Off', button: 'Turn on', enabled: true });

  // While it changes, the row says so and the progress names the change;
  // closing the dialog leaves the change in view in the activity strip.
  await sim.ctl('pause', 'systemd-run', 'inkwren');
  await page.click('#fix-spacing-btn');
  await until(async () => (await row('spacing')).pill === 'Changing…', 'the row to say Changing…');
  assert.deepEqual(await row('spacing'), { pill: 'Changing…', button: 'Changing…', enabled: false });
  assert.deepEqual(await row('scroll'), { pill: 'Off', button: 'Turn on', enabled: false });
  await until(() => page.evaluate(() => document.getElementById('fixWhat').dataset.state === 'ok'), 'the new file written');
  assert.equal(await page.textContent('#fixWhat .text'), 'Turning on more space between apps');
  await snap(page, 'tools-menu-changing-1280');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#toolsModal'), true);
  const strip = () => page.evaluate(() => ({
    shown: !document.getElementById('activity').hidden,
    kind: document.getElementById('activity').className.replace('card strip', '').trim(),
    title: document.getElementById('actTitle').textContent,
    ok: document.getElementById('actOk').hidden ? '' : document.getElementById('actOk').textContent,
  }));
  assert.deepEqual(await strip(), { shown: true, kind: 'run', title: 'Changing the AppLoad menu', ok: '' });
  assert.equal(await page.isDisabled('#repairBtn'), true);
  await snap(page, 'tools-menu-changing-strip-1280');
  await until(() => existsSync(join(sim.SIM_STATE, 'paused')), 'the restart to reach the tablet', LONG);
  rmSync(join(sim.SIM_STATE, 'paused'), { force: true });
  await until(async () => (await strip()).kind === 'ok', 'the change to end', LONG);
  assert.deepEqual(await strip(), { shown: true, kind: 'ok', title: 'Changing the AppLoad menu',
    ok: 'The AppLoad menu was changed. Open AppLoad on the tablet to see it.' });
  assert.equal(await page.isDisabled('#repairBtn'), false);
  await page.click('#toolsBtn');
  assert.equal(await visibleText('fixOk'), 'Done. Open AppLoad on the tablet to see the change.');
  assert.deepEqual(await row('spacing'), { pill: 'On', button: 'Turn off', enabled: true });
  assert.deepEqual(await row('scroll'), { pill: 'Off', button: 'Turn on', enabled: true });
  const file = readFileSync(join(sim.SIM_HOME, 'xovi/extensions.d/appload.so'));
  assert.equal(file.subarray(249975, 249997).toString(), 'maximumLineCount: 2   ');
  assert.equal(await page.isHidden('#fixLog'), true);

  // a failed change keeps its message in view, and the state as it was
  await sim.ctl('damage-upload');
  await page.click('#fix-scroll-btn');
  await page.waitForSelector('#fixErr:not([hidden])', { timeout: LONG });
  await until(async () => (await row('scroll')).enabled, 'the buttons back');
  assert.equal(await visibleText('fixErr'), "The file didn't arrive intact, so nothing was changed. Try again.");
  assert.deepEqual(await row('scroll'), { pill: 'Off', button: 'Turn on', enabled: true });

  // another AppLoad build: not available, with the reason
  await sim.ctl('appload-so', 'other');
  await page.evaluate(() => loadFix());
  assert.deepEqual(await row('spacing'), { pill: 'Not available', button: 'Turn off', enabled: false });
  assert.deepEqual(await row('scroll'), { pill: 'Not available', button: 'Turn on', enabled: false });
  assert.equal(await visibleText('fixErr'),
    'These settings are made for AppLoad 0.6.0, and this tablet has a different AppLoad.');
});

test('tablet tools: background services and the report', async () => {
  // The pill has changed by the time the result is said.
  await page.click('#svcStopBtn');
  await page.waitForSelector('#svcOk:not([hidden])', { timeout: LONG });
  assert.equal(await visibleText('svcOk'), 'Background services are stopped until the next restart.');
  assert.equal(await page.textContent('#svcPill'), 'Stopped');
  await page.click('#svcStartBtn');
  await until(async () => (await visibleText('svcOk')) === 'Background services are running again.', 'the start', LONG);
  assert.equal(await page.textContent('#svcPill'), 'Running');

  assert.equal(await page.isHidden('#copyBtn'), true);
  await page.click('#reportBtn');
  await page.waitForSelector('#reportOut:not([hidden])', { timeout: LONG });
  const report = await page.inputValue('#reportOut');
  assert.match(report, /^Inkwren tablet report\n\n== Tablet\nmodel: Ferrari\n/);
  assert.equal(await page.textContent('#reportBtn'), 'Create report');

  await page.click('#copyBtn');
  // the clipboard answers in its own time
  await until(async () => (await page.textContent('#copyBtn')) === 'Copied', 'Copied', 2000);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);
  await until(async () => (await page.textContent('#copyBtn')) === 'Copy', 'Copy again', 5000);

  // a clipboard that refuses: the text is selected instead
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
  await page.click('#copyBtn');
  await until(async () => (await page.textContent('#copyBtn')) === 'Selected', 'Selected', 2000);
  assert.equal(await page.evaluate(() => {
    const t = document.getElementById('reportOut');
    return document.activeElement === t && t.selectionStart === 0 && t.selectionEnd === t.value.length;
  }), true);
  await checkLooks('tablet-report');
});

test('software versions: advice to switch back, a declined and a confirmed switch', async () => {
  await page.keyboard.press('Escape');
  await sim.ctl('os', 'version', '2', '3.24.0.1');
  await openOS();
  assert.equal(await visibleText('osAdvice'),
    "AppLoad doesn't support 3.24.0.1 yet. Switching back to 3.22.0.2 gets your apps working again.");
  const bootPart = () => readFileSync(join(sim.SIM_SYSROOT, 'sys/bus/mmc/devices/mmc0:0001/boot_part'), 'utf8').trim();

  acceptDialogs = false;
  await page.click('button:has-text("Switch to 3.22.0.2")');
  await until(() => dialogs.length && page.isHidden('#askModal'), 'the question to be declined');
  // Declining closes the question only: the dialog it came from stays open.
  assert.equal(await page.isVisible('#osModal'), true);
  assert.deepEqual(dialogs, ['Switch the tablet to software 3.22.0.2? It restarts straight away. Your notebooks and apps are kept.']);
  assert.equal(await page.textContent('button:has-text("Switch to 3.22.0.2")'), 'Switch to 3.22.0.2');
  assert.equal(bootPart(), '1');

  acceptDialogs = true;
  const bootId = readFileSync(join(sim.SIM_STATE, 'boot_id'), 'utf8');
  await page.click('button:has-text("Switch to 3.22.0.2")');
  await page.waitForSelector('#osOk:not([hidden])', { timeout: LONG });
  assert.equal(await visibleText('osOk'),
    "The tablet is restarting with 3.22.0.2. When it's back, reconnect: the installer repairs AppLoad for it automatically.");
  assert.equal(await page.$$eval('#osParts > *', (e) => e.length), 0);
  assert.equal(bootPart(), '2');
  await until(() => readFileSync(join(sim.SIM_STATE, 'boot_id'), 'utf8') !== bootId, 'the tablet to restart');
  await until(async () => (await sim.ssh('swupdate -g')).stdout.trim() === '/dev/mmcblk0p3', 'partition B to run');
});

test('a failed switch shows the error and reads the partitions again', async () => {
  await until(async () => { try { await sim.ssh('true'); return true; } catch { return false; } }, 'the tablet to come back');
  const again = await page.evaluate(([host, password]) => call('connect', { host, password }), [sim.SIM_ADDR, sim.SIM_PASSWORD]);
  assert.equal(again.ok, true, again.error);
  await sim.ctl('os', 'unhealthy', '2');
  await openOS();
  await page.click('button:has-text("Switch to 3.24.0.1")');
  await page.waitForSelector('#osErr:not([hidden])', { timeout: LONG });
  assert.equal(await visibleText('osErr'),
    "The other software version didn't pass its safety check, so nothing was changed. The tablet will keep starting the version it runs now.");
  await page.waitForFunction(() => document.querySelectorAll('#osParts .part').length === 2, null, { timeout: LONG });
  assert.deepEqual((await cards())[1].text.slice(0, 3), ['Partition B', 'Running now', '3.22.0.2']);
});
