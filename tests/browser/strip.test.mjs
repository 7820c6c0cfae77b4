// The tablet panel and the activity strip against canned answers: how a status
// record is drawn, how each way a job can end is explained, and the follow-ups.
import { before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram, cannedServer, openCanned, answerAsks, until, CUT_OFF } from './lib.mjs';

const stream = (...lines) => ({ chunks: [lines.map((l) => l + '\n').join('')] });
const OK_STATUS = { machine: 'reMarkable Ferrari', os: '3.22.0.64', supported: true, appload: true, running: true,
  vellum: true, needsRepair: false, problems: [], crashed: false, keep: '', disk: '9.5G', services: '4' };

let browser, program, canned, page;
const dialogs = [];
let acceptDialogs = true;

before(async () => {
  canned = await cannedServer({ status: { json: { ok: true, status: OK_STATUS } } });
  program = await startProgram();
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on('dialog', (d) => { dialogs.push('browser dialog: ' + d.message()); return d.dismiss(); });
  answerAsks(page, dialogs, () => acceptDialogs);
  await page.goto(await program.launchUrl());
  await openCanned(page, canned, ['status', 'job', 'repair', 'start', 'remove-pkgs', 'qmd-off', 'updates', 'update-core', 'diagnose', 'quit']);
  await page.evaluate(() => view('apps'));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await canned?.close();
});

beforeEach(() => { canned.seen.length = 0; dialogs.length = 0; acceptDialogs = true; });

const calls = (path) => canned.seen.filter((s) => s.path === path).length;

// The strip as the user sees it.
const strip = () => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const text = (id) => ($(id).hidden ? '' : $(id).textContent);
  return {
    kind: $('activity').className.replace('card strip', '').trim(),
    title: $('actTitle').textContent,
    warn: text('actErr'),
    ok: text('actOk'),
    buttons: [...$('actBtns').children].map((b) => b.textContent),
    closable: !$('actClose').hidden,
  };
});

test('a status record is drawn in the panel and the top bar', async (t) => {
  const cases = [
    ['Paper Pro Move, off, stopped services',
      { machine: 'reMarkable Chiappa', os: '3.22.0.64', disk: '3.1G', services: '0', running: false },
      { model: 'Paper Pro Move', os: 'Software 3.22.0.64', disk: '3.1 GB', svc: 'Stopped', state: 'AppLoad is off',
        health: 'Press the power button three times, or start it here.', lamp: 'lamp', toggle: 'Start AppLoad', togglePrimary: true, repairPrimary: false }],
    ['Paper Pro, on, kept on new software',
      { machine: 'reMarkable Ferrari', os: '3.21.0', disk: '512M', services: '3', running: true, keep: '3.21.0' },
      { model: 'Paper Pro', disk: '512 MB', svc: '3 running', state: 'AppLoad is on',
        health: 'Working. No AppLoad update for software 3.21.0 yet.', lamp: 'lamp on', toggle: 'Turn off', togglePrimary: false }],
    ['empty texts and a repair needed',
      { machine: '', os: '', disk: '', services: '', running: true, needsRepair: true, problems: ['x'] },
      { model: 'Tablet', os: '', disk: '–', svc: '–', health: 'Needs a repair.', healthBad: true, lamp: 'lamp bad', repairPrimary: true }],
    ['a crashed start and an unreadable services count',
      { machine: 'odd-board', os: '3.20', disk: '1.2T', services: 'n/a', crashed: true },
      { model: 'odd-board', disk: '1.2T', svc: 'Stopped', health: "The last start crashed the tablet's screen.", healthBad: true, lamp: 'lamp bad' }],
  ];
  for (const [name, rec, want] of cases) {
    await t.test(name, async () => {
      const got = await page.evaluate((r) => {
        renderStatus(r);
        const $ = (id) => document.getElementById(id);
        return {
          model: $('devModel').textContent, os: $('devOs').textContent, chip: $('chipModel').textContent,
          disk: $('factDisk').textContent, svc: $('factSvc').textContent, state: $('stateLine').textContent,
          health: $('healthLine').textContent, healthBad: $('healthLine').classList.contains('bad'),
          lamp: $('lamp').className, toggle: $('toggleBtn').textContent,
          togglePrimary: $('toggleBtn').classList.contains('primary'), repairPrimary: $('repairBtn').classList.contains('primary'),
        };
      }, rec);
      for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], key);
      assert.equal(got.chip, got.model);
    });
  }
});

test('each way a job ends is explained with a way on', async (t) => {
  const cases = [
    ['finished', stream('STEP|0|run|A', 'STEP|0|ok|A', 'DONE'),
      { kind: 'ok', ok: 'All good here.', buttons: [] }],
    ['finished without a success text', stream('DONE'), { kind: 'ok', ok: 'Done.' }, ''],
    ['two culprits removed', stream('CULPRITS|foo,bar', 'DONE'),
      { kind: 'ok', ok: "Removed foo, bar because they crash the tablet's screen on this software. Everything else is back on. You can reinstall them once an update supports this software." }],
    ['one culprit removed', stream('CULPRITS|foo', 'DONE'),
      { ok: "Removed foo because it crashes the tablet's screen on this software. Everything else is back on. You can reinstall it once an update supports this software." }],
    ['no culprit found', stream('CULPRITS|', 'DONE'), { kind: 'ok', ok: 'All your add-ons work, and AppLoad is running.' }],
    ['kept on new software', stream('KEEP|3.23.0', 'STEP|0|fail-ok|Kept', 'DONE'),
      { kind: 'attn', ok: 'AppLoad is running. It has no update for software 3.23.0 yet, so the version already on your tablet is kept. The installer checks again for an update later.' }],
    ['cut off', stream('STEP|0|run|A'), { kind: 'warn', warn: CUT_OFF, buttons: ['Try again'], closable: true }],
    ['blocked by core packages only', stream('BLOCKED|appload,xovi', 'STEP|0|fail|Blocked.'),
      { kind: 'warn', warn: "AppLoad doesn't support this tablet software yet. Switch back to the previous version until it does, or try again in a few days.", buttons: ['Software versions'] }],
    ['blocked by an add-on', stream('BLOCKED|foo,appload', 'STEP|0|fail|Blocked.'),
      { warn: "These add-ons don't have a version for this tablet software yet: foo. Remove them to finish, and reinstall them once they're updated. Add-ons that need them are removed too. AppLoad and your apps from Inkwren aren't affected.",
        buttons: ['Remove it and continue', 'Not now'] }],
    ['a crash blamed on an add-on\'s patch file', stream('QMDCRASH|x.qmd|foo', 'CRASH|', 'STEP|0|fail|Crashed.'),
      { warn: "The add-on foo doesn't work on this tablet software: its file x.qmd stopped the tablet's screen from starting. Turn the file off to get AppLoad back (it's set aside, not deleted), or remove the add-on and reinstall it once it's updated.",
        buttons: ['Turn off x.qmd', 'Remove foo', 'Find the crashing add-on'] }],
    ['a crash blamed on a core patch file', stream('QMDCRASH|y.qmd|xovi', 'CRASH|', 'STEP|0|fail|Crashed.'),
      { warn: "The patch file y.qmd stopped the tablet's screen from starting on this tablet software. Turn it off to get AppLoad back. It's set aside, not deleted.",
        buttons: ['Turn off y.qmd', 'Find the crashing add-on'] }],
    ['a crash without a named file', stream('CRASH|', 'STEP|0|fail|Crashed.'),
      { kind: 'warn', warn: 'Crashed.', buttons: ['Find the crashing add-on'] }],
  ];
  for (const [name, answer, want, success = 'All good here.'] of cases) {
    await t.test(name, async () => {
      canned.answers.job = answer;
      const result = await page.evaluate((s) => job('job', 'Testing', 'A test job', s), success);
      assert.equal(typeof result, 'object');
      const got = await strip();
      assert.equal(got.title, 'Testing');
      for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], key);
    });
  }
});

test('while a job runs the tablet is locked and a second job does nothing', async () => {
  let release;
  canned.answers.job = { chunks: ['STEP|0|run|Slow\n', 'DONE\n'], hold: new Promise((r) => { release = r; }) };
  await page.evaluate(() => { window.first = job('job', 'First', '', ''); });
  await page.waitForFunction(() => document.querySelector('#actSteps li'));
  const during = await page.evaluate(async () => ({
    second: await job('job', 'Second', '', ''),
    busy,
    disabled: ['toggleBtn', 'repairBtn', 'findBtn', 'osBtn'].map((id) => document.getElementById(id).disabled),
    closable: !document.getElementById('actClose').hidden,
    title: document.getElementById('actTitle').textContent,
  }));
  assert.deepEqual(during, { second: undefined, busy: true, disabled: [true, true, true, true], closable: false, title: 'First' });
  release();
  await page.evaluate(() => window.first);
  assert.equal(calls('job'), 1);
  assert.equal(calls('status'), 1, 'the status is read once after the job');
  assert.deepEqual(await page.evaluate(() => [busy, document.getElementById('toggleBtn').disabled]), [false, false]);
});

test('"Try again" runs the same job again', async () => {
  canned.answers.job = stream('STEP|0|run|A');
  await page.evaluate(() => job('job', 'Retry me', 'sub', 'Fine.'));
  canned.answers.job = stream('DONE');
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.waitForFunction(() => !document.getElementById('actOk').hidden);
  assert.equal(calls('job'), 2);
  assert.deepEqual(await strip(), { kind: 'ok', title: 'Retry me', warn: '', ok: 'Fine.', buttons: [], closable: true });
});

test('removing blocking add-ons repairs and names what else went', async () => {
  canned.answers.job = stream('BLOCKED|foo', 'STEP|0|fail|Blocked.');
  canned.answers['remove-pkgs'] = { json: { ok: true, removed: ['foo', 'needs-foo'] } };
  canned.answers.repair = stream('DONE');
  await page.evaluate(() => job('job', 'Updating', '', ''));
  await page.getByRole('button', { name: 'Remove it and continue' }).click();
  await page.waitForFunction(() => /Also removed/.test(document.getElementById('actOk').textContent));
  assert.deepEqual(JSON.parse(canned.seen.find((s) => s.path === 'remove-pkgs').body), { names: ['foo'] });
  const got = await strip();
  assert.equal(got.title, 'Fixing AppLoad');
  assert.equal(got.ok, 'AppLoad is repaired and running. Also removed needs-foo, which needed foo. Reinstall it once foo supports this tablet software.');
});

test('a failed follow-up call shows its error and leaves the buttons disabled', async () => {
  canned.answers.job = stream('QMDCRASH|x.qmd|foo', 'CRASH|', 'STEP|0|fail|Crashed.');
  canned.answers['qmd-off'] = { json: { ok: false, error: 'That file is not there any more.' } };
  await page.evaluate(() => job('job', 'Starting', '', ''));
  await page.getByRole('button', { name: 'Turn off x.qmd' }).click();
  await page.waitForFunction(() => document.getElementById('actErr').textContent === 'That file is not there any more.');
  assert.deepEqual(JSON.parse(canned.seen.find((s) => s.path === 'qmd-off').body), { name: 'x.qmd' });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#actBtns button')].map((b) => b.disabled)), [true, true, true]);
  assert.equal(calls('start'), 0);
});

test('automatic care updates AppLoad first, then offers the add-on updates', async () => {
  canned.answers.updates = { json: { ok: true, online: true, updates: [
    { name: 'appload', from: '0.5.0-r1', to: '0.6.0-r4', core: true },
    { name: 'foo', from: '1.0-r0', to: '1.2.3-r12', core: false },
    { name: 'bar', from: '2', to: '3', core: false }] } };
  canned.answers['update-core'] = stream('STEP|0|run|Updating AppLoad', 'STEP|0|ok|Updating AppLoad', 'DONE');
  await page.evaluate(() => { status = { ...status, crashed: false, needsRepair: false }; return autoCare(); });
  assert.equal(calls('update-core'), 1);
  const got = await strip();
  assert.deepEqual(got, { kind: 'attn', title: '2 add-on updates are available', warn: '', ok: '',
    buttons: ['Update add-ons', 'Not now'], closable: true });
  assert.equal(await page.textContent('#actSub'), 'foo 1.2.3, bar 3');
  await page.getByRole('button', { name: 'Not now' }).click();
  assert.equal(await page.isHidden('#activity'), true);
});

test('automatic care after a crashed start offers the crash finder and runs nothing', async () => {
  await page.evaluate(() => { status = { ...status, crashed: true }; return autoCare(); });
  const got = await strip();
  assert.equal(got.title, "The tablet's screen crashed last time AppLoad started");
  assert.deepEqual(got.buttons, ['Find the crashing add-on', 'Not now']);
  assert.equal(canned.seen.length, 0);
});

test('the running marker stands still when the user prefers reduced motion', async () => {
  canned.answers.job = { chunks: ['STEP|0|run|Slow\n'] };
  await page.evaluate(() => job('job', 'Still', '', ''));
  const spin = () => page.evaluate(() => {
    const li = document.createElement('li'); li.className = 'step'; li.dataset.state = 'run';
    li.innerHTML = '<span class="mark"></span>'; document.getElementById('actSteps').append(li);
    const name = getComputedStyle(li.firstChild).animationName; li.remove(); return name;
  });
  assert.equal(await spin(), 'spin');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await spin(), 'none');
  await page.emulateMedia({ reducedMotion: 'no-preference' });
});

test('the diagnose job asks first, and declining starts nothing', async () => {
  acceptDialogs = false;
  assert.equal(await page.evaluate(() => diagnose()), undefined);
  assert.match(dialogs[0], /^Test each add-on on its own\?/);
  assert.equal(await page.evaluate(() => document.getElementById('askYes').textContent), 'Test add-ons');
  assert.equal(calls('diagnose'), 0);
  acceptDialogs = true;
  canned.answers.diagnose = stream('CULPRITS|', 'DONE');
  await page.click('#findBtn');
  await page.waitForFunction(() => document.getElementById('actOk').textContent === 'All your add-ons work, and AppLoad is running.');
  assert.equal(await page.textContent('#actTitle'), 'Finding the crashing add-on');
  // With no add-ons at all there is no culprit line, and nothing is said to work.
  canned.answers.diagnose = stream('STEP|1|ok|No add-ons to test', 'DONE');
  await page.click('#findBtn');
  await page.waitForFunction(() => document.getElementById('actOk').textContent ===
    'There are no add-ons to test, and AppLoad runs on its own.');
  assert.deepEqual(dialogs.filter((d) => d.startsWith('browser dialog')), [], 'no browser dialogs');
});

test('the strip lists every step from the start, in reading order', async () => {
  canned.answers.job = stream('STEP|0|wait|Alpha', 'STEP|1|wait|Bravo', 'STEP|2|wait|Charlie', 'STEP|3|wait|Delta',
    'STEP|4|wait|Echo', 'STEP|0|run|Alpha', 'STEP|0|ok|Alpha', 'STEP|1|run|Bravo');
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(() => job('job', 'Five steps', '', ''));
  const items = await page.$$eval('#actSteps .step', (els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return { state: e.dataset.state, text: e.querySelector('.text').textContent, left: Math.round(r.left), top: Math.round(r.top) };
  }));
  assert.deepEqual(items.map((i) => [i.state, i.text]),
    [['ok', 'Alpha'], ['run', 'Bravo'], ['wait', 'Charlie'], ['wait', 'Delta'], ['wait', 'Echo']]);
  // Columns, filled downwards: the second step sits under the first.
  assert.ok(new Set(items.map((i) => i.left)).size > 1, JSON.stringify(items));
  assert.equal(items[1].left, items[0].left, JSON.stringify(items));
  assert.ok(items[1].top > items[0].top, JSON.stringify(items));
});

test('the panel\'s Repair button runs the repair job, and automatic repair names the problems', async () => {
  canned.answers.repair = stream('STEP|0|run|Checking', 'STEP|0|ok|Checking', 'DONE');
  await page.click('#repairBtn');
  await page.waitForFunction(() => !document.getElementById('actOk').hidden);
  assert.equal(await page.textContent('#actTitle'), 'Repairing AppLoad');
  assert.equal(await page.textContent('#actSub'), 'Keep the tablet plugged in and on Wi-Fi. Your apps are kept.');
  assert.equal(await page.textContent('#actOk'), 'AppLoad is repaired and running.');
  await page.evaluate(() => { status = { ...status, problems: ['Some of AppLoad\'s files are missing.', 'A check of your add-ons didn\'t finish.'] }; return repair(true); });
  assert.equal(await page.textContent('#actTitle'), 'Fixing AppLoad');
  assert.equal(await page.textContent('#actSub'),
    "Some of AppLoad's files are missing. A check of your add-ons didn't finish. Keep the tablet plugged in and on Wi-Fi.");
  assert.equal(calls('repair'), 2);
});

test('Quit while a job runs asks first; declining leaves everything as it was', async () => {
  canned.answers.quit = { json: { ok: true } };
  await page.evaluate(() => lockTablet(true));
  acceptDialogs = false;
  await page.click('#quitBtn');
  await until(() => dialogs.length && page.isHidden('#askModal'), 'the question to be answered');
  assert.deepEqual(dialogs, ['Something is still running on the tablet. Quit anyway?']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'quitBtn', 'focus back on Quit');
  assert.equal(calls('quit'), 0);
  assert.equal(await page.isVisible('#screen-apps'), true);
  acceptDialogs = true;
  await page.click('#quitBtn');
  await page.waitForSelector('h1:has-text("The installer has quit")');
  assert.equal(calls('quit'), 1);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'The installer has quit');
});
