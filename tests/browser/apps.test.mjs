// The apps tabs against the real program, the simulated tablet and the
// sample catalog: install, update, reinstall, remove and uninstall, install
// from a file, and a refused zip's message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync, readFileSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startProgram, startSim, axeViolations, snap, until, ROOT, QUICK_TABLET } from './lib.mjs';

let browser, sim, program, page, catalog, catalogUrl;
const dialogs = [];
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
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  await page.goto(program.url);
  await page.click('summary:has-text("Tablet not found?")');
  await page.fill('#host', sim.SIM_ADDR);
  await page.fill('#password', sim.SIM_PASSWORD);
  await page.click('#connectBtn');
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

async function press(list, title, button, done) {
  await row(list, title).getByRole('button', { name: button }).click();
  await until(async () => (await notice(done[0])) || (await notice(done[1])), 'the action to finish', 120000);
}

test('the catalog shows what is installed and what has an update', async () => {
  assert.deepEqual(await rows('catalogList'), [
    { badge: 'HN', title: 'Hello Note', tag: '', tagKind: '', desc: 'A QML page that greets you: the smallest AppLoad app.', buttons: ['Install'] },
    { badge: 'PC', title: 'Pocket Clock', tag: '', tagKind: '', desc: 'A clock face drawn by a small arm64 program.', buttons: ['Install'] },
    { badge: 'BL', title: 'Battery Log', tag: 'Update available', tagKind: 'update',
      desc: 'Notes the battery level in a log file every few minutes, from a shell script.', buttons: ['Update*', 'Remove'] },
  ]);
  await until(async () => (await page.textContent('#installedCount')) === '1', 'the tablet count');
  assert.deepEqual(await axeViolations(page), []);
  await snap(page, 'apps-get-1280');
});

test('install, update and reinstall from the catalog', async () => {
  await press('catalogList', 'Hello Note', 'Install', ['getOk', 'getWarn']);
  assert.equal(await notice('getOk'), 'Hello Note is on your tablet. Close any open apps, then tap Reload in AppLoad to see it.');
  assert.equal(readFileSync(join(appDir(), 'hello-note', '.inkwren-version'), 'utf8'), '1.0\n');
  await press('catalogList', 'Battery Log', 'Update', ['getOk', 'getWarn']);
  assert.equal(await notice('getOk'), 'Battery Log is on your tablet. Close any open apps, then tap Reload in AppLoad to see it.');
  assert.equal(readFileSync(join(appDir(), 'battery-log', '.inkwren-version'), 'utf8'), '2.0\n');
  await press('catalogList', 'Hello Note', 'Reinstall', ['getOk', 'getWarn']);
  const list = await rows('catalogList');
  assert.deepEqual(list.map((r) => [r.title, r.tag, r.buttons.join(' ')]), [
    ['Hello Note', 'Installed', 'Reinstall Remove'],
    ['Pocket Clock', '', 'Install'],
    ['Battery Log', 'Installed', 'Reinstall Remove'],
  ]);
  assert.equal(list[0].tagKind, 'ok');
});

test('install from a file, and a refused zip', async () => {
  const zip = Buffer.from(await (await fetch(catalogUrl.replace('catalog.json', 'apps/pocket-clock.zip'))).arrayBuffer());
  await page.locator('#filePick').setInputFiles({ name: 'Notes (Copy).zip', mimeType: 'application/zip', buffer: zip });
  await until(async () => (await notice('getOk')) || (await notice('getWarn')), 'the upload to finish', 120000);
  assert.equal(await notice('getOk'), 'Installed as \u201cnotes-copy\u201d. Close any open apps, then tap Reload in AppLoad to see it.');
  assert.equal(await page.textContent('#fileBtn'), 'Install from a file…');
  assert.equal(readFileSync(join(appDir(), 'notes-copy', '.inkwren-version'), 'utf8'), 'local\n');

  await page.locator('#filePick').setInputFiles({ name: 'broken.zip', mimeType: 'application/zip', buffer: Buffer.from('not a zip') });
  await until(async () => (await notice('getWarn')), 'the refusal', 60000);
  assert.equal(await notice('getWarn'), "That file isn't a valid zip.");
  assert.equal(await notice('getOk'), '');
  assert.equal(existsSync(join(appDir(), 'broken')), false);
});

test('the tablet tab lists every app and uninstalls', async () => {
  await page.click('#tab-tablet');
  await until(async () => (await page.textContent('#installedCount')) === '3', 'the tablet count');
  assert.deepEqual((await rows('installedList')).map((r) => [r.title, r.desc, r.buttons.join(' ')]), [
    ['Battery Log', 'Folder battery-log, version 2.0', 'Uninstall'],
    ['Hello Note', 'Folder hello-note, version 1.0', 'Uninstall'],
    ['Pocket Clock', 'Folder notes-copy, version local', 'Uninstall'],
  ]);
  assert.deepEqual(await axeViolations(page), []);
  await press('installedList', 'Hello Note', 'Uninstall', ['tabletOk', 'tabletWarn']);
  assert.deepEqual(dialogs.splice(0), ['Uninstall Hello Note? Its saved settings are removed too.']);
  assert.equal(await notice('tabletOk'), 'Hello Note was uninstalled. Close any open apps, then tap Reload in AppLoad.');
  assert.equal(existsSync(join(appDir(), 'hello-note')), false);
  await until(async () => (await page.textContent('#installedCount')) === '2', 'the new count');

  await page.click('#tab-get');
  await until(async () => (await rows('catalogList'))[0].buttons.join(' ') === 'Install', 'the catalog to follow');
  await press('catalogList', 'Battery Log', 'Remove', ['getOk', 'getWarn']);
  assert.equal(await notice('getOk'), 'Battery Log was removed. Close any open apps, then tap Reload in AppLoad.');
  assert.equal(existsSync(join(appDir(), 'battery-log')), false);
  await page.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(await axeViolations(page), [], 'at 390 px');
  await snap(page, 'apps-get-390');
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('badges and the empty lists', async () => {
  assert.deepEqual(await page.evaluate(() => ['Hello Note', 'pocket', '!!! ???', '', 'émile zola', 'a-b c'].map(initials)),
    ['HN', 'P', '?', '?', 'ÉZ', 'AC']);
  for (const f of ['notes-copy', 'pocket-clock']) await sim.ssh('rm -rf /home/root/xovi/exthome/appload/' + f);
  await page.evaluate(() => loadApps());
  await until(async () => (await page.textContent('#installedList')).includes('No apps in AppLoad yet'), 'the empty list');
  assert.equal(await page.textContent('#installedCount'), '');
});
