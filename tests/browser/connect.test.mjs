// The connect screen against the real program and the simulated tablet: a wrong
// and a right password, the saved login, a program that has gone, and Quit.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram, startSim, until, axeViolations, snap, LOST, submitConnect } from './lib.mjs';

let browser, sim, program;

before(async () => {
  sim = await startSim();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await sim?.stop();
});

// A fresh program and page for each test; the tablet is shared.
async function openPage(width = 1280, env = {}) {
  await program?.stop();
  program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT, ...env });
  const page = await browser.newPage({ viewport: { width, height: 900 } });
  await page.goto(await program.launchUrl());
  return page;
}

async function connectWith(page, password, { remember } = {}) {
  if (remember !== undefined) await page.setChecked('#remember', remember);
  await submitConnect(page, sim.SIM_ADDR, password);
  await page.waitForFunction(() => document.getElementById('connectBtn').textContent === 'Connect'
    && !document.getElementById('connectBtn').disabled, null, { timeout: 60000 });
}

test('a wrong password is explained, the right one opens set-up', async () => {
  const page = await openPage();
  assert.deepEqual(await axeViolations(page), [], 'connect screen');
  await connectWith(page, 'not-the-password');
  const err = await page.textContent('#connectErr');
  assert.ok(await page.isVisible('#connectErr'));
  assert.match(err, /password/i);
  // The look-alike characters the message names are set apart in a face where they differ.
  assert.deepEqual(await page.$$eval('#connectErr .glyph, #passwordHint .glyph', (els) => els.map((e) => e.textContent)),
    ['0', 'O', '1', 'l', 'I', '0', 'O', '1', 'l', 'I']);
  const faces = await page.evaluate(() => ['#connectErr .glyph', '#password', 'body']
    .map((q) => getComputedStyle(document.querySelector(q)).fontFamily));
  assert.match(faces[0], /DejaVu Sans Mono/);
  assert.equal(faces[1], faces[0]);
  assert.notEqual(faces[2], faces[0]);
  assert.match(await page.textContent('#connectDetail'), /^Technical detail: .*127\.0\.0\.1/);
  assert.equal(await page.isVisible('#screen-connect'), true);
  await snap(page, 'connect-wrong-password-1280');

  await connectWith(page, sim.SIM_PASSWORD);
  await page.waitForSelector('#screen-setup', { state: 'visible' });
  assert.equal(await page.isVisible('#connectDetail'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setupTitle');
  assert.equal(await page.isVisible('#chipModel'), true);
  assert.deepEqual(await axeViolations(page), [], 'set-up screen');
  await snap(page, 'setup-1280');
  await page.close();
});

test('the connect screen works by keyboard alone', async () => {
  const page = await openPage(390);
  await snap(page, 'connect-390');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  await page.keyboard.type(sim.SIM_PASSWORD);
  // Show password, then open the address fold and type the address.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  assert.equal(await page.getAttribute('#password', 'type'), 'text');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'SUMMARY');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(sim.SIM_ADDR);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#screen-setup', { state: 'visible', timeout: 60000 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setupTitle');
  await page.close();
});

test('a saved login connects without typing and can be forgotten', async (t) => {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) { t.skip('needs a keyring (run under tests/with-keyring.sh)'); return; }
  let page = await openPage();
  await connectWith(page, sim.SIM_PASSWORD, { remember: true });
  await page.waitForSelector('#screen-setup', { state: 'visible' });
  await page.close();

  // A new page of the program started again finds the saved login. Each page
  // below starts on a program that holds no login: one that does takes a
  // page straight on to the tablet, past the connect screen.
  await program.restart();
  page = await browser.newPage();
  await page.goto(await program.launchUrl());
  await page.waitForSelector('#forgetLink', { state: 'visible' });
  assert.equal(await page.getAttribute('#password', 'placeholder'), 'Using your saved password');
  assert.equal(await page.isChecked('#remember'), true);
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/api/connect')) sent.push(new URL(r.url()).pathname); });
  await page.click('#connectBtn');
  await page.waitForSelector('#screen-setup', { state: 'visible', timeout: 60000 });
  assert.deepEqual(sent, ['/api/connect-saved']);
  await page.close();

  await program.restart();
  page = await browser.newPage();
  await page.goto(await program.launchUrl());
  await page.waitForSelector('#forgetLink', { state: 'visible' });
  await page.click('#forgetLink');
  await until(() => page.evaluate(() => !hasSaved && document.getElementById('password').required), 'forget');
  assert.equal(await page.isChecked('#remember'), false);
  assert.equal(await page.isVisible('#forgetLink'), false);
  await page.close();
  await program.restart();
  page = await browser.newPage();
  const saved = page.waitForResponse((r) => r.url().includes('/api/saved'));
  await page.goto(await program.launchUrl());
  assert.equal((await (await saved).json()).saved, false, 'the saved login is gone for good');
  assert.equal(await page.isVisible('#forgetLink'), false);
  await page.close();
});

test('a password that cannot be saved is said, with nothing to forget', async () => {
  // No keyring: the session bus is not there.
  const page = await openPage(390, { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus', DISPLAY: '' });
  await connectWith(page, sim.SIM_PASSWORD, { remember: true });
  await page.waitForSelector('#screen-setup', { state: 'visible' });
  const note = await page.textContent('#rememberNote');
  assert.match(note, /^Couldn't save the password on this computer \(keyring: .+\)\. You'll need to type it next time\.$/);
  assert.equal(await page.isVisible('#rememberNote'), true);
  assert.equal(await page.isVisible('#forgetLink'), false);
  assert.deepEqual(await axeViolations(page), [], 'set-up screen with the notice');
  await snap(page, 'remember-failed-390');
  // A new page finds nothing saved.
  const again = await browser.newPage();
  await again.goto(await program.launchUrl());
  const saved = await again.evaluate(() => call('saved'));
  assert.deepEqual(saved, { ok: true, saved: false });
  assert.equal(await again.isVisible('#forgetLink'), false);
  await again.close();
  await page.close();
});

test('a program that has gone is reported as not responding', async () => {
  const page = await openPage();
  await program.stop();
  await connectWith(page, 'anything');
  assert.equal(await page.textContent('#connectErr'), LOST);
  assert.equal(await page.isVisible('#connectDetail'), false);
  await page.close();
});

test('Quit ends the program and leaves a static card', async () => {
  const page = await openPage();
  await page.click('#quitBtn');
  await page.waitForSelector('h1:has-text("The installer has quit")');
  assert.equal(await page.textContent('main p'), 'You can close this tab.');
  const code = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), 15000))]);
  assert.equal(code, 0);
  assert.deepEqual(await axeViolations(page), []);
  await page.close();
});

test('a reloaded page keeps the program, a closed one ends it', async () => {
  const page = await openPage();
  await page.reload();
  await page.waitForTimeout(9000);
  assert.equal(program.alive, true, 'the reload cancelled the leave beacon');
  await page.close({ runBeforeUnload: true });
  const code = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
  assert.equal(code, 0);
});
