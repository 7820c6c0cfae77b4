// The apps tabs against the real program, the simulated tablet and the
// sample catalog: install, update, reinstall, remove and uninstall, install
// from a file, and a refused zip's message.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync, readFileSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, launchBrowser, startProgram, startSim, axeViolations, snap, until, answerAsks, ROOT, QUICK_TABLET, submitConnect } from './lib.mjs';

let browser, sim, program, page, catalog, catalogUrl;
const dialogs = [];
let answering = true; // the page's questions are answered with their action
const appDir = () => join(sim.SIM_HOME, 'xovi', 'exthome', 'appload');

// The sample catalog server; stopped by process id.
async function startCatalog() {
  const child = spawn(join(ROOT, 'build', 'demo-catalog'), [join(ROOT, 'demo')], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const m = await until(() => out.match(/^CATALOG=(\S+)/m), 'the sample catalog to listen', 20000);
  return { child, url: m[1], stop: () => child.kill('SIGTERM') };
}

before(async () => {
  sim = await startSim(QUICK_TABLET);
  await sim.ctl('appload');
  // An older Battery Log is already on the tablet.
  const old = join(appDir(), 'battery-log');
  mkdirSync(old, { recursive: true });
  for (const f of ['external.manifest.json', 'run.sh']) copyFileSync(join(ROOT, 'demo/apps/battery-log', f), join(old, f));
  writeFileSync(join(old, '.inkwren-version'), '1.0\n');
  catalog = await startCatalog();
  catalogUrl = catalog.url;
  program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT, INKWREN_CATALOG: catalogUrl });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on('dialog', (d) => { dialogs.push('browser dialog: ' + d.message()); d.dismiss(); });
  answerAsks(page, dialogs, () => (answering ? true : null));
  await page.goto(await program.launchUrl());
  await submitConnect(page, sim.SIM_ADDR, sim.SIM_PASSWORD);
  await page.waitForSelector('#catalogList .app-row', { timeout: 60000 });
});

after(async () => {
  await browser?.close();
  await program?.stop();
  catalog?.stop();
  await sim?.stop();
});

// The rows of a list as the user sees them.
const rows = (list) => page.evaluate((id) => [...document.querySelectorAll('#' + id + ' .app-row')].map((r) => ({
  badge: r.querySelector('.badge').textContent,
  title: r.querySelector('.app-title strong').textContent,
  tag: r.querySelector('.tag')?.textContent || '',
  tagKind: r.querySelector('.tag')?.className.replace('tag', '').trim() || '',
  desc: r.querySelector('.app-desc').textContent,
  buttons: [...r.querySelectorAll('button')].map((b) => b.textContent + (b.classList.contains('primary') ? '*' : '')),
})), list);
const notice = (id) => page.evaluate((i) => (document.getElementById(i).hidden ? '' : document.getElementById(i).textContent), id);
const row = (list, title) => page.locator('#' + list + ' .app-row', { has: page.locator('strong', { hasText: title }) });

// Presses a row's button and waits for the result beside the row; returns it
// with the row the focus landed on.
async function press(list, title, button) {
  await row(list, title).getByRole('button', { name: button }).click();
  await until(() => page.$('#' + list + '-note'), 'the action to finish', 120000);
  return page.evaluate((id) => {
    const note = document.getElementById(id + '-note');
    const f = document.activeElement;
    const r = f && f.closest('.app-row');
    return {
      kind: note.classList.contains('ok') ? 'ok' : 'warn',
      text: note.textContent,
      besideRow: note.closest('.app-row')?.querySelector('strong')?.textContent || (note.closest('.app-gone') ? 'gone' : ''),
      focusRow: r ? (r.querySelector('strong')?.textContent || (r.classList.contains('app-gone') ? 'gone' : '')) : '',
      focus: f.tagName === 'BUTTON' ? f.textContent : f.tagName,
      described: f.getAttribute('aria-describedby') === note.id || f.contains(note),
    };
  }, list);
}

test('the catalog shows what is installed and what has an update', async () => {
  assert.deepEqual(await rows('catalogList'), [
    { badge: 'HN', title: 'Hello Note', tag: '', tagKind: '', desc: 'A QML page that greets you: the smallest AppLoad app.', buttons: ['Install'] },
    { badge: 'PC', title: 'Pocket Clock', tag: '', tagKind: '', desc: 'A clock face drawn by a small arm64 program.', buttons: ['Install'] },
    { badge: 'BL', title: 'Battery Log', tag: 'Update available', tagKind: 'update',
      desc: 'Notes the battery level in a log file every few minutes, from a shell script.', buttons: ['Update*', 'Uninstall'] },
  ]);
  await until(async () => (await page.textContent('#installedCount')) === '1', 'the tablet count');
  assert.deepEqual(await axeViolations(page), []);
  await snap(page, 'apps-get-1280');
});

test('install, update and reinstall from the catalog', async () => {
  const installed = (title) => ({ kind: 'ok', text: title + ' is on your tablet. Close any open apps, then tap Reload in AppLoad to see it.',
    besideRow: title, focusRow: title, focus: 'Reinstall', described: true });
  assert.deepEqual(await press('catalogList', 'Hello Note', 'Install'), installed('Hello Note'));
  assert.equal(readFileSync(join(appDir(), 'hello-note', '.inkwren-version'), 'utf8'), '1.0\n');
  assert.deepEqual(await press('catalogList', 'Battery Log', 'Update'), installed('Battery Log'));
  assert.equal(readFileSync(join(appDir(), 'battery-log', '.inkwren-version'), 'utf8'), '2.0\n');
  await page.setViewportSize({ width: 390, height: 844 });
  await snap(page, 'apps-result-beside-row-390');
  assert.deepEqual(await axeViolations(page), [], 'a result beside its row at 390 px');
  await page.setViewportSize({ width: 1280, height: 900 });
  assert.deepEqual(await press('catalogList', 'Hello Note', 'Reinstall'), installed('Hello Note'));
  const list = await rows('catalogList');
  assert.deepEqual(list.map((r) => [r.title, r.tag, r.buttons.join(' ')]), [
    ['Hello Note', 'Installed', 'Reinstall Uninstall'],
    ['Pocket Clock', '', 'Install'],
    ['Battery Log', 'Installed', 'Reinstall Uninstall'],
  ]);
  assert.equal(list[0].tagKind, 'ok');
});

test('install from a file, and a refused zip', async () => {
  const zip = Buffer.from(await (await fetch(catalogUrl.replace('catalog.json', 'apps/pocket-clock.zip'))).arrayBuffer());
  await page.locator('#filePick').setInputFiles({ name: 'Notes (Copy).zip', mimeType: 'application/zip', buffer: zip });
  await until(async () => (await notice('getOk')) || (await notice('getWarn')), 'the upload to finish', 120000);
  // Announced by the app's name, with the folder it went into.
  assert.equal(await notice('getOk'), 'Pocket Clock is on your tablet, in the folder \u201cnotes-copy\u201d. Close any open apps, then tap Reload in AppLoad to see it.');
  assert.equal(await page.textContent('#fileBtn'), 'Install from a file…');
  assert.equal(readFileSync(join(appDir(), 'notes-copy', '.inkwren-version'), 'utf8'), 'local\n');

  await page.locator('#filePick').setInputFiles({ name: 'broken.zip', mimeType: 'application/zip', buffer: Buffer.from('not a zip') });
  await until(async () => (await notice('getWarn')), 'the refusal', 60000);
  assert.equal(await notice('getWarn'), "That file isn't a valid zip.");
  assert.equal(await notice('getOk'), '');
  assert.equal(existsSync(join(appDir(), 'broken')), false);
});

test('the tablet tab lists every app and uninstalls; both lists ask the same question', async () => {
  await page.click('#tab-tablet');
  await until(async () => (await page.textContent('#installedCount')) === '3', 'the tablet count');
  assert.deepEqual((await rows('installedList')).map((r) => [r.title, r.desc, r.buttons.join(' ')]), [
    ['Battery Log', 'Folder battery-log, version 2.0', 'Uninstall'],
    ['Hello Note', 'Folder hello-note, version 1.0', 'Uninstall'],
    ['Pocket Clock', 'Folder notes-copy, installed from a file', 'Uninstall'],
  ]);
  assert.deepEqual(await axeViolations(page), []);
  dialogs.length = 0;
  // The row has gone: its result takes its place, and the focus with it.
  assert.deepEqual(await press('installedList', 'Hello Note', 'Uninstall'), { kind: 'ok',
    text: 'Hello Note was uninstalled. Close any open apps, then tap Reload in AppLoad.', besideRow: 'gone', focusRow: 'gone', focus: 'LI', described: true });
  assert.deepEqual(dialogs.splice(0), ['Uninstall Hello Note? Its saved settings are removed too.']);
  assert.equal(existsSync(join(appDir(), 'hello-note')), false);
  await until(async () => (await page.textContent('#installedCount')) === '2', 'the new count');
  assert.deepEqual(await page.$$eval('#installedList > li', (els) => els.map((e) => e.querySelector('strong')?.textContent || 'note')),
    ['Battery Log', 'note', 'Pocket Clock'], 'the result where the row was');

  await page.click('#tab-get');
  await until(async () => (await rows('catalogList'))[0].buttons.join(' ') === 'Install', 'the catalog to follow');
  assert.deepEqual(await press('catalogList', 'Battery Log', 'Uninstall'), { kind: 'ok',
    text: 'Battery Log was uninstalled. Close any open apps, then tap Reload in AppLoad.', besideRow: 'Battery Log', focusRow: 'Battery Log',
    focus: 'Install', described: true });
  assert.deepEqual(dialogs.splice(0), ['Uninstall Battery Log? Its saved settings are removed too.']);
  assert.equal(existsSync(join(appDir(), 'battery-log')), false);
  await page.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(await axeViolations(page), [], 'at 390 px');
  await snap(page, 'apps-get-390');
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('a declined question removes nothing and gives the focus back', async () => {
  await page.click('#tab-tablet');
  await until(async () => (await page.textContent('#installedCount')) === '1', 'the tablet count');
  const before = await rows('installedList');
  answering = false;
  await row('installedList', 'Pocket Clock').getByRole('button', { name: 'Uninstall' }).click();
  await page.waitForSelector('#askModal:not([hidden])');
  // The action's button is red and does not take the focus; Cancel does.
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('askYes').textContent,
    document.getElementById('askYes').classList.contains('danger')]), ['askNo', 'Uninstall', true]);
  assert.deepEqual(await axeViolations(page), [], 'the question at 1280 px');
  await snap(page, 'ask-uninstall-1280');
  await page.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(await axeViolations(page), [], 'the question at 390 px');
  await snap(page, 'ask-uninstall-390');
  await page.setViewportSize({ width: 1280, height: 900 });
  dialogs.length = 0;
  await page.keyboard.press('Escape');
  await page.waitForSelector('#askModal', { state: 'hidden' });
  answering = true;
  assert.equal(await page.evaluate(() => document.activeElement.closest('.app-row')?.querySelector('strong').textContent), 'Pocket Clock');
  assert.deepEqual(await rows('installedList'), before);
  assert.equal(existsSync(join(appDir(), 'notes-copy')), true);
  assert.deepEqual(dialogs, [], 'no browser dialog either');
  await page.click('#tab-get');
});

test('badges and the empty lists', async () => {
  assert.deepEqual(await page.evaluate(() => ['Hello Note', 'pocket', '!!! ???', '', 'émile zola', 'a-b c'].map(initials)),
    ['HN', 'P', '?', '?', 'ÉZ', 'AC']);
  for (const f of ['notes-copy', 'pocket-clock']) await sim.ssh('rm -rf /home/root/xovi/exthome/appload/' + f);
  await page.evaluate(() => loadApps());
  await until(async () => (await page.textContent('#installedList')).includes('No apps in AppLoad yet'), 'the empty list');
  assert.equal(await page.textContent('#installedCount'), '');
});
