// Two open pages of one program: closing one leaves the other working, and
// the program ends once the last one has left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startProgram } from './lib.mjs';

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
  await page.goto(program.url);
  // the page's first keep-alive calls have named it to the program
  await page.waitForTimeout(2000);
  return page;
}

const exitWithin = (ms) => Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), ms))]);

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
