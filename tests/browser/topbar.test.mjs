// The top bar and the connect screen's own logic against canned answers: the
// version and new-version link, the saved login's choice of call, the detail
// line of a failed connect, the unsupported-tablet warning and Forget.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram, cannedServer, openCanned } from './lib.mjs';

const PATHS = ['saved', 'about', 'connect', 'connect-saved', 'forget', 'status', 'updates'];
const SETUP_STATUS = { machine: 'imx8mm-board', os: '3.22.0.5', supported: false, appload: false, running: false,
  vellum: false, needsRepair: false, problems: [], crashed: false, keep: '', disk: '20G', services: '4' };

let browser, program, canned;

before(async () => {
  canned = await cannedServer({
    saved: { json: { ok: true, saved: true } },
    about: { json: { ok: true, version: '0.13.13' } },
    forget: { json: { ok: true } },
  });
  program = await startProgram();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await canned?.close();
});

// A page of the program whose calls to PATHS get the canned answers from load on.
async function openPage() {
  const page = await browser.newPage();
  await openCanned(page, canned, PATHS);
  await page.goto(await program.launchUrl());
  await page.waitForFunction(() => hasSaved, null, { timeout: 15000 });
  return page;
}

const sent = (path) => canned.seen.filter((s) => s.path === path).map((s) => JSON.parse(s.body || '{}'));

test('the version text and the new-version link follow the about answer', async (t) => {
  const page = await openPage();
  const cases = [
    ['a released version', { ok: true, version: '0.13.13' }, { version: 'Version 0.13.13', link: null }],
    ['a development build', { ok: true, version: 'dev' }, { version: '', link: null }],
    ['a newer version without a link', { ok: true, version: '0.13.13', latest: '0.14.0' }, { version: 'Version 0.13.13', link: null }],
    ['a newer version with its link', { ok: true, version: '0.13.13', latest: '0.14.0', url: 'https://example.invalid/get' },
      { version: 'Version 0.13.13', link: ['Get version 0.14.0', 'https://example.invalid/get', '_blank', 'A newer Inkwren Installer is available'] }],
  ];
  for (const [name, answer, want] of cases) {
    await t.test(name, async () => {
      canned.answers.about = { json: answer };
      const got = await page.evaluate(async () => {
        const link = document.getElementById('newVersion');
        link.hidden = true;
        await loadAbout();
        return { version: document.getElementById('version').textContent,
          link: link.hidden ? null : [link.textContent, link.href, link.target, link.title] };
      });
      assert.deepEqual(got, want);
    });
  }
  await page.close();
});

test('a saved login: an empty password with Remember ticked uses it, and the unsupported tablet is named', async () => {
  canned.seen.length = 0;
  canned.answers['connect-saved'] = { json: { ok: true, status: SETUP_STATUS } };
  const page = await openPage();
  assert.equal(await page.getAttribute('#password', 'placeholder'), 'Using your saved password');
  assert.equal(await page.isChecked('#remember'), true);
  assert.equal(await page.evaluate(() => document.getElementById('password').required), false);
  await page.click('#connectBtn');
  await page.waitForSelector('#screen-setup', { state: 'visible' });
  assert.equal(sent('connect-saved').length, 1);
  assert.equal(sent('connect').length, 0);
  assert.equal(await page.textContent('#unsupported'), "This tablet isn't a Paper Pro or Paper Pro Move, so these apps won't run on it.");
  assert.equal(await page.textContent('#chipModel'), 'imx8mm-board');
  assert.equal(await page.isVisible('#forgetLink'), false, 'on another screen now');
  await page.close();
});

test('a saved login with Remember unticked sends the typed (empty) password instead', async () => {
  canned.seen.length = 0;
  canned.answers.connect = { json: { ok: true, status: { ...SETUP_STATUS, supported: true } } };
  const page = await openPage();
  await page.setChecked('#remember', false);
  await page.click('#connectBtn');
  await page.waitForSelector('#screen-setup', { state: 'visible' });
  assert.deepEqual(sent('connect'), [{ host: '10.11.99.1', password: '', remember: false }]);
  assert.equal(sent('connect-saved').length, 0);
  assert.equal(await page.isVisible('#unsupported'), false);
  assert.equal(await page.evaluate(() => document.getElementById('forgetLink').hidden), true);
  await page.close();
});

test('a failed connect shows its error, and the detail line only when there is one', async () => {
  const page = await openPage();
  await page.fill('#password', 'pw');
  canned.answers.connect = { json: { ok: false, error: 'No tablet answered.', detail: '10.11.99.1:22: connection refused' } };
  await page.click('#connectBtn');
  await page.waitForSelector('#connectErr:not([hidden])');
  assert.equal(await page.textContent('#connectErr'), 'No tablet answered.');
  assert.equal(await page.textContent('#connectDetail'), 'Technical detail: 10.11.99.1:22: connection refused');
  assert.equal(await page.textContent('#connectBtn'), 'Connect');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  canned.answers.connect = { json: { ok: false, error: 'Something went wrong. Please try again.' } };
  await page.click('#connectBtn');
  await page.waitForFunction(() => document.getElementById('connectErr').textContent.startsWith('Something'));
  assert.equal(await page.isVisible('#connectDetail'), false);
  await page.close();
});

test('Forget clears the saved login from the form', async () => {
  canned.seen.length = 0;
  const page = await openPage();
  await page.click('#forgetLink');
  await page.waitForFunction(() => !hasSaved);
  assert.equal(sent('forget').length, 1);
  assert.deepEqual(await page.evaluate(() => {
    const pw = document.getElementById('password');
    return [pw.placeholder, pw.required, document.getElementById('remember').checked,
      document.getElementById('forgetLink').hidden, document.activeElement.id];
  }), ['', true, false, true, 'password']);
  await page.close();
});

test('a dialog takes the focus, keeps Tab inside, and gives the focus back when Escape closes it', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    const d = document.createElement('div');
    d.className = 'modal'; d.id = 'testDialog'; d.hidden = true;
    d.innerHTML = '<div class="sheet" role="dialog" aria-label="Test"><button type="button" class="close" aria-label="Close">×</button>' +
      '<input id="dlgField" aria-label="Field"><button type="button" id="dlgLast">OK</button></div>';
    document.body.append(d);
    document.getElementById('quitBtn').focus();
    openModal(d);
  });
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.className);
  assert.equal(await focused(), 'close');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'dlgField');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'dlgLast');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'close', 'Tab wraps to the first control');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'dlgLast', 'Shift+Tab wraps to the last');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#testDialog'), true);
  assert.equal(await focused(), 'quitBtn');
  // The close button and the dimmed layer close it too.
  await page.evaluate(() => openModal(document.getElementById('testDialog')));
  await page.click('#testDialog .close');
  assert.equal(await page.isHidden('#testDialog'), true);
  await page.evaluate(() => openModal(document.getElementById('testDialog')));
  await page.mouse.click(5, 5);
  assert.equal(await page.isHidden('#testDialog'), true);
  await page.close();
});
