// The page: takes a dump from the file picker or a drop, has the library list
// it in the chosen mode, and shows the listing, the messages, the status and
// the exported MIDI files. Every text shown comes from the library's run.
'use strict';

const TABS = {
  m: { file: 'midi', title: 'MIDI export', busy: 'Making the MIDI files…' },
  '': { file: 'plain', title: 'plain listing', busy: 'Making the plain listing…' },
  a: { file: 'all', title: 'all information', busy: 'Making the listing with all information…' },
  d: { file: 'dump', title: 'hex dump', busy: 'Making the hex dump…' },
  s: { file: 'sc', title: 'SC-like text', busy: 'Making the SC-like text…' },
  q: { file: 'qyt', title: 'QYT text', busy: 'Making the QYT text…' },
  c: { file: 'check', title: 'check', busy: 'Checking the dump…' },
};

const $ = (id) => document.getElementById(id);

// Each byte as one character: the listings are bytes (the hex dump's
// character column passes some through raw), and this keeps every one visible.
function latin1(bytes, from = 0, to = bytes.length) {
  let s = '';
  for (let i = from; i < to; i += 8192) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(to, i + 8192)));
  }
  return s;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

/// Bytes as text: UTF-8 where they are valid UTF-8 (file names are), else
/// each byte as one character, so that every byte stays visible.
function text(bytes, from = 0, to = bytes.length) {
  const part = bytes.subarray(from, to);
  let ascii = true;
  for (let i = 0; i < part.length; ++i) {
    if (part[i] >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return latin1(part);
  try {
    return utf8.decode(part);
  } catch (e) {
    return latin1(part);
  }
}

/// A control character as something that can be seen: C0 and DEL as their
/// Unicode pictures (one column wide, so the lines of a block header error
/// still line up), C1 as its code.
function visibleControls(line) {
  return line.replace(/[\x00-\x09\x0b-\x1f\x7f-\x9f]/g, (c) => {
    const code = c.charCodeAt(0);
    if (code < 0x20) return String.fromCharCode(0x2400 + code);
    if (code === 0x7f) return '\u2421';
    return `<${code.toString(16).toUpperCase()}>`;
  });
}

/// Standard error as a terminal shows it: each progress counter (a carriage
/// return, then "input = N") overwrites the one before. Every other control
/// byte comes from the dump itself (a damaged block header is written out as
/// characters) and is shown as a picture of itself, never acted on.
function terminalText(bytes) {
  return text(bytes)
    .split('\n')
    .map((line) => {
      const progress = /^(?:\rinput = \d+)+/.exec(line);
      if (!progress) return visibleControls(line);
      const last = progress[0].slice(progress[0].lastIndexOf('\r') + 1);
      const rest = line.slice(progress[0].length);
      // A message written right after the progress counter is no part of it:
      // it starts its own line.
      return rest ? last + '\n' + visibleControls(rest) : last;
    })
    .join('\n');
}

/// The run's error: the lines after its last progress line, as the terminal
/// shows them (a block header error is two lines).
function errorOf(messages) {
  const lines = messages.split('\n');
  let from = 0;
  lines.forEach((l, i) => {
    if (/^input = \d+$/.test(l) || l === '*** VEK START ***') from = i + 1;
  });
  const tail = lines.slice(from).filter((l) => l.trim() !== '');
  // Progress overwritten by the error itself stays the error.
  return tail.join('\n');
}

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// --- The engine: a worker when the browser allows one, else this window.

function startEngine() {
  let worker = null;
  let local = null;
  let nextId = 1;
  const waiting = new Map();
  let replay = null;  // the last load, for a switch to the local engine

  function useLocal(reason) {
    if (local) return;
    console.warn('VEK runs in the page itself:', reason);
    if (worker) worker.terminate();
    worker = null;
    local = vekWorkerMain();
    $('engine-kind').textContent = '(in this window)';
    document.body.dataset.engine = 'window';
    const pending = [...waiting.values()];
    waiting.clear();
    const chain = replay ? local.request(replay) : Promise.resolve();
    for (const p of pending) {
      chain.then(() => local.request(p.msg)).then((r) => p.resolve(r.reply), p.reject);
    }
  }

  try {
    const source =
      'const engine = (' + vekWorkerMain.toString() + ')();\n' +
      'self.onmessage = (e) => engine.request(e.data).then(\n' +
      '  (r) => self.postMessage(r.reply, r.transfer),\n' +
      '  (err) => self.postMessage({ type: "error", id: e.data.id, message: String((err && err.message) || err) }));\n';
    worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    worker.onmessage = (e) => {
      // Said only once the worker has answered: a worker the browser refuses
      // may fail after it was made, and the page then runs in the window.
      if (!local) {
        $('engine-kind').textContent = '(in a worker)';
        document.body.dataset.engine = 'worker';
      }
      const p = waiting.get(e.data.id);
      if (!p) return;
      waiting.delete(e.data.id);
      if (e.data.type === 'error') p.reject(new Error(e.data.message));
      else p.resolve(e.data);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      useLocal(e.message || 'worker failed');
    };
  } catch (e) {
    useLocal(e.message);
  }

  return {
    request(msg) {
      msg.id = nextId++;
      if (msg.type === 'load') replay = { ...msg, bytes: msg.bytes.slice(0) };
      if (local) return local.request(msg).then((r) => r.reply);
      return new Promise((resolve, reject) => {
        waiting.set(msg.id, { msg, resolve, reject });
        worker.postMessage(msg, msg.type === 'load' ? [msg.bytes] : []);
      });
    },
  };
}

// --- The listing: only the lines on screen are in the document, so a
// listing of a hundred megabytes scrolls as easily as a short one.

class LineView {
  constructor(scroller) {
    this.scroller = scroller;
    this.spacer = scroller.querySelector('.spacer-v');
    this.pre = scroller.querySelector('.lines');
    this.bytes = new Uint8Array(0);
    this.starts = new Uint32Array([0]);
    this.maxHeight = 8e6;  // browsers cap an element's height
    this.queued = false;
    this.top = 0;  // the first line on screen, with its fraction
    this.setTop = -1;  // the scrollTop this view last set itself
    this.mark = null;  // { line, from, to }: a found text, highlighted
    scroller.addEventListener('scroll', () => this.onScroll());
    scroller.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    scroller.addEventListener('keydown', (e) => this.onKey(e));
    new ResizeObserver(() => this.schedule()).observe(scroller);
  }
  get count() {
    return this.starts.length - 1;
  }
  lineHeight() {
    return parseFloat(getComputedStyle(this.pre).lineHeight) || 18;
  }
  /// Past the browsers' height cap, the scroll bar only stands for a fraction
  /// of the listing, and this view moves by lines itself.
  get scaled() {
    return this.count * this.lineHeight() > this.maxHeight;
  }
  pageLines() {
    return Math.max(1, Math.floor((this.scroller.clientHeight || 600) / this.lineHeight()) - 1);
  }
  maxTop() {
    return Math.max(0, this.count + 3 - (this.scroller.clientHeight || 600) / this.lineHeight());
  }
  set(bytes, starts) {
    this.bytes = bytes;
    this.starts = starts;
    this.mark = null;
    this.top = 0;
    this.scroller.scrollTop = 0;
    this.scroller.scrollLeft = 0;
    this.render();
  }
  line(i) {
    let end = this.starts[i + 1];
    if (end > this.starts[i] && this.bytes[end - 1] === 10) --end;
    return text(this.bytes, this.starts[i], end);
  }
  /// Puts `line` (from 0) on screen, a few lines from the top.
  goTo(line, mark = null) {
    this.mark = mark;
    const shown = (this.scroller.clientHeight || 600) / this.lineHeight();
    if (line < this.top || line >= this.top + shown - 1 || mark === null) this.scrollToLine(Math.max(0, line - 3));
    else this.render();
  }
  scrollToLine(top) {
    this.top = Math.min(this.maxTop(), Math.max(0, top));
    if (this.scaled) {
      const room = this.scroller.scrollHeight - this.scroller.clientHeight;
      this.setTop = Math.round((this.top / Math.max(1, this.maxTop())) * room);
      this.scroller.scrollTop = this.setTop;
    } else {
      this.setTop = Math.round(this.top * this.lineHeight());
      this.scroller.scrollTop = this.setTop;
    }
    this.render();
  }
  onScroll() {
    const st = this.scroller.scrollTop;
    if (Math.abs(st - this.setTop) > 1) {
      // Moved by the scroll bar or the browser: the position follows it.
      const room = Math.max(1, this.scroller.scrollHeight - this.scroller.clientHeight);
      this.top = this.scaled ? (st / room) * this.maxTop() : st / this.lineHeight();
      this.setTop = -1;
    }
    this.schedule();
  }
  onWheel(e) {
    if (!this.scaled || e.ctrlKey) return;
    const dy = e.deltaMode === 1 ? e.deltaY : e.deltaMode === 2 ? e.deltaY * this.pageLines() : e.deltaY / this.lineHeight();
    if (dy === 0) return;
    e.preventDefault();
    if (e.deltaX) this.scroller.scrollLeft += e.deltaX;
    this.scrollToLine(this.top + dy);
  }
  onKey(e) {
    if (!this.scaled || e.altKey || e.ctrlKey || e.metaKey) return;
    const page = this.pageLines();
    const to = {
      ArrowDown: this.top + 1,
      ArrowUp: this.top - 1,
      PageDown: this.top + page,
      PageUp: this.top - page,
      ' ': this.top + (e.shiftKey ? -page : page),
      Home: 0,
      End: this.maxTop(),
    }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    this.scrollToLine(Math.round(to));
  }
  schedule() {
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      this.render();
    });
  }
  render() {
    const lh = this.lineHeight();
    const total = this.count * lh;
    const scaled = total > this.maxHeight;
    this.spacer.style.height = (scaled ? this.maxHeight : total) + 3 * lh + 'px';
    const view = this.scroller.clientHeight || 600;
    const shown = Math.ceil(view / lh) + 2;
    if (!scaled) this.top = this.scroller.scrollTop / lh;
    const first = Math.max(0, Math.min(Math.floor(this.top), this.count - 1));
    const y = scaled ? this.scroller.scrollTop - (this.top - first) * lh : first * lh;
    const last = Math.min(this.count, first + shown);
    this.pre.textContent = '';
    const lines = [];
    const mark = this.mark;
    for (let i = first; i < last; ++i) {
      if (mark && mark.line === i) {
        const l = this.line(i);
        this.pre.append(lines.join('\n') + (lines.length ? '\n' : '') + l.slice(0, mark.from));
        const m = document.createElement('mark');
        m.textContent = l.slice(mark.from, mark.to);
        this.pre.append(m, l.slice(mark.to));
        lines.length = 0;
        lines.push('');
      } else {
        lines.push(this.line(i));
      }
    }
    this.pre.append(lines.join('\n'));
    this.pre.style.top = Math.max(0, y) + 'px';
    this.pre.dataset.first = String(first);
  }
}

// --- Search and go to line: find-in-page cannot see lines not drawn, so the
// listing's own bytes are searched, a slice at a time to keep the window
// answering.

const finder = {
  query: null,  // the bytes searched for, lower case
  matches: new Uint32Array(1024),
  count: 0,
  done: true,
  current: -1,
  job: 0,
};

function lowerAscii(b) {
  return b >= 65 && b <= 90 ? b + 32 : b;
}

function findStart() {
  const job = ++finder.job;
  const q = new TextEncoder().encode($('find-text').value).map(lowerAscii);
  finder.query = q.length ? q : null;
  finder.count = 0;
  finder.current = -1;
  finder.done = !finder.query;
  const bytes = listingView.bytes;
  // The previous search's match is no match of this one.
  if (listingView.mark) {
    listingView.mark = null;
    listingView.render();
  }
  if (!finder.query) {
    showFindCount();
    return;
  }
  const first = q[0];
  const upper = first >= 97 && first <= 122 ? first - 32 : first;
  let at = 0;
  const slice = 1 << 20;
  const step = () => {
    if (job !== finder.job) return;
    const end = Math.min(bytes.length, at + slice);
    for (let i = at; i < end; ++i) {
      const b = bytes[i];
      if (b !== first && b !== upper) continue;
      let k = 1;
      while (k < q.length && i + k < bytes.length && lowerAscii(bytes[i + k]) === q[k]) ++k;
      if (k < q.length) continue;
      if (finder.count === finder.matches.length) {
        const grown = new Uint32Array(finder.matches.length * 2);
        grown.set(finder.matches);
        finder.matches = grown;
      }
      finder.matches[finder.count++] = i;
      i += q.length - 1;
    }
    at = end;
    if (finder.current < 0 && finder.count) findMove(1, true);
    if (at < bytes.length) {
      showFindCount();
      setTimeout(step, 0);
    } else {
      finder.done = true;
      showFindCount();
    }
  };
  step();
}

function showFindCount() {
  const c = $('find-count');
  if (!finder.query) c.textContent = '';
  else if (!finder.count) c.textContent = finder.done ? 'not found' : 'searching…';
  else c.textContent = `${finder.current + 1} of ${finder.count.toLocaleString('en')}${finder.done ? '' : '…'}`;
}

function lineOf(offset) {
  const starts = listingView.starts;
  let lo = 0;
  let hi = starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/// The match `step` away from the current one (from the top of the screen
/// for the first), highlighted and on screen.
function findMove(step, first = false) {
  if (!finder.count) return;
  if (finder.current < 0 || first) {
    const from = listingView.starts[Math.floor(listingView.top)] || 0;
    let i = 0;
    while (i < finder.count && finder.matches[i] < from) ++i;
    finder.current = step > 0 ? i % finder.count : (i - 1 + finder.count) % finder.count;
  } else {
    finder.current = (finder.current + step + finder.count) % finder.count;
  }
  const at = finder.matches[finder.current];
  const line = lineOf(at);
  const start = listingView.starts[line];
  // Characters, not bytes, where the line is shown as UTF-8.
  let end = listingView.starts[line + 1];
  if (end > start && listingView.bytes[end - 1] === 10) --end;
  const bytewise = listingView.line(line).length === end - start;
  const fromChar = bytewise ? at - start : text(listingView.bytes, start, at).length;
  const len = bytewise ? finder.query.length : text(listingView.bytes, at, at + finder.query.length).length;
  listingView.goTo(line, { line, from: fromChar, to: fromChar + len });
  showFindCount();
}

function goToLine() {
  const n = Math.floor(Number($('goto-line').value));
  if (!Number.isFinite(n) || n < 1 || !listingView.count) return;
  const line = Math.min(listingView.count, n) - 1;
  listingView.goTo(line, { line, from: 0, to: listingView.line(line).length });
}

// --- The page's state and its views.

const state = {
  engine: null,
  generation: 0,  // a new dump makes older results stale
  name: '',
  stem: '',
  size: 0,
  results: new Map(),  // option -> Promise of the run's result
  active: 'm',
  rendered: null,
  bytes: new Uint8Array(0),  // the loaded dump, for Send
};

function stemOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function statusText(result, ended) {
  if (result.status === 0) return 'Done';
  if (ended) return result.option === 'c' ? 'The check found problems' : 'Ended with problems';
  return 'Stopped by an error';
}

function startsWith(bytes, ...sig) {
  return sig.every((b, i) => bytes[i] === b);
}

/// A plain explanation beside the library's exact message for the common
/// cases; '' where the message says it best.
function explain(result, error) {
  const bytes = state.bytes;
  if (bytes.length === 0) return 'The file is empty: there is nothing in it to list.';
  const noBlock = !/\ninput = \d+/.test(terminalText(result.err));
  if (/QY10 (HEADER|DATA) ERROR/.test(error) && noBlock && bytes[0] !== 0xf0) {
    let what = 'a file of some other kind';
    if (startsWith(bytes, 0x4d, 0x54, 0x68, 0x64)) {
      return 'This is a Standard MIDI File (.mid), not a bulk dump. The page reads the System Exclusive ' +
        'bulk dump the QY10 sends (a .syx file, or Receive above) and writes MIDI files from it, not the other way round.';
    }
    if (startsWith(bytes, 0x89, 0x50, 0x4e, 0x47) || startsWith(bytes, 0xff, 0xd8, 0xff) || startsWith(bytes, 0x47, 0x49, 0x46)) what = 'a picture';
    else if (startsWith(bytes, 0x25, 0x50, 0x44, 0x46)) what = 'a PDF document';
    else if (startsWith(bytes, 0x50, 0x4b, 0x03, 0x04)) what = 'a ZIP archive';
    else {
      const head = bytes.subarray(0, 512);
      if (head.every((b) => b === 9 || b === 10 || b === 13 || (b >= 32 && b !== 127))) what = 'a text file';
    }
    return `This is ${what}, not a QY10 bulk dump: a dump is a file of System Exclusive messages, each starting with the byte F0.`;
  }
  if (/QY10 HEADER ERROR/.test(error) && noBlock) {
    return 'The file holds System Exclusive messages, but its first one is not a QY10 bulk dump message.';
  }
  if (/SIZE ERROR|EOF/.test(error)) {
    return 'The dump is cut short: it ends inside a block. The transfer stopped early or the file is incomplete; ' +
      'the listing shows everything before the cut. Receive or copy the dump again.';
  }
  if (/BLOCK \d+ HEADER ERROR/.test(error)) {
    return 'A block\'s header is damaged: the listing stops there. The dump was changed on the way; receive it again.';
  }
  if (result.option === 'c' && /^BLOCK \d+ CHECK SUM ERROR/m.test(latin1(result.out))) {
    return 'Blocks that fail their checksum hold bytes that changed on the way from the device. Receive the dump ' +
      'again rather than send this one back: the device would take wrong data.';
  }
  if (result.option === 'c' && /^0 BLOCKS : /m.test(latin1(result.out))) {
    return 'The dump holds no block of data: there is nothing in it to check or to send back.';
  }
  if (error) return 'The dump is damaged at this point: the listing shows everything before it.';
  return '';
}

function showStatus(result) {
  const status = $('status');
  const error = $('error');
  const messages = terminalText(result.err);
  // A run that ended early: its last messages say why.
  const ended = messages.includes('*** VEK NORMAL END ***');
  status.dataset.status = String(result.status);
  status.textContent = statusText(result, ended) + ' · ' + TABS[result.option].title;
  status.title = `status ${result.status}`;
  status.className = 'status ' + (result.status === 0 ? 'ok' : 'bad');
  const last = ended ? '' : errorOf(messages);
  error.textContent = last;
  error.hidden = !last;
  // A check of a dump without blocks is a problem whatever its status.
  const noBlocks = result.option === 'c' && /^0 BLOCKS : /m.test(latin1(result.out));
  const why = result.status === 0 && !noBlocks ? '' : explain(result, last);
  $('explain').textContent = why;
  $('explain').hidden = !why;
  const pre = $('messages');
  pre.textContent = messages;
  pre.classList.toggle('bad', result.status !== 0);
  $('save-listing').disabled = false;
  $('save-messages').disabled = false;
}

/// While a tab is being made, nothing of the previous one stays.
function showBusy(text) {
  const status = $('status');
  status.dataset.status = '';
  status.textContent = text;
  status.title = '';
  status.className = 'status busy';
  $('error').hidden = true;
  $('error').textContent = '';
  $('explain').hidden = true;
  $('messages').textContent = '';
  $('save-listing').disabled = true;
  $('save-messages').disabled = true;
  state.rendered = null;
}

function runFor(option) {
  if (!state.results.has(option)) {
    const generation = state.generation;
    const started = performance.now();
    const p = state.engine.request({ type: 'run', option }).then((reply) => {
      reply.result.seconds = (performance.now() - started) / 1000;
      reply.result.generation = generation;
      p.size = reply.result.out.length;
      return reply.result;
    });
    p.size = 0;
    state.results.set(option, p);
  }
  return state.results.get(option);
}

async function show(option) {
  state.active = option;
  for (const b of document.querySelectorAll('#tabs button')) {
    const selected = b.dataset.option === option;
    b.setAttribute('aria-selected', String(selected));
    // One Tab stop for the tab list: the selected tab.
    b.tabIndex = selected ? 0 : -1;
    if (selected && option !== 'm') $('listing-panel').setAttribute('aria-labelledby', b.id);
  }
  $('listing-panel').hidden = option === 'm';
  $('midi-panel').hidden = option !== 'm';
  if (!state.name) return;
  const generation = state.generation;
  showBusy(TABS[option].busy);
  document.body.dataset.busy = 'true';
  if (option !== 'm') listingView.set(new Uint8Array(0), new Uint32Array([0]));
  let result;
  try {
    result = await runFor(option);
  } catch (e) {
    showBusy('');
    $('status').className = 'status bad';
    $('status').textContent = 'The page could not run the library: ' + e.message;
    return;
  }
  if (generation !== state.generation || state.active !== option) return;
  // Long listings are made again when their tab comes back rather than kept:
  // a few of them would hold hundreds of megabytes.
  for (const [other, p] of state.results) {
    if (other !== option && p.size > 16e6) state.results.delete(other);
  }
  state.rendered = result;
  showStatus(result);
  if (option === 'm') {
    if (state.midiShown !== generation) {
      state.midiShown = generation;
      if (!(await showMidi(result, generation))) return;
      if (generation !== state.generation || state.active !== option) return;
    }
  } else {
    listingView.set(result.out, result.outLines);
    findStart();
  }
  document.body.dataset.busy = 'false';
  document.body.dataset.shown = option;
}

/// Several files at once: the first is opened, and the page says so.
function takeFiles(files) {
  const notice = $('notice');
  if (files.length > 1) {
    notice.textContent = `${files.length} files were given: only the first, ${files[0].name}, is opened. Give the others one at a time.`;
    notice.hidden = false;
  } else {
    notice.textContent = '';
    notice.hidden = true;
  }
  return takeFile(files[0]);
}

async function takeFile(file) {
  if (!(await mayReplace('opening ' + file.name))) return;
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (e) {
    showBusy('');
    $('status').className = 'status bad';
    $('status').textContent = `Cannot read ${file.name}: ${e.message}`;
    return;
  }
  if (device) device.panel.unsaved = null;
  await takeBytes(new Uint8Array(bytes), file.name);
}

/// Makes `bytes` the loaded dump under `name`: every tab runs on it.
async function takeBytes(bytes, name) {
  stopPlaying();
  state.generation += 1;
  state.results = new Map();
  state.name = name;
  state.stem = stemOf(name) || 'dump';
  state.size = bytes.length;
  state.bytes = bytes;
  $('fileinfo').textContent = `${name} · ${bytes.length.toLocaleString('en')} bytes`;
  listingView.set(new Uint8Array(0), new Uint32Array([0]));
  dropRolls();
  $('midi-files').textContent = '';
  if (device) device.update();
  const copy = bytes.slice().buffer;
  await state.engine.request({ type: 'load', bytes: copy, name });
  await show(state.active);
}

/// A received dump not saved yet is never dropped without asking.
async function mayReplace(what) {
  const unsaved = device && device.panel.unsaved;
  if (!unsaved) return true;
  const ok = await ask(
    `${unsaved.name} is not saved`,
    [`The dump received from the device is not saved yet; ${what} replaces it.`],
    'Replace it',
    'Keep it',
  );
  if (ok) device.panel.unsaved = null;
  device.update();
  return ok;
}

/// A modal question; resolves true for the OK button. `lead`: sentences that
/// come first, in words, before the `lines` (a list where there are several).
function ask(title, lines, okText = 'OK', cancelText = 'Cancel', lead = []) {
  const dialog = $('ask');
  // One question at a time: a second one while the first is open is a no.
  if (dialog.open) return Promise.resolve(false);
  $('ask-title').textContent = title;
  const body = $('ask-body');
  body.textContent = '';
  for (const sentence of lead) {
    const p = document.createElement('p');
    p.className = 'lead';
    p.textContent = sentence;
    body.appendChild(p);
  }
  if (lines.length) {
    const list = document.createElement(lines.length > 1 ? 'ul' : 'div');
    if (lines.length > 1) {
      // A long list scrolls on its own, and so takes the keyboard too.
      list.tabIndex = 0;
      list.setAttribute('aria-label', 'The findings, line by line');
    }
    for (const line of lines) {
      const item = document.createElement(lines.length > 1 ? 'li' : 'p');
      item.textContent = line;
      list.appendChild(item);
    }
    body.appendChild(list);
  }
  $('ask-ok').textContent = okText;
  $('ask-cancel').textContent = cancelText;
  return new Promise((resolve) => {
    const done = (value) => {
      $('ask-ok').onclick = null;
      $('ask-cancel').onclick = null;
      dialog.onclose = null;
      if (dialog.open) dialog.close();
      resolve(value);
    };
    $('ask-ok').onclick = () => done(true);
    $('ask-cancel').onclick = () => done(false);
    dialog.onclose = () => done(false);
    dialog.showModal();
    $('ask-cancel').focus();
  });
}

// --- Playing the exported files.

const playing = { player: null, file: null, button: null, sink: null, request: 0 };

/// A pattern's file, which loops: STEM-patternNN.mid, with -2, -3, ... for a
/// pattern number that comes again in the dump (a stem may hold "-pattern"
/// itself).
function isPatternFile(name) {
  return /-pattern\d+(-\d+)?\.mid$/.test(name);
}

/// The sink Play sends to (see player.js), or null after saying why there is
/// none. May return a promise.
function chooseSink() {
  const output = device ? device.output() : null;
  if (output) {
    const sink = webMidiSink(output);
    sink.port = output;
    return sink;
  }
  // No MIDI output chosen: the synthesizer in the page. Its failure is a
  // sentence for the user.
  return synthAudio.sink();
}

/// Why Play on BUTTON's file gives no sound, beside the button ('' clears it).
function sayBesidePlay(button, text) {
  const note = button && button.closest('.midi-file') && button.closest('.midi-file').note;
  if (!note) return;
  note.textContent = text;
}

async function play(file, button) {
  stopPlaying();
  for (const n of document.querySelectorAll('#midi-files .play-note')) n.textContent = '';
  if (device && device.sending) {
    sayBesidePlay(button, 'A dump is being sent to the MIDI output: play once it is done, or cancel it.');
    return;
  }
  const request = ++playing.request;
  let sink;
  try {
    sink = await chooseSink();
  } catch (e) {
    if (request === playing.request) sayBesidePlay(button, e.message);
    return;
  }
  // Another Play or a Stop while the sound bank was loading wins.
  if (request !== playing.request) {
    if (typeof sink.close === 'function') sink.close();
    return;
  }
  const section = button.closest('.midi-file');
  const loop = isPatternFile(file.name) && $('play-loop').checked;
  try {
    playing.player = createPlayer(file.data, sink, { loop }, {
      onPosition: (seconds, tick) => moveCursor(section, tick),
      onEnd: () => {
        if (playing.button) playing.button.textContent = 'Play';
        playing.button?.setAttribute('aria-pressed', 'false');
        playing.player = null;
        playing.file = null;
        playing.button = null;
        $('play-stop').disabled = true;
        moveCursor(section, -1);
        document.body.dataset.playing = '';
      },
    });
  } catch (e) {
    sayBesidePlay(button, `Cannot play ${file.name}: ${e.message}`);
    return;
  }
  playing.file = file.name;
  playing.sink = sink;
  playing.button = button;
  button.textContent = 'Playing';
  button.setAttribute('aria-pressed', 'true');
  $('play-stop').disabled = false;
  document.body.dataset.playing = file.name;
}

function stopPlaying() {
  ++playing.request;
  if (playing.player) playing.player.stop();
}

/// The play cursor across every track of the file's piano roll; -1 hides it.
function moveCursor(section, tick) {
  if (section && section.roll) section.roll.setCursor(tick);
}

// --- Sound in the page: the synthesizer Play falls back to when no MIDI
// output is chosen (synth.js).

const SYNTH_READY_TEXT =
  'With no MIDI output chosen, Play sounds through the General MIDI synthesizer in this page. Nothing sounds until you press Play.';

const synthAudio = {
  engine: null,  // once started: the synthesizer with its bank
  starting: null,  // Promise of the engine
  context: null,

  say(text, kind = '') {
    $('synth-status').textContent = text;
    $('synth-status').dataset.kind = kind;
  },

  /// A sink for one playing. Called from Play's click: browsers let a page
  /// start sound only from a user's action, so the audio context is made here
  /// and not before. Rejects with a sentence for the user when there can be
  /// no sound.
  sink() {
    if (!this.starting) {
      let context;
      try {
        context = new AudioContext({ latencyHint: 'playback' });
      } catch (e) {
        return Promise.reject(new Error(`This browser gives the page no sound (${e.message}). Choose a MIDI output above to play through a device.`));
      }
      this.context = context;
      this.starting = this.start(context);
      this.starting.then(
        (engine) => {
          this.engine = engine;
        },
        () => {
          this.starting = null;
          this.context = null;
          context.close().catch(() => {});
          this.say(SYNTH_READY_TEXT);
        },
      );
    }
    return this.starting.then((engine) => engine.sink());
  },

  async start(context) {
    if (context.state !== 'running') {
      await Promise.race([context.resume(), new Promise((r) => setTimeout(r, 1500))]);
    }
    if (context.state !== 'running') {
      throw new Error('The browser is holding back sound for this page: allow sound for it (or autoplay) and press Play again.');
    }
    this.say('Loading the synthesizer and the sound bank…');
    await vekSynth.loadLibrary();
    const bank = await vekSynth.currentBank();
    const engine = await vekSynth.createSynthEngine(context, bank, { volume: this.volume() });
    this.say(`Playing through the General MIDI synthesizer in this page, with ${bank.name}.`, 'ok');
    // A context the browser suspends later (another tab taking the device,
    // a phone's lock screen) is said, not left silent without a word.
    context.onstatechange = () => {
      if ((context.state === 'suspended' && !engine.resting) || context.state === 'interrupted') {
        const text = 'The browser has paused the sound of this page; press Play again.';
        if (playing.button) sayBesidePlay(playing.button, text);
        else this.say(text, 'bad');
      }
    };
    return engine;
  },

  volume() {
    return Number($('synth-volume').value) / 100;
  },

  /// Drops the engine, so that the next Play starts one with the bank now
  /// chosen.
  reset() {
    if (playing.sink && playing.sink.kind === 'synth') stopPlaying();
    const starting = this.starting;
    const context = this.context;
    this.engine = null;
    this.starting = null;
    this.context = null;
    if (starting) {
      starting.then((engine) => engine.close(), () => {}).finally(() => context && context.close().catch(() => {}));
    }
  },

  async showBank() {
    const stored = await vekSynth.storedBank();
    $('synth-bank').textContent = stored ? stored.name : 'TimGM6mb.sf2 (built in)';
    $('synth-builtin').hidden = !stored;
  },

  async choose(file) {
    let data;
    try {
      data = await file.arrayBuffer();
    } catch (e) {
      this.say(`Cannot read ${file.name}: ${e.message}`, 'bad');
      return;
    }
    const kept = await vekSynth.storeBank(file.name, data);
    this.reset();
    await this.showBank();
    // The browser may keep nothing: the bank is then used until the page closes.
    if (!kept) {
      vekSynth.useForNow(file.name, data);
      $('synth-bank').textContent = file.name + ' (until this page closes)';
    }
    this.say(`${file.name} is used from the next Play on.`);
  },

  init() {
    $('synth-volume').addEventListener('input', () => {
      if (this.engine) this.engine.setVolume(this.volume());
    });
    $('synth-file').addEventListener('change', (e) => {
      if (e.target.files.length) this.choose(e.target.files[0]);
      e.target.value = '';
    });
    $('synth-builtin').addEventListener('click', async () => {
      await vekSynth.forgetBank();
      this.reset();
      await this.showBank();
      this.say('The built-in bank is used from the next Play on.');
    });
    this.showBank();
  },
};

// --- MIDI files and piano rolls.

function describeTrack(track) {
  const parts = [];
  if (track.instrument) parts.push(track.instrument);
  if (track.channels.length) parts.push('channel ' + track.channels.map((c) => c + 1).join(', '));
  parts.push(track.notes.length + (track.notes.length === 1 ? ' note' : ' notes'));
  return parts.join(' · ');
}

const rolls = new Set();

/// Parses the file a slice at a time and draws its roll; once per section.
async function drawFile(section, file) {
  if (section.dataset.drawn) {
    if (section.roll) section.roll.redraw();
    return;
  }
  section.dataset.drawn = 'true';
  const body = section.body;
  const wait = document.createElement('p');
  wait.className = 'empty';
  wait.textContent = 'Reading the file…';
  body.appendChild(wait);
  let smf;
  try {
    smf = await parseSmfInSlices(file.data);
    await layOutTracks(smf);
  } catch (e) {
    wait.className = 'midi-error';
    wait.textContent = e.message;
    return;
  }
  if (!section.isConnected) return;
  wait.remove();
  section.roll = createFileRoll(body, smf, describeTrack);
  rolls.add(section.roll);
  section.dataset.ready = 'true';
}

/// Opens or closes a file's piano roll; the first opening draws it.
function openFile(section, file, open) {
  section.body.hidden = !open;
  section.querySelector('.file-toggle').setAttribute('aria-expanded', String(open));
  section.dataset.open = String(open);
  if (open) drawFile(section, file);
}

function dropRolls() {
  for (const r of rolls) r.destroy();
  rolls.clear();
}

/// Lists the run's files, a slice at a time (a dump can have a hundred), and
/// draws the first ones. Resolves false when a newer dump came meanwhile.
async function showMidi(result, generation) {
  $('midi-empty').hidden = true;
  $('midi').hidden = false;
  $('midi-summary').textContent = text(result.out);
  const list = $('midi-files');
  dropRolls();
  list.textContent = '';
  $('save-zip').disabled = result.files.length === 0;
  if (!result.files.length) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'The run wrote no MIDI files.';
    list.appendChild(p);
    return true;
  }
  // Open the first files up to a few dozen tracks; the rest draw when opened.
  let openTracks = 0;
  let since = performance.now();
  for (const [index, file] of result.files.entries()) {
    if (performance.now() - since > 6) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (generation !== state.generation) return false;
      since = performance.now();
    }
    // A file's row: its name and facts as the button that opens its piano
    // roll, and Play and Download beside it (no control inside another).
    const section = document.createElement('div');
    section.className = 'midi-file';
    section.dataset.file = file.name;
    const head = document.createElement('div');
    head.className = 'file-head';
    const heading = document.createElement('h2');
    heading.className = 'file-title';
    const toggle = document.createElement('button');
    toggle.className = 'file-toggle';
    toggle.setAttribute('aria-expanded', 'false');
    const body = document.createElement('div');
    body.className = 'roll-file';
    body.id = `roll-${state.generation}-${index}`;
    body.hidden = true;
    toggle.setAttribute('aria-controls', body.id);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = file.name;
    const facts = document.createElement('span');
    facts.className = 'facts';
    let trackCount = 0;
    try {
      // The conductor alone: the title and the track count, at once.
      const smf = parseSmf(file.data, 1);
      trackCount = smf.trackCount - 1;
      const title = smf.tracks[0] && smf.tracks[0].name ? smf.tracks[0].name + ' · ' : '';
      facts.textContent = `${title}${trackCount} track${trackCount === 1 ? '' : 's'} · ${file.data.length.toLocaleString('en')} bytes`;
    } catch (e) {
      facts.textContent = e.message;
    }
    toggle.append(name, ' ', facts);
    heading.appendChild(toggle);
    const save = document.createElement('button');
    save.className = 'button small';
    save.textContent = 'Download';
    save.dataset.download = file.name;
    save.addEventListener('click', () => download(file.name, file.data, 'audio/midi'));
    const playButton = document.createElement('button');
    playButton.className = 'button small play';
    playButton.textContent = 'Play';
    playButton.dataset.play = file.name;
    playButton.setAttribute('aria-pressed', 'false');
    playButton.addEventListener('click', () => {
      if (playing.file === file.name) stopPlaying();
      else play(file, playButton);
    });
    // Why Play gave no sound, said beside it.
    const note = document.createElement('span');
    note.className = 'play-note';
    note.setAttribute('role', 'status');
    head.append(heading, playButton, save, note);
    section.append(head, body);
    section.body = body;
    section.note = note;
    toggle.addEventListener('click', () => openFile(section, file, body.hidden));
    list.appendChild(section);
    if (index === 0 || openTracks + trackCount <= 24) {
      openTracks += trackCount;
      // Drawn after this slice, once the row is in the document.
      setTimeout(() => openFile(section, file, true), 0);
    }
  }
  return true;
}

// --- Wiring.

const listingView = new LineView($('view'));
let device = null;

function init() {
  state.engine = startEngine();
  const tabs = [...document.querySelectorAll('#tabs button')];
  tabs.forEach((b, i) => {
    b.addEventListener('click', () => show(b.dataset.option));
    b.addEventListener('keydown', (e) => {
      const to = {
        ArrowRight: (i + 1) % tabs.length,
        ArrowDown: (i + 1) % tabs.length,
        ArrowLeft: (i - 1 + tabs.length) % tabs.length,
        ArrowUp: (i - 1 + tabs.length) % tabs.length,
        Home: 0,
        End: tabs.length - 1,
      }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      tabs[to].focus();
      show(tabs[to].dataset.option);
    });
  });
  $('file').addEventListener('change', (e) => {
    const files = [...e.target.files];
    // The same file chosen again is a new choice.
    e.target.value = '';
    if (files.length) takeFiles(files);
  });
  const drop = $('drop');
  // A drop anywhere takes the file, rather than the browser opening it.
  window.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  window.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) drop.classList.remove('over');
  });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) takeFiles(e.dataTransfer.files);
  });
  $('save-listing').addEventListener('click', () => {
    const r = state.rendered;
    if (r) download(`${state.stem}-${TABS[r.option].file}.txt`, r.out, 'text/plain');
  });
  $('save-messages').addEventListener('click', () => {
    const r = state.rendered;
    if (r) download(`${state.stem}-${TABS[r.option].file}-messages.txt`, r.err, 'text/plain');
  });
  $('save-zip').addEventListener('click', () => {
    const r = state.rendered;
    if (r && r.files.length) download(`${state.stem}-midi.zip`, makeZip(r.files), 'application/zip');
  });
  device = createDevicePanel({
    dump: () => (state.name ? { bytes: state.bytes, name: state.name } : null),
    loadBytes: (bytes, name) => {
      $('notice').hidden = true;
      return takeBytes(bytes, name);
    },
    // The output takes one thing at a time: music stops for a dump.
    onSendStart: stopPlaying,
    mayReplace,
    ask,
    save: (name, bytes) => download(name, bytes, 'application/octet-stream'),
    check: async () => {
      const r = await runFor('c');
      const err = terminalText(r.err);
      const ended = err.includes('*** VEK NORMAL END ***');
      return { status: r.status, out: latin1(r.out), err, error: ended ? '' : errorOf(err) };
    },
    onOutputsChanged: () => {
      const port = playing.sink && playing.sink.port;
      if (playing.player && port && (port.state === 'disconnected' || device.output() !== port)) stopPlaying();
    },
  });
  let findTimer = null;
  $('find-text').addEventListener('input', () => {
    clearTimeout(findTimer);
    findTimer = setTimeout(findStart, 250);
  });
  $('find-text').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (finder.job === 0 || finder.query === null || findTimer) {
        clearTimeout(findTimer);
        findTimer = null;
        findStart();
      } else {
        findMove(e.shiftKey ? -1 : 1);
      }
    } else if (e.key === 'Escape') {
      $('view').focus();
    }
  });
  $('find-next').addEventListener('click', () => findMove(1));
  $('find-prev').addEventListener('click', () => findMove(-1));
  $('goto').addEventListener('click', goToLine);
  $('goto-line').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') goToLine();
  });
  $('view').addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key === 'f') {
      e.preventDefault();
      $('find-text').focus();
      $('find-text').select();
    }
  });
  $('play-stop').addEventListener('click', stopPlaying);
  $('play-loop').addEventListener('change', () => {
    if (playing.player && isPatternFile(playing.file)) playing.player.setLoop($('play-loop').checked);
  });
  window.addEventListener('pagehide', stopPlaying);
  window.addEventListener('beforeunload', (e) => {
    if (device.panel.unsaved || device.receiving) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  synthAudio.init();
  document.body.dataset.ready = 'true';
}

init();
