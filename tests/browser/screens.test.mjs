// The page's screen registry: a call to a screen or an entry point that does
// not exist fails at once and says which in the console; the page starts
// without an error of its own.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram } from './lib.mjs';

let browser, program, page;
const errors = [];

before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push('uncaught: ' + e.message));
  await page.goto(await program.launchUrl());
  await page.waitForSelector('#screen-connect', { state: 'visible', timeout: 30000 });
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('an unknown screen or entry point throws and is named in the console', async () => {
  assert.deepEqual(errors, [], 'the page started cleanly');
  const cases = [
    [['nowhere', 'open'], /no screen "nowhere"/],
    [['versions', 'close'], /"versions" has no entry point "close"/],
  ];
  for (const [args, want] of cases) {
    errors.length = 0;
    const thrown = await page.evaluate((a) => { try { screen(...a); return null; } catch (e) { return e.message; } }, args);
    assert.match(thrown || '', want);
    assert.equal(errors.length, 1);
    assert.match(errors[0], want);
  }
});

test('a known entry point runs', async () => {
  await page.evaluate(() => screen('versions', 'open'));
  await page.waitForSelector('#osModal:not([hidden])');
});
