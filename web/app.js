// The page: takes a dump from the file picker or a drop, has the library list
// it in the chosen mode, and shows the listing, the messages, the status and
// the exported MIDI files. Every text shown comes from the library's run.
'use strict';

const TABS = {
  m: { file: 'midi', title: 'MIDI export' },
  '': { file: 'plain', title: 'plain listing' },
  a: { file: 'all', title: 'all information' },
  d: { file: 'dump', title: 'hex dump' },
  s: { file: 'sc', title: 'SC-like text' },
  q: { file: 'qyt', title: 'QYT text' },
  c: { file: 'check', title: 'check' },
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

/// Standard error as a terminal would leave it: a carriage return starts the
/// line over, so the progress counter shows its last value.
function terminalText(bytes) {
  return latin1(bytes)
    .split('\n')
    .map((line) => line.slice(line.lastIndexOf('\r') + 1))
    .join('\n');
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
    $('engine-kind').textContent = '(in a worker)';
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
    scroller.addEventListener('scroll', () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(scroller);
  }
  get count() {
    return this.starts.length - 1;
  }
  lineHeight() {
    return parseFloat(getComputedStyle(this.pre).lineHeight) || 18;
  }
  set(bytes, starts) {
    this.bytes = bytes;
    this.starts = starts;
    this.scroller.scrollTop = 0;
    this.scroller.scrollLeft = 0;
    this.render();
  }
  line(i) {
    let end = this.starts[i + 1];
    if (end > this.starts[i] && this.bytes[end - 1] === 10) --end;
    return latin1(this.bytes, this.starts[i], end);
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
    const top = this.scroller.scrollTop;
    let first;
    let y;
    if (scaled) {
      const fraction = Math.min(1, top / Math.max(1, this.maxHeight + 3 * lh - view));
      first = Math.floor(fraction * Math.max(0, this.count - shown + 2));
      y = top;
    } else {
      first = Math.floor(top / lh);
      y = first * lh;
    }
    const last = Math.min(this.count, first + shown);
    const lines = [];
    for (let i = first; i < last; ++i) lines.push(this.line(i));
    this.pre.textContent = lines.join('\n');
    this.pre.style.top = y + 'px';
    this.pre.dataset.first = String(first);
  }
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
};

function stemOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function statusText(status) {
  return status === 0 ? 'Status 0' : `Status ${status} (exit status ${status & 255})`;
}

function showStatus(result) {
  const status = $('status');
  const error = $('error');
  const messages = terminalText(result.err);
  status.dataset.status = String(result.status);
  status.textContent = statusText(result.status) + ' · ' + TABS[result.option].title;
  status.className = 'status ' + (result.status === 0 ? 'ok' : 'bad');
  // A run that ended early: its last message says why.
  const ended = messages.includes('*** VEK NORMAL END ***');
  const last = messages.split('\n').filter((l) => l.trim() !== '').pop() || '';
  if (result.status !== 0 && !ended && last) {
    error.textContent = last;
    error.hidden = false;
  } else {
    error.hidden = true;
    error.textContent = '';
  }
  const pre = $('messages');
  pre.textContent = messages;
  pre.classList.toggle('bad', result.status !== 0);
  $('save-listing').disabled = false;
  $('save-messages').disabled = false;
}

function showBusy(text) {
  const status = $('status');
  status.dataset.status = '';
  status.textContent = text;
  status.className = 'status busy';
  $('error').hidden = true;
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
    b.setAttribute('aria-selected', String(b.dataset.option === option));
  }
  $('listing-panel').hidden = option === 'm';
  $('midi-panel').hidden = option !== 'm';
  if (!state.name) return;
  const generation = state.generation;
  showBusy(`Working on the ${TABS[option].title}…`);
  document.body.dataset.busy = 'true';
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
  if (option === 'm') showMidi(result);
  else listingView.set(result.out, result.outLines);
  document.body.dataset.busy = 'false';
  document.body.dataset.shown = option;
}

async function takeFile(file) {
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (e) {
    showBusy('');
    $('status').className = 'status bad';
    $('status').textContent = `Cannot read ${file.name}: ${e.message}`;
    return;
  }
  state.generation += 1;
  state.results = new Map();
  state.name = file.name;
  state.stem = stemOf(file.name) || 'dump';
  state.size = bytes.byteLength;
  $('fileinfo').textContent = `${file.name} · ${bytes.byteLength.toLocaleString('en')} bytes`;
  listingView.set(new Uint8Array(0), new Uint32Array([0]));
  $('midi-files').textContent = '';
  await state.engine.request({ type: 'load', bytes, name: file.name });
  await show(state.active);
}

// --- Sound in the page: the synthesizer Play falls back to when no MIDI
// output is chosen (synth.js).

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
  /// and not before.
  sink() {
    if (!this.starting) {
      let context;
      try {
        context = new AudioContext({ latencyHint: 'playback' });
      } catch (e) {
        this.say(`This browser gives the page no sound: ${e.message}`, 'bad');
        return Promise.reject(e);
      }
      this.context = context;
      this.starting = this.start(context);
      this.starting.then(
        (engine) => {
          this.engine = engine;
        },
        (e) => {
          this.starting = null;
          this.context = null;
          context.close().catch(() => {});
          this.say(e.message, 'bad');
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
    this.say('Loading the sound bank…');
    const bank = await vekSynth.currentBank();
    const engine = await vekSynth.createSynthEngine(context, bank, { volume: this.volume() });
    this.say(`Playing through the General MIDI synthesizer in this page, with ${bank.name}.`, 'ok');
    // A context the browser suspends later (another tab taking the device,
    // a phone's lock screen) is said, not left silent without a word.
    context.onstatechange = () => {
      if (context.state === 'suspended' || context.state === 'interrupted') {
        this.say('The browser has paused the sound of this page; press Play again.', 'bad');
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
    if (typeof stopPlaying === 'function') stopPlaying();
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

function drawFile(section, file) {
  if (section.dataset.drawn) return;
  section.dataset.drawn = 'true';
  let smf;
  try {
    smf = parseSmf(file.data);
  } catch (e) {
    const p = document.createElement('p');
    p.className = 'midi-error';
    p.textContent = e.message;
    section.appendChild(p);
    return;
  }
  const [conductor, ...tracks] = smf.tracks;
  // A long song can hold hundreds of track starts: the first ones draw at
  // once, the rest on request.
  const FIRST_TRACKS = 16;
  tracks.slice(0, FIRST_TRACKS).forEach((track) => drawTrackBox(section, smf, track, conductor));
  if (tracks.length > FIRST_TRACKS) {
    const more = document.createElement('button');
    more.className = 'button small more';
    more.textContent = `Draw the other ${tracks.length - FIRST_TRACKS} tracks`;
    more.addEventListener('click', () => {
      more.remove();
      tracks.slice(FIRST_TRACKS).forEach((track) => drawTrackBox(section, smf, track, conductor));
    });
    section.appendChild(more);
  }
}

function drawTrackBox(section, smf, track, conductor) {
  const box = document.createElement('div');
  box.className = 'track';
  const h = document.createElement('h3');
  h.textContent = track.name || 'track';
  const facts = document.createElement('span');
  facts.textContent = ' — ' + describeTrack(track);
  h.appendChild(facts);
  const host = document.createElement('div');
  host.className = 'roll-host';
  box.append(h, host);
  section.appendChild(box);
  drawTrackRoll(host, smf, track, conductor);
}

function showMidi(result) {
  $('midi-empty').hidden = true;
  $('midi').hidden = false;
  $('midi-summary').textContent = latin1(result.out);
  const list = $('midi-files');
  list.textContent = '';
  $('save-zip').disabled = result.files.length === 0;
  if (!result.files.length) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'The run wrote no MIDI files.';
    list.appendChild(p);
    return;
  }
  // Open the first files up to a few dozen tracks; the rest draw when opened.
  let openTracks = 0;
  result.files.forEach((file, index) => {
    const section = document.createElement('details');
    section.className = 'midi-file';
    section.dataset.file = file.name;
    const summary = document.createElement('summary');
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = file.name;
    const facts = document.createElement('span');
    facts.className = 'facts';
    let trackCount = 0;
    try {
      const smf = parseSmf(file.data);
      trackCount = smf.tracks.length - 1;
      const title = smf.tracks[0] && smf.tracks[0].name ? smf.tracks[0].name + ' · ' : '';
      facts.textContent = `${title}${trackCount} track${trackCount === 1 ? '' : 's'} · ${file.data.length.toLocaleString('en')} bytes`;
    } catch (e) {
      facts.textContent = e.message;
    }
    const save = document.createElement('button');
    save.className = 'button small';
    save.textContent = 'Download';
    save.dataset.download = file.name;
    save.addEventListener('click', (e) => {
      e.preventDefault();
      download(file.name, file.data, 'audio/midi');
    });
    summary.append(name, facts, save);
    section.appendChild(summary);
    section.addEventListener('toggle', () => {
      if (section.open) drawFile(section, file);
    });
    list.appendChild(section);
    if (index === 0 || openTracks + trackCount <= 24) {
      openTracks += trackCount;
      section.open = true;
      drawFile(section, file);
    }
  });
}

// --- Wiring.

const listingView = new LineView($('view'));

function init() {
  state.engine = startEngine();
  const tabs = [...document.querySelectorAll('#tabs button')];
  tabs.forEach((b, i) => {
    b.addEventListener('click', () => show(b.dataset.option));
    b.addEventListener('keydown', (e) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
      if (!step) return;
      const next = tabs[(i + step + tabs.length) % tabs.length];
      next.focus();
      show(next.dataset.option);
    });
  });
  $('file').addEventListener('change', (e) => {
    if (e.target.files.length) takeFile(e.target.files[0]);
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
    if (e.dataTransfer.files.length) takeFile(e.dataTransfer.files[0]);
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
  synthAudio.init();
  document.body.dataset.ready = 'true';
}

init();
