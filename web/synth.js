// Sound without a MIDI device: a General MIDI synthesizer on Web Audio, whose
// sinks the player plays through ({ now(), send(data, atMs), clear(), close() }). The synthesizer
// is spessasynth_lib's AudioWorklet (bundled in synth-lib.js, loaded on the
// first Play); the bank is the one built into the page (gm-bank.js, loaded
// then too) or a SoundFont the user chose, kept in this browser's IndexedDB.

export const vekSynth = (() => {
  const DB = 'vek-synth';
  const STORE = 'bank';
  const KEY = 'chosen';

  function loadScript(src) {
    // A script element works from disk, where fetch and XHR are refused.
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error(`cannot load ${src}`));
      document.head.appendChild(s);
    });
  }

  let library = null;
  /// The synthesizer library, a script of its own that only Play needs.
  function loadLibrary() {
    if (!library) {
      library = typeof VekSpessa !== 'undefined' ? Promise.resolve() : loadScript('synth-lib.js');
      library.catch(() => {
        library = null;
      });
    }
    return library.catch(() => {
      throw new Error('The page cannot load its synthesizer (synth-lib.js is missing beside it), so Play has no sound here. ' +
        'Choose a MIDI output above to play through a device.');
    });
  }

  let builtIn = null;
  function builtInBank() {
    if (!builtIn) {
      builtIn = (typeof vekBuiltInBank !== 'undefined' ? Promise.resolve() : loadScript('gm-bank.js')).then(() => {
        const text = atob(vekBuiltInBank.data);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        return { name: vekBuiltInBank.name, data: bytes.buffer, builtIn: true };
      });
      builtIn.catch(() => {
        builtIn = null;
      });
    }
    return builtIn;
  }

  function openDb() {
    return new Promise((resolve, reject) => {
      if (typeof indexedDB === 'undefined') return reject(new Error('no IndexedDB'));
      const r = indexedDB.open(DB, 1);
      r.onupgradeneeded = () => r.result.createObjectStore(STORE);
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  }
  async function withStore(mode, act) {
    const db = await openDb();
    try {
      return await new Promise((resolve, reject) => {
        const tx = db.transaction(STORE, mode);
        const r = act(tx.objectStore(STORE));
        tx.oncomplete = () => resolve(r && r.result);
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error);
      });
    } finally {
      db.close();
    }
  }

  /// The user's own SoundFont, if one was chosen, else null. A browser that
  /// keeps nothing (private windows, a page from disk in some browsers) just
  /// falls back to the built-in bank.
  async function storedBank() {
    try {
      const v = await withStore('readonly', (s) => s.get(KEY));
      return v && v.data ? { name: v.name, data: v.data, builtIn: false } : null;
    } catch (e) {
      return null;
    }
  }
  /// Keeps a bank the user chose; returns whether the browser kept it.
  async function storeBank(name, data) {
    try {
      await withStore('readwrite', (s) => s.put({ name, data }, KEY));
      return true;
    } catch (e) {
      return false;
    }
  }
  async function forgetBank() {
    forNow = null;
    try {
      await withStore('readwrite', (s) => s.delete(KEY));
    } catch (e) {
      // nothing kept, nothing to forget
    }
  }
  let forNow = null;  // a chosen bank the browser would not keep
  function useForNow(name, data) {
    forNow = { name, data, builtIn: false };
  }
  async function currentBank() {
    const stored = await storedBank();
    if (stored) forNow = null;
    return stored || forNow || builtInBank();
  }

  const NO_SYNTH =
    'This browser does not let the page run its synthesizer, so Play has no sound here. Choose a MIDI output above to ' +
    'play through a device, or open the page in Chrome, Edge or Firefox.';

  /// The synthesizer's processor into the context's AudioWorklet. A page
  /// opened from disk has an opaque origin and may fetch no module file, and
  /// Chromium refuses it a module from a blob: URL as well; a data: URL loads
  /// everywhere the synthesizer has been tried, and a blob: URL is the second
  /// way for a browser that refuses data: modules.
  let workletUrl = null;
  async function addProcessor(context) {
    if (workletUrl) return context.audioWorklet.addModule(workletUrl);
    try {
      await context.audioWorklet.addModule(VekSpessa.processorUrl);
      workletUrl = VekSpessa.processorUrl;
    } catch (first) {
      const text = atob(VekSpessa.processorUrl.slice(VekSpessa.processorUrl.indexOf(',') + 1));
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      const url = URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
      try {
        await context.audioWorklet.addModule(url);
      } catch (second) {
        URL.revokeObjectURL(url);
        console.warn('the synthesizer cannot load:', first.message, '/', second.message);
        throw new Error(NO_SYNTH);
      }
      workletUrl = url;
    }
  }

  /// The synthesizer on CONTEXT (an AudioContext) with BANK ({ name, data:
  /// ArrayBuffer }) loaded; resolves once the bank is in. Its sink() is what
  /// the player plays through; the engine outlives each playing.
  async function createSynthEngine(context, bank, { volume = 0.8 } = {}) {
    if (!context.audioWorklet || typeof AudioWorkletNode === 'undefined') throw new Error(NO_SYNTH);
    await addProcessor(context);
    const synth = new VekSpessa.WorkletSynthesizer(context);
    // synth -> fader (Stop's fade) -> output (the volume) -> speakers
    const fader = context.createGain();
    const output = context.createGain();
    output.gain.value = volume;
    synth.connect(fader);
    fader.connect(output);
    output.connect(context.destination);
    await synth.isReady;
    // The library takes the buffer over; the caller keeps its own. A file it
    // cannot read is only reported as an event, never as the call's failure.
    const port = synth.worklet.port;
    let onError;
    try {
      await new Promise((resolve, reject) => {
        onError = (e) => {
          if (e.data && e.data.type === 'soundBankError') {
            const why = e.data.data && e.data.data.message ? e.data.data.message : String(e.data.data);
            reject(new Error(`${bank.name} is not a SoundFont the synthesizer can read (${why}): choose another, or go back to the built-in bank.`));
          }
        };
        port.addEventListener('message', onError);
        synth.soundBankManager.addSoundBank(bank.data.slice(0), 'bank').then(resolve, reject);
      });
    } catch (e) {
      synth.destroy();
      output.disconnect();
      throw e;
    } finally {
      port.removeEventListener('message', onError);
    }
    const clock = await synthClock(context, synth);
    const now = () => (context.currentTime - clock.offset) * 1000;

    // Events wait here until shortly before their time, so that Stop can
    // drop them; the synthesizer then starts each on its own sample.
    const AHEAD_MS = 50;
    const pending = [];  // { data, atMs } in time order
    let handedUntil = -Infinity;  // the latest time handed to the synthesizer
    let floorMs = -Infinity;  // nothing after a clear may come before this
    function hand(e) {
      synth.sendMessage(e.data, 0, { time: Math.max(e.atMs, 0) / 1000 });
      handedUntil = Math.max(handedUntil, e.atMs);
    }
    function forward() {
      const until = now() + AHEAD_MS;
      let n = 0;
      while (n < pending.length && pending[n].atMs <= until) hand(pending[n++]);
      if (n) pending.splice(0, n);
    }
    const timer = setInterval(forward, 10);
    // Stop's fade: after the resets the level falls to nothing, then the
    // voices are cut. The level comes back only with the next playing: the
    // reverb would otherwise ring on after the cut.
    let cut = null;
    let faded = false;
    function fadeOut(atMs) {
      const at = context.currentTime + Math.max(0, atMs - now()) / 1000;
      fader.gain.cancelScheduledValues(context.currentTime);
      fader.gain.setValueAtTime(1, at);
      fader.gain.setTargetAtTime(0, at, 0.03);
      faded = true;
      cut = setTimeout(() => {
        cut = null;
        synth.stopAll(true);
        restLater();
      }, atMs - now() + 250);
    }
    function fadeIn(atMs) {
      if (!faded) return;
      faded = false;
      if (cut) clearTimeout(cut);
      cut = null;
      // Whatever the fade left sounding goes before the new playing starts.
      synth.stopAll(true);
      const at = context.currentTime + Math.max(0, atMs - now()) / 1000;
      fader.gain.cancelScheduledValues(context.currentTime);
      fader.gain.setValueAtTime(0, context.currentTime);
      fader.gain.setValueAtTime(1, at);
    }

    // A synthesizer renders even when silent: with nothing playing for a
    // while the context is suspended, and Play resumes it.
    const REST_MS = 5000;
    let active = 0;
    let rest = null;
    function restLater() {
      clearTimeout(rest);
      rest = setTimeout(() => {
        rest = null;
        if (active === 0 && context.state === 'running') {
          engine.resting = true;
          context.suspend();
        }
      }, REST_MS);
    }
    async function wake() {
      clearTimeout(rest);
      rest = null;
      if (context.state === 'running') return;
      await Promise.race([context.resume(), new Promise((r) => setTimeout(r, 1500))]);
      if (context.state !== 'running') {
        throw new Error('The browser is holding back sound for this page: allow sound for it (or autoplay) and press Play again.');
      }
      engine.resting = false;
      await clock.measure();
    }

    const engine = {
      bankName: bank.name,
      resting: false,  // suspended by the engine itself, not by the browser
      context,
      output,
      now,
      /// The context's time, in ms, of a time on the synthesizer's clock.
      contextMs: (ms) => ms + clock.offset * 1000,
      setVolume(v) {
        output.gain.setTargetAtTime(v, context.currentTime, 0.02);
      },
      /// A sink for one playing (see player.js); resolves once the context
      /// runs.
      async sink() {
        await wake();
        ++active;
        floorMs = -Infinity;
        let done = false;
        let first = true;
        return {
          kind: 'synth',
          now,
          send(data, atMs) {
            if (done) return;
            const e = { data, atMs: Math.max(atMs, floorMs) };
            if (first) {
              first = false;
              fadeIn(e.atMs);
            }
            if (e.atMs <= now() + AHEAD_MS) {
              hand(e);
              return;
            }
            let i = pending.length;
            while (i > 0 && pending[i - 1].atMs > e.atMs) --i;
            pending.splice(i, 0, e);
          },
          clear() {
            pending.length = 0;
            // The resets that follow must not overtake what was handed over.
            floorMs = handedUntil;
          },
          close() {
            if (done) return;
            done = true;
            --active;
            // All Notes Off lets each note ring out its release, which in a GM
            // bank can last seconds: after the resets, the fade, so that Stop
            // and the file's end are silence.
            fadeOut(Math.max(now(), handedUntil));
          },
        };
      },
      close() {
        clearInterval(timer);
        clearTimeout(rest);
        clock.stop();
        synth.destroy();
        output.disconnect();
      },
    };
    return engine;
  }

  /// The synthesizer's own clock, which the times of its events are on. It
  /// counts the blocks it renders from the context's time when it was made,
  /// and in Chromium it starts some 50 to 100 ms behind the context's time
  /// (the audio test measures it); it can only fall further behind. Every
  /// message from the processor carries its clock; the least difference seen
  /// lately, taken on arrival, is the closest to the true one (a message only
  /// ever arrives late).
  async function synthClock(context, synth) {
    const port = synth.worklet.port;
    const recent = [];
    let enough = null;
    function onMessage(e) {
      const t = e.data && e.data.currentTime;
      if (typeof t !== 'number') return;
      recent.push(context.currentTime - t);
      if (recent.length > 32) recent.shift();
      clock.offset = Math.min(...recent);
      if (enough && recent.length >= 6) enough();
    }
    const clock = {
      offset: 0,
      stop: () => port.removeEventListener('message', onMessage),
      /// Reads the clock afresh (after the context was suspended, say).
      async measure() {
        recent.length = 0;
        // Changes that sound like nothing, each answered with the clock.
        for (let i = 0; i < 8; ++i) synth.sendMessage([0xb0 | i, 121, 0]);
        await new Promise((resolve) => {
          enough = resolve;
          setTimeout(resolve, 500);
        });
        enough = null;
      },
    };
    port.addEventListener('message', onMessage);
    await clock.measure();
    return clock;
  }

  return { loadLibrary, builtInBank, storedBank, storeBank, forgetBank, useForNow, currentBank, createSynthEngine };
})();
