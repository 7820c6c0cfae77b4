// The apps panel's Backup tab against the real program and the simulated
// tablet: the download under its dated name, restores of one and of three
// apps, a declined confirmation, and a restore whose answer is lost.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { test, launchBrowser, startProgram, startSim, axeViolations, snap, answerAsks, until } from './lib.mjs';

let browser, sim, program, page, work;
const dialogs = [];
let acceptDialogs = true;
const apps = () => join(sim.SIM_HOME, 'xovi/exthome/appload');

// A backup file holding the named apps, each with a manifest and a hidden file.
function backupOf(name, ids) {
  const dir = join(work, name + '-src');
  for (const id of ids) {
    mkdirSync(join(dir, id), { recursive: true });
    writeFileSync(join(dir, id, 'manifest.json'), JSON.stringify({ name: id }));
    writeFileSync(join(dir, id, '.settings'), 'restored ' + id);
  }
  const file = join(work, name + '.tar.gz');
  execFileSync('tar', ['-czf', file, '-C', dir, '.']);
  return file;
}

const notices = () => page.evaluate(() => {
  const text = (id) => (document.getElementById(id).hidden ? '' : document.getElementById(id).textContent);
  return { ok: text('backupOk'), warn: text('backupWarn') };
});

// Picks the file and waits until the page's question about it is answered.
async function restore(file) {
  const asked = dialogs.length;
  const chooser = page.waitForEvent('filechooser');
  await page.click('#restoreBtn');
  await (await chooser).setFiles(file);
  await until(async () => dialogs.length > asked && (await page.isHidden('#askModal')), 'the question to be answered');
}

const restoreIdle = () => page.waitForFunction(() => !document.getElementById('restoreBtn').disabled
  && document.getElementById('restoreBtn').textContent === 'Choose backup file…', null, { timeout: 120000 });

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'iw-backup-page-'));
  sim = await startSim();
  program = await startProgram({ INKWREN_SYSROOT: sim.SIM_SYSROOT });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  page.on('dialog', (d) => { dialogs.push('browser dialog: ' + d.message()); return d.dismiss(); });
  answerAsks(page, dialogs, () => acceptDialogs);
  await page.goto(await program.launchUrl());
  const r = await page.evaluate(([host, password]) => call('connect', { host, password, remember: false }),
    [sim.SIM_ADDR, sim.SIM_PASSWORD]);
  assert.equal(r.ok, true, JSON.stringify(r));
  // The page learns of the new login from its link stream and moves on from
  // the connect screen by itself; the apps view comes after that.
  await page.waitForFunction(() => document.body.dataset.link === 'up'
    && document.getElementById('screen-connect').hidden, null, { timeout: 60000 });
  await page.evaluate(() => view('apps'));
  const tab = page.getByRole('tab', { name: 'Backup' });
  if (await tab.count()) await tab.click();
  await page.waitForSelector('#backupBtn', { state: 'visible' });
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await sim?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the backup downloads under its dated name and holds the apps', async () => {
  mkdirSync(join(apps(), 'notes'), { recursive: true });
  writeFileSync(join(apps(), 'notes', '.inkwren-version'), '1.0\n');
  assert.deepEqual(await axeViolations(page), [], 'backup pane');
  const download = page.waitForEvent('download');
  await page.click('#backupBtn');
  const d = await download;
  const today = await page.evaluate(() => {
    const t = new Date();
    return t.getFullYear() + '-' + String(t.getMonth() + 1).padStart(2, '0') + '-' + String(t.getDate()).padStart(2, '0');
  });
  assert.equal(d.suggestedFilename(), 'Inkwren-Apps-Backup-' + today + '.tar.gz');
  const saved = join(work, 'download.tar.gz');
  await d.saveAs(saved);
  const members = execFileSync('tar', ['-tzf', saved]).toString().split('\n');
  assert.ok(members.includes('./notes/.inkwren-version'), members.join(' '));
  assert.deepEqual(await notices(), {
    ok: 'Your backup is downloading to your Downloads folder as Inkwren-Apps-Backup with today\'s date.', warn: '' });
  await snap(page, 'backup-pane-1280');
});

test('restores of one app and of three say so, in the singular and the plural', async () => {
  const cases = [['one', ['solo'], 'Restored 1 app. Close any open apps, then tap Reload in AppLoad to see them.'],
    ['three', ['a-app', 'b-app', 'c-app'], 'Restored 3 apps. Close any open apps, then tap Reload in AppLoad to see them.']];
  for (const [name, ids, want] of cases) {
    dialogs.length = 0;
    const file = backupOf(name, ids);
    await restore(file);
    await restoreIdle();
    assert.deepEqual(dialogs, ['Restore the apps in ' + name + '.tar.gz? Apps with the same name are replaced.']);
    assert.deepEqual(await notices(), { ok: want, warn: '' }, name);
    for (const id of ids) assert.equal(readFileSync(join(apps(), id, '.settings'), 'utf8'), 'restored ' + id);
  }
});

test('a declined confirmation restores nothing; a refused file is explained', async () => {
  acceptDialogs = false;
  dialogs.length = 0;
  await restore(backupOf('declined', ['never']));
  acceptDialogs = true;
  assert.equal(await page.isDisabled('#restoreBtn'), false);
  assert.equal(existsSync(join(apps(), 'never')), false);
  const bad = join(work, 'bad.tar.gz');
  writeFileSync(bad, 'not a backup');
  await restore(bad);
  await restoreIdle();
  assert.deepEqual(await notices(), { ok: '', warn: 'That file isn\'t an Inkwren apps backup.' });
});

test('a restore whose answer is lost says it was interrupted', async () => {
  const file = backupOf('lost', ['lost-app']);
  await page.route('**/api/restore', async (route) => { await new Promise((r) => setTimeout(r, 700)); await route.abort('connectionreset'); });
  let progress = '';
  const seen = page.waitForFunction(() => document.getElementById('restoreBtn').textContent === 'Restoring…'
    && !document.getElementById('backupProgress').hidden && document.getElementById('backupProgress').textContent);
  await restore(file);
  progress = await (await seen).jsonValue();
  await restoreIdle();
  await page.unroute('**/api/restore');
  // A small file is counted in KB (not "0 MB"), in the neutral look while it runs.
  assert.match(progress, /^Restoring 1 KB(\.|: .*) Large backups take a few minutes; keep this page open and the tablet plugged in\.$/);
  assert.equal(await page.isHidden('#backupProgress'), true);
  assert.deepEqual(await notices(), { ok: '',
    warn: 'The restore was interrupted. Check the tablet is plugged in and awake, then reconnect and try again.' });
});
