// Playing the exported MIDI files: through the chosen MIDI output, or else
// through the General MIDI synthesizer in the page (its panel on the MIDI
// tab: volume, the SoundFont). One file plays at a time.

import { $ } from './dom.js';
import { createPlayer, webMidiSink } from '../player.js';
import { vekSynth } from '../synth.js';
import { device } from './device_panel.js';
import { onDumpLoaded } from './dump.js';

/// A pattern's file, which loops: STEM-patternNN.mid, with -2, -3, ... for a
/// pattern number that comes again in the dump (a stem may hold "-pattern"
/// itself).
function isPatternFile(name) {
  return /-pattern\d+(-\d+)?\.mid$/.test(name);
}

export const playing = { player: null, file: null, button: null, sink: null, request: 0 };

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

export async function play(file, button) {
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

export function stopPlaying() {
  ++playing.request;
  if (playing.player) playing.player.stop();
}

/// The play cursor across every track of the file's piano roll; -1 hides it.
function moveCursor(section, tick) {
  if (section && section.roll) section.roll.setCursor(tick);
}

// Sound in the page: the synthesizer Play falls back to when no MIDI output
// is chosen (synth.js).

const SYNTH_READY_TEXT =
  'With no MIDI output chosen, Play sounds through the General MIDI synthesizer in this page. Nothing sounds until you press Play.';

export const synthAudio = {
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

export function initPlaying() {
  // A new dump ends what plays of the old one.
  onDumpLoaded(stopPlaying);
  $('play-stop').addEventListener('click', stopPlaying);
  $('play-loop').addEventListener('change', () => {
    if (playing.player && isPatternFile(playing.file)) playing.player.setLoop($('play-loop').checked);
  });
  window.addEventListener('pagehide', stopPlaying);
}
