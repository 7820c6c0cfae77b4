// The stream reader: follows a long job's answer line by line (the program's
// stream protocol) into a live step list, a log and a result.

const LOST_CONTACT = 'Lost contact with the tablet. If it restarted, reconnect and the installer will pick up from here.';
const CUT_OFF = 'This stopped before it finished. Check the tablet is still plugged in, then try again.';
const STATE_WORDS = { run: 'Running', ok: 'Done', fail: 'Failed', 'fail-ok': 'Done with a warning' };

let jobCancel = null; // ends the running job's stream (the program then stops the job), while one runs

// One step as a progress list shows it: its marker, its state for screen readers, its text.
const stepItem = (tag, attrs) => el(tag, { class: 'step', ...attrs },
  el('span', { class: 'mark', 'aria-hidden': 'true' }), el('span', { class: 'sr-only' }), el('span', { class: 'text' }));

// Shows a step's state on its item: "run", "ok", "fail", "fail-ok" or waiting.
function stepState(item, state) {
  item.dataset.state = state;
  item.querySelector('.mark').textContent = state === 'ok' ? '✓' : (state === 'fail' || state === 'fail-ok') ? '!' : '';
  item.querySelector('.sr-only').textContent = (STATE_WORDS[state] || 'Waiting') + ': ';
}

// Applies one STEP line to the progress list.
function stepLine(list, n, state, text, notice) {
  let item = Number.isInteger(n) && n >= 0 ? list.children[n] : undefined;
  if (!item) {
    item = stepItem('li');
    list.append(item);
  }
  stepState(item, state);
  if (state === 'fail') show(notice, text);
  else item.querySelector('.text').textContent = text;
}

// Handles one complete protocol line, recording markers in the result.
function streamLine(line, res, list, notice, log) {
  const f = line.split('|');
  const rest = f.slice(1).join('|');
  switch (f[0]) {
    case 'LOG':
      log.append(rest + '\n');
      log.scrollTop = log.scrollHeight;
      break;
    case 'STEP': stepLine(list, /^\d+$/.test(f[1] || '') ? Number(f[1]) : -1, f[2] || '', f.slice(3).join('|'), notice); break;
    case 'DONE': res.done = true; break;
    case 'BLOCKED': res.blocked = names(f[1]); break;
    case 'CRASH': res.crash = true; break;
    case 'QMDCRASH': res.qmd = { file: f[1] || '', pkg: f[2] || '' }; break;
    case 'KEEP': res.keep = f[1] || ''; break;
    case 'FORCE': res.force = f[1] || ''; break;
    case 'CULPRITS': res.culprits = names(f[1]); break;
    default: break;
  }
}

// Reads a streamed answer, calling onLine with each whole line as it arrives.
async function readLines(answer, onLine) {
  const reader = answer.body.getReader();
  const dec = new TextDecoder();
  let buf = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buf += dec.decode(value, { stream: true });
    let cut;
    while ((cut = buf.indexOf('\n')) >= 0) {
      onLine(buf.slice(0, cut));
      buf = buf.slice(cut + 1);
    }
  }
}

// Runs the job at /api/<path>, following its lines into the list, notice and
// log. While it runs, jobCancel ends it; "job-stream" on the document says
// when a job's stream starts and ends.
async function runStream(path, list, notice, log) {
  const ctl = new AbortController();
  jobCancel = ctl;
  document.dispatchEvent(new CustomEvent('job-stream'));
  try {
    const res = { done: false, blocked: [], crash: false };
    show(notice, '');
    list.replaceChildren();
    log.textContent = '';
    try {
      const answer = await api(path, undefined, false, ctl.signal);
      await readLines(answer, (line) => streamLine(line, res, list, notice, log));
    } catch (e) {
      show(notice, LOST_CONTACT);
    }
    if (!res.done && notice.hidden) show(notice, CUT_OFF);
    if (ctl.signal.aborted) show(notice, 'Cancelled. ' + NOT_ANSWERING + ', then try again.');
    return res;
  } finally {
    jobCancel = null;
    document.dispatchEvent(new CustomEvent('job-stream'));
  }
}
