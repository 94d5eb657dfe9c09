// Listens to the page's General MIDI synthesizer in headless Chromium: the
// page is loaded from disk with no MIDI device, and everything the page sends
// to the speakers is recorded (the page's AudioContext is a real one whose
// destination passes through a recording tap). Checks that the page says
// when the browser holds sound back, that nothing sounds before Play, that Play on each exported file of the example sounds and
// moves the cursor and that Stop silences it, that a pattern loops, and, on
// a small hand-written file played through the page's player and
// synthesizer, that each note starts within 20 ms of its note-on, that drums
// sound on channel 10 (a kick low, a hi-hat high), that the volume control
// scales the sound, and that there is silence within 300 ms after Stop and
// after the file's end; that idle audio is suspended and Play resumes it
// with the notes on time. Last, a SoundFont of the user's own: kept across a
// reload and played, and a file that is none said so.
//   node synth_test.js WEB_BUILD_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const { launchChromium } = require('./chromium');

const [webBuild] = process.argv.slice(2);
if (!webBuild) {
  console.error('usage: node synth_test.js WEB_BUILD_DIR');
  process.exit(2);
}
const root = path.resolve(__dirname, '../..');
const pageUrl = 'file://' + path.resolve(webBuild, 'page/index.html');

const failures = [];
let checks = 0;
function check(ok, what) {
  ++checks;
  if (!ok) failures.push(what);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
}

// The test file, written by hand: format 0, one track, 96 ticks a quarter
// note, tempo 500000 us a quarter (120 a minute), so a tick is 500/96 ms.
// Every time below is the tick times 500/96.
const TEST_FILE = Uint8Array.from([
  0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,  // MThd: format 0, 1 track, 96 per quarter
  0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 0,  // MTrk, its length filled in below
  0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,  // tick 0: tempo 500000 us
  0x00, 0xc0, 0x00,  // tick 0: channel 1 program 1 (acoustic grand piano)
  0x00, 0xb0, 0x07, 100,  // channel 1 volume 100
  0x00, 0xb0, 0x0a, 64,  // channel 1 pan to the centre
  0x00, 0xe0, 0x00, 0x40,  // channel 1 bend at the centre
  0x00, 0xc1, 48,  // channel 2 program 49 (string ensemble 1): a long release
  0x00, 0xb1, 0x07, 100,  // channel 2 volume 100
  0x00, 0xb9, 0x07, 100,  // channel 10 volume 100
  0x30, 0x90, 60, 100,  // tick 48 (250 ms): channel 1 C4 on
  0x30, 0x80, 60, 64,  // tick 96 (500 ms): off
  0x81, 0x10, 0x99, 36, 100,  // tick 240 (1250 ms): channel 10 bass drum 1 on
  0x18, 0x89, 36, 64,  // tick 264 (1375 ms): off
  0x81, 0x28, 0x99, 42, 100,  // tick 432 (2250 ms): channel 10 closed hi-hat on
  0x18, 0x89, 42, 64,  // tick 456 (2375 ms): off
  0x81, 0x28, 0x91, 72, 100,  // tick 624 (3250 ms): channel 2 C5 on
  0x81, 0x10, 0x81, 72, 64,  // tick 768 (4000 ms): off
  0x60, 0xff, 0x2f, 0x00,  // tick 864 (4500 ms): end of track
]);
{
  const length = TEST_FILE.length - 22;
  TEST_FILE.set([length >>> 24, (length >>> 16) & 255, (length >>> 8) & 255, length & 255], 18);
}
const NOTE_ONS = [
  { ms: 250, what: 'channel 1 C4' },
  { ms: 1250, what: 'channel 10 kick', drum: 'low' },
  { ms: 2250, what: 'channel 10 hi-hat', drum: 'high' },
  { ms: 3250, what: 'channel 2 C5 (strings)' },
];
const END_MS = 4500;

// Legato on one key: C4 off and on again at the same tick (the file has the
// note off first), on a drawbar organ, which holds its level while a key is
// down. The second note must sound to its own note off at 2000 ms; were the
// note on taken before the note off, the key would fall silent at 500 ms.
const LEGATO_FILE = Uint8Array.from([
  0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,  // MThd: format 0, 1 track, 96 per quarter
  0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 0,  // MTrk, its length filled in below
  0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,  // tick 0: tempo 500000 us (a tick is 500/96 ms)
  0x00, 0xc0, 16,  // channel 1 program 17 (drawbar organ)
  0x00, 0xb0, 0x07, 100,  // channel 1 volume 100
  0x30, 0x90, 60, 100,  // tick 48 (250 ms): C4 on
  0x30, 0x80, 60, 64,  // tick 96 (500 ms): C4 off
  0x00, 0x90, 60, 100,  // tick 96 (500 ms): C4 on again
  0x82, 0x20, 0x80, 60, 64,  // tick 384 (2000 ms): off
  0x30, 0xff, 0x2f, 0x00,  // tick 432 (2250 ms): end of track
]);
{
  const length = LEGATO_FILE.length - 22;
  LEGATO_FILE.set([length >>> 24, (length >>> 16) & 255, (length >>> 8) & 255, length & 255], 18);
}
const STOP_MS = 3500;  // in the second playing: Stop while C5 still sounds
const SILENT = 0.001;  // -60 dB of full scale

// Installed before the page's scripts: each AudioContext the page makes is
// counted, and what reaches its destination is recorded, frame by frame, by
// a worklet of the test's. That worklet is added only once the page connects
// something to the destination, after the page's own worklet is running: a
// worklet there from the start would change how the page's context starts
// (with the page's alone, the synthesizer's clock starts behind the
// context's, which the page's sink has to allow for).
function installTap() {
  const Real = window.AudioContext;
  const realDestination = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'destination').get;
  const source = `registerProcessor('vek-test-tap', class extends AudioWorkletProcessor {
    process(inputs) {
      const input = inputs[0];
      const mono = new Float32Array(128);
      for (const channel of input) for (let i = 0; i < 128; ++i) mono[i] += channel[i] / input.length;
      this.port.postMessage({ frame: currentFrame, data: mono });
      return true;
    }
  });`;
  // A data: URL, as the page's own worklet: a page from disk may load no
  // module from a blob: URL.
  const url = 'data:text/javascript,' + encodeURIComponent(source);
  window.vekTap = { contexts: [] };
  const taps = new Map();  // a context's stand-in destination -> the context
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    const context = taps.get(target);
    if (context && !context.tapStarted) {
      context.tapStarted = true;
      context.audioWorklet.addModule(url).then(() => {
        const tap = new AudioWorkletNode(context, 'vek-test-tap');
        tap.port.onmessage = (e) => context.frames.push(e.data);
        connect.call(target, tap);
        context.tapConnected();
      }, () => {});  // a context the page closed at once
    }
    return result;
  };
  window.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      const into = new GainNode(this);
      connect.call(into, realDestination.call(this));
      this.tapInput = into;
      this.frames = [];
      this.tapReady = new Promise((resolve) => {
        this.tapConnected = resolve;
      });
      taps.set(into, this);
      window.vekTap.contexts.push(this);
    }
    get destination() {
      return this.tapInput;
    }
  };
}

/// The recording from context time FROM to TO (seconds) as one array.
async function recording(page, from, to) {
  const r = await page.evaluate((from, to) => {
    const c = window.vekTap.contexts[0];
    const rate = c.sampleRate;
    const first = Math.round(from * rate);
    const out = new Float32Array(Math.round((to - from) * rate));
    for (const f of c.frames) {
      for (let i = 0; i < f.data.length; ++i) {
        const k = f.frame + i - first;
        if (k >= 0 && k < out.length) out[k] = f.data[i];
      }
    }
    return { rate, data: Array.from(out) };
  }, from, to);
  return { rate: r.rate, from, data: Float32Array.from(r.data) };
}
const peak = (rec, from, to) => {
  let p = 0;
  const a = Math.max(0, Math.round((from - rec.from) * rec.rate));
  const b = Math.min(rec.data.length, Math.round((to - rec.from) * rec.rate));
  for (let i = a; i < b; ++i) p = Math.max(p, Math.abs(rec.data[i]));
  return p;
};

/// How late (ms) the sound that should start at AT (seconds) starts. It has
/// started where it first reaches a thirtieth of the note's peak TOP (-30 dB):
/// clear of the previous note's tail, and early in a slow attack such as the
/// strings'.
function lateness(rec, at, top) {
  const from = Math.round((at - 0.15 - rec.from) * rec.rate);
  for (let i = Math.max(0, from); i < rec.data.length; ++i) {
    if (Math.abs(rec.data[i]) >= top / 30) return (rec.from + i / rec.rate - at) * 1000;
  }
  return NaN;
}

/// Energy below 250 Hz and above 4 kHz, as fractions of the whole, over 4096
/// samples from time AT (a Hann window, a plain radix-2 FFT).
function bands(rec, at) {
  const n = 4096;
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  const start = Math.round((at - rec.from) * rec.rate);
  for (let i = 0; i < n; ++i) re[i] = (rec.data[start + i] || 0) * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1)));
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const angle = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; ++k) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
        const ar = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
        const ai = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
        re[i + k + len / 2] = re[i + k] - ar;
        im[i + k + len / 2] = im[i + k] - ai;
        re[i + k] += ar;
        im[i + k] += ai;
      }
    }
  }
  let all = 0;
  let low = 0;
  let high = 0;
  for (let k = 1; k < n / 2; ++k) {
    const e = re[k] * re[k] + im[k] * im[k];
    const hz = (k * rec.rate) / n;
    all += e;
    if (hz < 250) low += e;
    if (hz > 4000) high += e;
  }
  return { low: low / all, high: high / all };
}

/// Plays the test file through the page's player into a sink of the page's
/// synthesizer; stops it at STOPAT ms of the file, or lets it end. Resolves
/// with the context times (seconds) of the file's start and of Stop or end.
function playTestFile(page, stopAt, file = TEST_FILE) {
  return page.evaluate(async (bytes, stopAt) => {
    const engine = await synthAudio.starting;
    const sink = await engine.sink();
    const before = sink.now();
    let ended;
    const done = new Promise((resolve) => {
      ended = resolve;
    });
    const player = createPlayer(Uint8Array.from(bytes), sink, { loop: false }, { onEnd: (why) => ended(why) });
    const after = sink.now();
    // The player starts the file its lead after now(), on the sink's clock.
    const start = (before + after) / 2 + PLAYER.leadMs;
    let stopped = null;
    if (stopAt !== null) {
      await new Promise((r) => setTimeout(r, start + stopAt - sink.now()));
      stopped = sink.now();
      player.stop();
    }
    const why = await done;
    const endedAt = sink.now();
    await new Promise((r) => setTimeout(r, 1000));
    return {
      why,
      lag: engine.contextMs(0),
      spread: after - before,
      start: engine.contextMs(start) / 1000,
      stop: stopped === null ? null : engine.contextMs(stopped) / 1000,
      ended: engine.contextMs(endedAt) / 1000,
    };
  }, Array.from(file), stopAt);
}

async function main() {
  // Headless Chromium lets any page sound; this is the rule of a user's
  // Chrome (sound only after a user's action on the page), which tightens
  // what the page may do, so that the test sees what a user's browser does.
  const browser = await launchChromium(['--autoplay-policy=document-user-activation-required']);
  try {
    await run(browser);
  } finally {
    await browser.close();
  }
}

async function run(browser) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.evaluateOnNewDocument(installTap);
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready=true]');

  // --- Where the browser gives no sound, the page says why beside the Play
  // button that was pressed (not at the top of its panel), in words. Each
  // page is given the example by a drop and its first Play is pressed.
  const example = fs.readFileSync(path.join(root, 'examples/example.syx'));
  const noSound = [
    // The autoplay rule that wants a user's action on the page first
    // (Chromium's own, set here outright): Play pressed by the page's own
    // script is none. Nothing of the test touches that page until it has
    // said (puppeteer's calls would count as actions).
    { what: 'without a user\'s action', want: /^The browser is holding back sound for this page: allow sound for it/, script: true },
    // A browser whose audio worklet loads no module from the page.
    { what: 'where the audio worklet loads no module', want: /^This browser does not let the page run its synthesizer, so Play has no sound here\. Choose a MIDI output above/,
      refuse: true },
  ];
  for (const c of noSound) {
    const other = await browser.newPage();
    const said = new Promise((resolve) => {
      other.on('console', (m) => {
        if (m.text().startsWith('said: ')) resolve(JSON.parse(m.text().slice(6)));
      });
    });
    await other.evaluateOnNewDocument((bytes, c) => {
      if (c.refuse) AudioWorklet.prototype.addModule = () => Promise.reject(new DOMException('refused', 'SecurityError'));
      window.addEventListener('load', () => {
        const dt = new DataTransfer();
        dt.items.add(new File([Uint8Array.from(bytes)], 'example.syx'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
        const wait = setInterval(() => {
          const button = document.querySelector('#midi-files button[data-play]');
          if (!button) return;
          clearInterval(wait);
          window.pressPlay = () => button.click();
          if (c.script) button.click();
          const started = performance.now();
          const look = setInterval(() => {
            const beside = button.closest('.midi-file').querySelector('.play-note');
            if (!beside.textContent && performance.now() - started < 10000) return;
            clearInterval(look);
            const top = document.getElementById('synth-status');
            console.log('said: ' + JSON.stringify({ beside: beside.textContent, shown: beside.getClientRects().length > 0,
              top: top.textContent, topKind: top.dataset.kind || '', playing: document.body.dataset.playing || '' }));
          }, 50);
        }, 50);
      });
    }, [...example], c);
    await other.goto(pageUrl);
    if (!c.script) {
      await other.waitForFunction(() => window.pressPlay, { timeout: 30000 });
      await other.click('#midi-files button[data-play]');
    }
    const got = await Promise.race([said, new Promise((r) => setTimeout(() => r({ beside: '(nothing said)' }), 20000))]);
    check(c.want.test(got.beside) && got.shown && /Nothing sounds until you press Play/.test(got.top) && got.topKind !== 'bad' && !got.playing,
      `${c.what}, Play says why there is no sound beside it: ${JSON.stringify(got)}`);
    await other.close();
  }

  // --- The example, before and after Play.
  await (await page.$('#file')).uploadFile(path.join(root, 'examples/example.syx'));
  await page.waitForFunction(() => document.body.dataset.shown === 'm' && document.body.dataset.busy === 'false',
    { timeout: 60000 });
  await new Promise((r) => setTimeout(r, 500));
  check((await page.evaluate(() => window.vekTap.contexts.length)) === 0,
    'before Play the page has made no audio context, so nothing can sound');
  check((await page.$eval('#synth-status', (e) => e.textContent)).includes('Nothing sounds until you press Play'),
    'the page says that nothing sounds until Play');
  check(await page.evaluate(() => typeof vekBuiltInBank === 'undefined'), 'the bank is not loaded before Play');
  check(await page.evaluate(() => typeof VekSpessa === 'undefined' && !document.querySelector('script[src="synth-lib.js"]')),
    'nor is the synthesizer library');

  // Every song and pattern of the example: Play sounds, the cursor moves,
  // Stop silences it.
  const files = await page.$$eval('#midi-files button[data-play]', (bs) => bs.map((b) => b.dataset.play));
  check(files.length === 4, `the example has four files to play (${files.join(', ')})`);
  let rec;
  let silent = false;
  for (const [index, name] of files.entries()) {
    const from = await page.evaluate(() => (window.vekTap.contexts[0] ? window.vekTap.contexts[0].currentTime : 0));
    await page.click(`#midi-files button[data-play="${name}"]`);
    const started = await page.waitForFunction((n) => document.body.dataset.playing === n, { timeout: 30000 }, name)
      .then(() => true, () => false);
    if (!started) {
      // Opened from disk, as a user opens it: nothing else of the sound can be tested.
      const beside = await page.$eval(`.midi-file[data-file="${name}"] .play-note`, (e) => e.textContent);
      check(false, `Play on ${name} opened from disk does not start (${beside || 'nothing said'})`);
      silent = true;
      break;
    }
    if (index === 0) {
      check((await page.evaluate(() => window.vekTap.contexts.length)) === 1, 'Play made one audio context');
      await page.evaluate(() => window.vekTap.contexts[0].tapReady);
      check((await page.$eval('#synth-status', (e) => e.textContent)).includes('TimGM6mb.sf2'),
        'after Play the page says it plays through the synthesizer with the built-in bank');
      check(await page.evaluate(() => typeof VekSpessa === 'object' && document.querySelectorAll('script[src="synth-lib.js"]').length === 1),
        'Play loaded the synthesizer library, once');
    }
    const cursorAt = () => page.evaluate((n) => {
      const c = document.querySelector(`.midi-file[data-file="${n}"] .roll-cursor`);
      return c && !c.hidden ? c.style.transform : null;
    }, name);
    await new Promise((r) => setTimeout(r, 500));
    const cursor1 = await cursorAt();
    await new Promise((r) => setTimeout(r, 700));
    const cursor2 = await cursorAt();
    check(cursor1 !== null && cursor2 !== null && cursor1 !== cursor2, `the cursor of ${name} moves (${cursor1}, ${cursor2})`);
    const heardUntil = await page.evaluate(() => window.vekTap.contexts[0].currentTime);
    await page.click('#play-stop');
    const stopAt = await page.evaluate(() => window.vekTap.contexts[0].currentTime);
    await page.waitForFunction(() => !document.body.dataset.playing, { timeout: 6000 });
    await new Promise((r) => setTimeout(r, 1000));
    rec = await recording(page, from, stopAt + 0.9);
    check(peak(rec, from, heardUntil) > 0.01, `Play on ${name} sounds (peak ${peak(rec, from, heardUntil).toFixed(3)})`);
    check(peak(rec, stopAt + 0.3, stopAt + 0.9) < SILENT,
      `silence from 300 ms after Stop on ${name} (peak ${peak(rec, stopAt + 0.3, stopAt + 0.9).toExponential(1)})`);
  }

  if (silent) {
    console.log(`${checks - failures.length} passed, ${failures.length} failed`);
    process.exitCode = 1;
    return;
  }

  // A pattern loops (the page's loop box is on at first): the example's
  // pattern 1 is two bars of 4/4 at 120, 4 s, so it is still playing after
  // 4.6 s with the cursor back near its start.
  {
    const name = 'example-pattern01.mid';
    const cursorX = () => page.evaluate((n) => {
      const c = document.querySelector(`.midi-file[data-file="${n}"] .roll-cursor`);
      return c && !c.hidden ? Number(/translateX\((-?[\d.]+)px\)/.exec(c.style.transform)[1]) : null;
    }, name);
    check(await page.$eval('#play-loop', (b) => b.checked), 'the loop box is on');
    await page.click(`#midi-files button[data-play="${name}"]`);
    await page.waitForFunction((n) => document.body.dataset.playing === n, { timeout: 30000 }, name);
    await new Promise((r) => setTimeout(r, 3700));
    const late = await cursorX();
    await new Promise((r) => setTimeout(r, 900));
    const again = await cursorX();
    const from = await page.evaluate(() => window.vekTap.contexts[0].currentTime - 0.4);
    const still = await page.evaluate((n) => document.body.dataset.playing === n, name);
    await page.click('#play-stop');
    rec = await recording(page, from, from + 0.4);
    check(still && late !== null && again !== null && again < late && peak(rec, from, from + 0.4) > 0.01,
      `${name} loops: still playing after 4.6 s, the cursor from ${late} px back to ${again} px, sound in the second pass`);
    await page.waitForFunction(() => !document.body.dataset.playing, { timeout: 6000 });
  }

  // --- The test file, played to its end at the page's volume of 80.
  const played = await playTestFile(page, null);
  check(played.why === 'end', `the test file plays to its end (${played.why}; the synthesizer's clock is ` +
    `${played.lag.toFixed(1)} ms behind the context's)`);
  rec = await recording(page, played.start - 0.2, played.ended + 1);
  const spread = played.spread / 1000;
  const loud = [];
  for (const n of NOTE_ONS) {
    const at = played.start + n.ms / 1000;
    const top = peak(rec, at, at + 0.2);
    loud.push(top);
    const late = lateness(rec, at, top);
    // Early by no more than the spread of the start time the test reads.
    check(top > 0.01 && late >= -3 - spread * 1000 && late <= 20,
      `${n.what} at ${n.ms} ms starts ${late.toFixed(1)} ms after its note-on (peak ${top.toFixed(3)})`);
    if (n.drum) {
      const b = bands(rec, at);
      const ok = n.drum === 'low' ? b.low > 0.5 && b.high < 0.05 : b.high > 0.5 && b.low < 0.05;
      check(ok, `${n.what}: energy below 250 Hz ${(100 * b.low).toFixed(1)} %, above 4 kHz ${(100 * b.high).toFixed(1)} %` +
        ` (${n.drum === 'low' ? 'low' : 'high'} expected)`);
    }
  }
  const endAt = played.start + END_MS / 1000;
  check(Math.abs(played.ended - endAt) < 0.1, `the player ends at the file's end (${((played.ended - endAt) * 1000).toFixed(0)} ms off)`);
  check(peak(rec, endAt + 0.3, endAt + 1) < SILENT,
    `silence from 300 ms after the file's end (peak ${peak(rec, endAt + 0.3, endAt + 1).toExponential(1)})`);

  // --- Idle for 5 s, the page suspends its audio; Play resumes it.
  await page.waitForFunction(() => window.vekTap.contexts[0].state === 'suspended', { timeout: 10000 }).catch(() => {});
  check((await page.evaluate(() => window.vekTap.contexts[0].state)) === 'suspended',
    'with nothing playing for 5 s the page suspends its audio');
  check(!/paused/.test(await page.$eval('#synth-status', (e) => e.textContent)), 'and does not call that a pause by the browser');

  // --- Again, from the suspended audio, at volume 40, stopped while C5 sounds.
  await page.evaluate(() => {
    const v = document.getElementById('synth-volume');
    v.value = '40';
    v.dispatchEvent(new Event('input'));
  });
  await new Promise((r) => setTimeout(r, 300));
  const stopped = await playTestFile(page, STOP_MS);
  check(stopped.why === 'stop', `the second playing ends by Stop (${stopped.why})`);
  rec = await recording(page, stopped.start - 0.2, stopped.stop + 1);
  const c4 = stopped.start + NOTE_ONS[0].ms / 1000;
  const resumedLate = lateness(rec, c4, peak(rec, c4, c4 + 0.2));
  check(resumedLate >= -3 - stopped.spread && resumedLate <= 20,
    `after the resume C4 starts ${resumedLate.toFixed(1)} ms after its note-on`);
  const half = peak(rec, stopped.start + 0.25, stopped.start + 0.45) / loud[0];
  check(half > 0.45 && half < 0.55, `volume 40 plays C4 at ${half.toFixed(3)} of its level at volume 80`);
  check(peak(rec, stopped.stop - 0.1, stopped.stop) > 0.005, 'C5 still sounds just before Stop');
  check(peak(rec, stopped.stop + 0.3, stopped.stop + 1) < SILENT,
    `silence from 300 ms after Stop (peak ${peak(rec, stopped.stop + 0.3, stopped.stop + 1).toExponential(1)})`);

  // --- The legato repeat: the second note sounds as long as the first and
  // more, to its own note off.
  const legato = await playTestFile(page, null, LEGATO_FILE);
  rec = await recording(page, legato.start, legato.ended + 0.5);
  const first = peak(rec, legato.start + 0.3, legato.start + 0.48);
  const second = peak(rec, legato.start + 1.2, legato.start + 1.95);
  check(legato.why === 'end' && first > 0.01 && second > 0.5 * first,
    `a legato repeat of C4: the second note sounds (peak ${second.toFixed(3)} from 1200 to 1950 ms, the first ${first.toFixed(3)})`);

  // --- The user's own SoundFont: a SoundFont 3 bank from Debian's
  // fluidr3mono-gm-soundfont, kept by the browser across a reload; a file
  // that is no SoundFont is said, and the built-in bank comes back.
  const own = '/usr/share/sounds/sf3/FluidR3Mono_GM.sf3';
  const bankName = () => page.$eval('#synth-bank', (e) => e.textContent);
  const synthSays = () => page.$eval('#synth-status', (e) => e.textContent);
  await (await page.$('#synth-file')).uploadFile(own);
  await page.waitForFunction(() => document.getElementById('synth-bank').textContent === 'FluidR3Mono_GM.sf3',
    { timeout: 30000 });
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  await page.waitForFunction(() => document.getElementById('synth-bank').textContent === 'FluidR3Mono_GM.sf3',
    { timeout: 10000 }).catch(() => {});
  check((await bankName()) === 'FluidR3Mono_GM.sf3', `the chosen SoundFont is kept across a reload (${await bankName()})`);
  await (await page.$('#file')).uploadFile(path.join(root, 'examples/example.syx'));
  await page.waitForFunction(() => document.body.dataset.shown === 'm' && document.body.dataset.busy === 'false',
    { timeout: 60000 });
  await page.click('#midi-files button[data-play="example-pattern01.mid"]');
  await page.waitForFunction(() => document.body.dataset.playing === 'example-pattern01.mid', { timeout: 60000 });
  await page.evaluate(() => window.vekTap.contexts[0].tapReady);
  const ownFrom = await page.evaluate(() => window.vekTap.contexts[0].currentTime);
  await new Promise((r) => setTimeout(r, 1000));
  const ownUntil = await page.evaluate(() => window.vekTap.contexts[0].currentTime);
  await page.click('#play-stop');
  rec = await recording(page, ownFrom, ownUntil);
  check((await synthSays()).includes('with FluidR3Mono_GM.sf3') && peak(rec, ownFrom, ownUntil) > 0.01,
    `Play sounds through the chosen SoundFont 3 bank (${await synthSays()}, peak ${peak(rec, ownFrom, ownUntil).toFixed(3)})`);

  await (await page.$('#synth-file')).uploadFile(path.join(root, 'examples/example.syx'));
  await page.waitForFunction(() => document.getElementById('synth-bank').textContent === 'example.syx', { timeout: 10000 });
  await page.click('#midi-files button[data-play="example-pattern01.mid"]');
  const besidePattern = () => page.$eval('.midi-file[data-file="example-pattern01.mid"] .play-note', (e) => e.textContent);
  await page.waitForFunction(() => document.querySelector('.midi-file[data-file="example-pattern01.mid"] .play-note').textContent !== '',
    { timeout: 30000 }).catch(() => {});
  check(/^example\.syx is not a SoundFont/.test(await besidePattern()) && !(await page.evaluate(() => document.body.dataset.playing)),
    `a file that is no SoundFont is said beside Play and nothing plays (${await besidePattern()})`);
  await page.click('#synth-builtin');
  await page.waitForFunction(() => document.getElementById('synth-builtin').hidden, { timeout: 10000 }).catch(() => {});
  check((await bankName()) === 'TimGM6mb.sf2 (built in)', `back to the built-in bank (${await bankName()})`);
  await page.click('#midi-files button[data-play="example-pattern01.mid"]');
  await page.waitForFunction(() => document.body.dataset.playing === 'example-pattern01.mid', { timeout: 60000 })
    .catch(() => {});
  check((await synthSays()).includes('with TimGM6mb.sf2'), `Play uses the built-in bank again (${await synthSays()})`);
  await page.click('#play-stop');
  // The library logs the unreadable file itself; that one is expected.
  const unexpected = errors.filter((e) => !/example\.syx|soundBank|SoundFont|RIFF/i.test(e));
  check(unexpected.length === 0, 'no other errors on the page: ' + unexpected.join(' | '));
  console.log(`${checks - failures.length} passed, ${failures.length} failed`);
  if (failures.length) process.exitCode = 1;
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
