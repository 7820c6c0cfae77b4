// The page opens from the program's one-time launch address only; two open
// pages of one program: closing one leaves the other working, and the
// program ends once the last one has left.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram } from './lib.mjs';

let browser, program;

before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function openPage() {
  const page = await browser.newPage();
  await page.goto(await program.launchUrl());
  // the page's first keep-alive calls have named it to the program
  await page.waitForTimeout(2000);
  return page;
}

const exitWithin = (ms) => Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), ms))]);

test('the launch address opens the page once, drops its code from the address bar, and survives a reload', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const launch = await program.launchUrl();
  await page.goto(launch);
  await page.waitForSelector('#screen-connect', { state: 'visible', timeout: 30000 });
  assert.equal(page.url(), program.url);
  await page.reload();
  await page.waitForSelector('#screen-connect', { state: 'visible', timeout: 30000 });
  // Another browser without the cookie: neither the used code nor the bare address gives the page.
  const other = await browser.newPage();
  for (const url of [launch, program.url]) {
    const answer = await other.goto(url);
    assert.equal(answer.status(), 403);
    assert.match(await other.textContent('h1'), /Open Inkwren Installer again/);
    assert.equal((await other.content()).includes(program.token), false);
  }
  await other.close();
  await context.close();
});

test('closing one of two pages keeps the program for the other; closing both ends it', async () => {
  const first = await openPage();
  const second = await openPage();
  await first.close({ runBeforeUnload: true });
  assert.equal(await exitWithin(12000), 'still running', 'the other page is still open');
  const answer = await second.evaluate(() => call('ping', { page: PAGE_ID }));
  assert.deepEqual(answer, { ok: true });
  await second.close({ runBeforeUnload: true });
  assert.equal(await exitWithin(20000), 0);
});
