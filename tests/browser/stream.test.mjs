// The page's stream reader (runStream) against canned answers: the line rules,
// chunk borders, the result record, and how a stream can end badly.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { test, launchBrowser, startProgram, cannedServer, openCanned, LOST_CONTACT, CUT_OFF } from './lib.mjs';

const bytes = (...b) => Buffer.from(b);
const DONE_ONLY = { done: true, blocked: [], crash: false };

// name, canned answer, expected: result (whole record), items ([state, text, marker]), notice, log.
const CASES = [
  ['step numbers 0, 1, 0 make two items and the repeat updates the first',
    { chunks: ['STEP|0|run|Copying\nSTEP|1|run|Checking\nSTEP|0|ok|Copied\nSTEP|1|fail-ok|Checked, one warning\nDONE\n'] },
    { result: DONE_ONLY, items: [['ok', 'Copied', '✓'], ['fail-ok', 'Checked, one warning', '!']], notice: '' }],
  ['a failing step keeps its label and shows the failure in the notice',
    { chunks: ['STEP|0|run|Installing AppLoad\nLOG|Process exited with status 1\nSTEP|0|fail|AppLoad could not be installed.\n'] },
    { result: { done: false, blocked: [], crash: false }, items: [['fail', 'Installing AppLoad', '!']],
      notice: 'AppLoad could not be installed.', log: 'Process exited with status 1\n' }],
  ['an end without DONE and without a failing step is cut off',
    { chunks: ['STEP|0|run|Working\n'] }, { items: [['run', 'Working', '']], notice: CUT_OFF }],
  ['a piece after the last line feed is dropped',
    { chunks: ['STEP|0|ok|All set\nDONE'] }, { result: { done: false, blocked: [], crash: false }, notice: CUT_OFF }],
  ['log text keeps its bars, and lines and characters split across chunks are joined',
    { chunks: ['LOG|Inkwren Installer 0.13.13\nLOG|a|b||c\nLOG|Ger', bytes(0xc3), bytes(0xa4, 0x74, 0x20, 0xe2, 0x9c), bytes(0x93), '\nDO', 'NE\n'] },
    { result: DONE_ONLY, log: 'Inkwren Installer 0.13.13\na|b||c\nGerät ✓\n', notice: '' }],
  ['markers fill the result record',
    { chunks: ['BLOCKED|foo,,bar\nCRASH|\nQMDCRASH|x.qmd|pkg-one\nKEEP|3.21.0\nFORCE|3.22.0.64\nCULPRITS|a,b\nDONE\n'] },
    { result: { done: true, blocked: ['foo', 'bar'], crash: true, qmd: { file: 'x.qmd', pkg: 'pkg-one' },
      keep: '3.21.0', force: '3.22.0.64', culprits: ['a', 'b'] } }],
  ['an empty culprit line gives an empty list, a patch file without owner an empty package',
    { chunks: ['QMDCRASH|y.qmd\nCULPRITS|\nDONE\n'] },
    { result: { done: true, blocked: [], crash: false, qmd: { file: 'y.qmd', pkg: '' }, culprits: [] } }],
  ['unknown kinds are ignored and an unknown state shows as a waiting item',
    { chunks: ['HELLO|there\nSTEP|0|queued|Later\nstep|1|ok|lower case\nDONE\n'] },
    { result: DONE_ONLY, items: [['queued', 'Later', '']], log: '' }],
  ['a refused token reads as cut off',
    { status: 403, chunks: ['forbidden\n'] }, { result: { done: false, blocked: [], crash: false }, items: [], notice: CUT_OFF }],
  ['a connection that drops mid-answer is lost contact',
    { chunks: ['STEP|0|run|Working\n'], drop: true }, { items: [['run', 'Working', '']], notice: LOST_CONTACT }],
  ['a DONE followed by a drop still reports the lost contact',
    { chunks: ['DONE\n'], drop: true }, { notice: LOST_CONTACT }],
];

let browser, program, canned, page;

before(async () => {
  const answers = {};
  CASES.forEach(([, answer], i) => { answers['canned-' + i] = answer; });
  canned = await cannedServer(answers);
  program = await startProgram();
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(await program.launchUrl());
  await openCanned(page, canned, Object.keys(answers).concat(['live']));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await canned?.close();
});

// Runs runStream in the page into fresh elements that hold leftovers from an earlier job.
function readStream(path) {
  return page.evaluate(async (p) => {
    const list = document.createElement('ol');
    list.innerHTML = '<li class="step">old item</li>';
    const notice = document.createElement('p');
    notice.textContent = 'old notice';
    const log = document.createElement('pre');
    log.textContent = 'old log\n';
    document.body.append(list, notice, log);
    const result = await runStream(p, list, notice, log);
    const items = [...list.children].map((li) => [li.dataset.state, li.querySelector('.text').textContent, li.querySelector('.mark').textContent]);
    const out = { result, items, notice: notice.hidden ? '' : notice.textContent, log: log.textContent };
    list.remove(); notice.remove(); log.remove();
    return out;
  }, path);
}

test('stream reader rules', async (t) => {
  for (const [i, [name, , want]] of CASES.entries()) {
    await t.test(name, async () => {
      const got = await readStream('canned-' + i);
      for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], key);
    });
  }
});

test('steps show while the answer is still arriving, and the token goes with the call', async () => {
  let release;
  canned.answers.live = { chunks: ['STEP|0|run|Installing Vellum\n', 'STEP|0|ok|Installing Vellum\nDONE\n'], hold: new Promise((r) => { release = r; }) };
  await page.evaluate(() => {
    const list = document.createElement('ol'); list.id = 'liveList';
    const notice = document.createElement('p'); notice.hidden = true;
    const log = document.createElement('pre');
    document.body.append(list);
    window.liveRun = runStream('live', list, notice, log);
  });
  await page.waitForFunction(() => document.querySelector('#liveList li[data-state=run]'), null, { timeout: 15000 });
  release();
  const result = await page.evaluate(() => window.liveRun);
  assert.equal(result.done, true);
  assert.equal(await page.locator('#liveList li').getAttribute('data-state'), 'ok');
  assert.equal(canned.seen.find((s) => s.path === 'live').token, program.token);
});
