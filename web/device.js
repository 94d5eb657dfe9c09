// The device panel: MIDI access, the choice of ports (kept by name in the
// browser), receiving a dump from the device and sending one back. What is
// received or sent is the dump's bytes as they are; the check before a send
// is the library's.
'use strict';

const DEVICE = {
  baud: 31250,
  bitsPerByte: 10,  // start bit, eight data bits, stop bit
  storeInput: 'vek.midi.input',
  storeOutput: 'vek.midi.output',
  storePause: 'vek.midi.pause',
  storeTimeout: 'vek.midi.timeout',
};

/// How long `bytes` take on a MIDI cable, in milliseconds.
function wireMs(bytes) {
  return (bytes * DEVICE.bitsPerByte * 1000) / DEVICE.baud;
}

/// The System Exclusive messages of a file, F0 to F7 inclusive, in file order.
/// Bytes outside them, and a message a new F0 or the end cuts short, are not
/// messages.
function sysexMessages(bytes) {
  const messages = [];
  let start = -1;
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 0xf0) start = i;
    else if (b === 0xf7 && start >= 0) {
      messages.push(bytes.subarray(start, i + 1));
      start = -1;
    }
  }
  return messages;
}

function storeGet(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}
function storeSet(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    // A browser that keeps nothing for a file page: the choice lasts this visit.
  }
}

/// `qy10-YYYYMMDD-HHMMSS.syx` in local time.
function receivedName(date) {
  const two = (n) => String(n).padStart(2, '0');
  return (
    `qy10-${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}` +
    `-${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}.syx`
  );
}

function numberSetting(input, low, high, fallback) {
  const v = Number(input.value);
  if (input.value === '' || !Number.isFinite(v)) return fallback;
  return Math.min(high, Math.max(low, v));
}

/// hooks: loadBytes(bytes, name) makes bytes the loaded dump; dump() gives
/// { bytes, name } of the loaded one or null; check() runs the library's check
/// on it ({ status, out, err } as text); ask(title, lines, ok) asks the user;
/// onOutputsChanged() after the port list changed.
function createDevicePanel(hooks) {
  const $ = (id) => document.getElementById(id);
  const el = {
    connect: $('device-connect'),
    input: $('device-input'),
    output: $('device-output'),
    receive: $('device-receive'),
    stop: $('device-stop'),
    timeout: $('device-timeout'),
    save: $('device-save'),
    send: $('device-send'),
    pause: $('device-pause'),
    cancel: $('device-cancel'),
    progress: $('device-progress'),
    status: $('device-status'),
  };
  let access = null;
  let receiving = null;  // { input, messages, bytes, timer }
  let sending = null;  // { output, cancelled, timer }
  const panel = { unsaved: null };  // the received dump not yet saved: { bytes, name }

  const say = (text, kind = '') => {
    el.status.textContent = text;
    el.status.dataset.kind = kind;
  };

  for (const [input, key] of [
    [el.pause, DEVICE.storePause],
    [el.timeout, DEVICE.storeTimeout],
  ]) {
    const kept = storeGet(key);
    if (kept !== null && kept !== '') input.value = kept;
    input.addEventListener('change', () => storeSet(key, input.value));
  }

  function ports(map) {
    const list = [];
    if (map) map.forEach((port) => list.push(port));
    return list.filter((p) => p.state !== 'disconnected');
  }

  function fill(select, list, key) {
    const previous = select.value ? select.selectedOptions[0].textContent : storeGet(key);
    select.textContent = '';
    const none = document.createElement('option');
    none.value = '';
    none.textContent = list.length ? '(choose)' : '(none found)';
    select.appendChild(none);
    for (const p of list) {
      const o = document.createElement('option');
      o.value = p.id;
      o.textContent = p.name || p.id;
      select.appendChild(o);
    }
    const again = list.find((p) => (p.name || p.id) === previous);
    select.value = again ? again.id : list.length === 1 ? list[0].id : '';
    select.disabled = list.length === 0;
  }

  function refresh() {
    if (!access) return;
    fill(el.input, ports(access.inputs), DEVICE.storeInput);
    fill(el.output, ports(access.outputs), DEVICE.storeOutput);
    if (receiving && receiving.input.state === 'disconnected') endReceive('lost');
    if (sending && sending.output.state === 'disconnected') endSend('lost');
    update();
    if (hooks.onOutputsChanged) hooks.onOutputsChanged();
  }

  function chosenInput() {
    return access && el.input.value ? access.inputs.get(el.input.value) || null : null;
  }
  function chosenOutput() {
    const port = access && el.output.value ? access.outputs.get(el.output.value) : null;
    return port && port.state !== 'disconnected' ? port : null;
  }

  function update() {
    const dump = hooks.dump();
    el.receive.disabled = !chosenInput() || Boolean(receiving) || Boolean(sending);
    el.stop.disabled = !receiving;
    el.send.disabled = !chosenOutput() || !dump || !dump.bytes.length || Boolean(receiving) || Boolean(sending);
    el.cancel.hidden = !sending;
    el.progress.hidden = !sending;
    el.save.hidden = !panel.unsaved;
    el.input.disabled = el.input.options.length <= 1 || Boolean(receiving);
    el.output.disabled = el.output.options.length <= 1 || Boolean(sending);
  }

  async function connect() {
    if (!navigator.requestMIDIAccess) {
      say(
        'This browser gives pages no MIDI access (Web MIDI). Chrome, Edge and Opera have it, and Firefox after ' +
          'its permission prompt. Everything else on this page works without it.',
        'bad',
      );
      return;
    }
    el.connect.disabled = true;
    say('Asking the browser for MIDI access with System Exclusive messages…');
    try {
      access = await navigator.requestMIDIAccess({ sysex: true });
    } catch (e) {
      el.connect.disabled = false;
      say(
        `MIDI access was not given (${e.name || 'error'}${e.message ? ': ' + e.message : ''}). Allow MIDI and System ` +
          "Exclusive for this page in the browser's site settings and connect again; Web MIDI is in Chrome, Edge, " +
          'Opera and Firefox. Everything else on this page works without it.',
        'bad',
      );
      return;
    }
    access.addEventListener('statechange', refresh);
    document.getElementById('device').classList.add('connected');
    el.connect.textContent = 'MIDI connected';
    refresh();
    const i = ports(access.inputs).length;
    const o = ports(access.outputs).length;
    say(
      `MIDI connected: ${i} input${i === 1 ? '' : 's'}, ${o} output${o === 1 ? '' : 's'}. ` +
        'Choose the ports the QY10 is on.',
    );
  }

  el.connect.addEventListener('click', connect);
  el.input.addEventListener('change', () => {
    if (chosenInput()) storeSet(DEVICE.storeInput, el.input.selectedOptions[0].textContent);
    update();
  });
  el.output.addEventListener('change', () => {
    if (chosenOutput()) storeSet(DEVICE.storeOutput, el.output.selectedOptions[0].textContent);
    update();
    if (hooks.onOutputsChanged) hooks.onOutputsChanged();
  });

  // --- Receive.

  function showCount() {
    const r = receiving;
    say(
      `Receiving from ${r.input.name}: ${r.messages.length} message${r.messages.length === 1 ? '' : 's'}, ` +
        `${r.bytes.toLocaleString('en')} bytes. ` +
        (r.messages.length
          ? `Ends ${r.quietMs / 1000} s after the last message, or press Stop.`
          : 'Start the bulk dump on the device now (or press Stop).'),
    );
  }

  async function receive() {
    const input = chosenInput();
    if (!input || receiving || sending) return;
    if (!(await hooks.mayReplace('receiving again'))) return;
    const quietMs = numberSetting(el.timeout, 1, 60, 5) * 1000;
    receiving = { input, messages: [], bytes: 0, timer: null, quietMs };
    input.onmidimessage = (e) => {
      const data = e.data;
      // Web MIDI hands a System Exclusive message over whole; clock, active
      // sensing and channel messages are not part of a dump.
      if (!receiving || !data || data[0] !== 0xf0) return;
      receiving.messages.push(new Uint8Array(data));
      receiving.bytes += data.length;
      clearTimeout(receiving.timer);
      receiving.timer = setTimeout(() => endReceive('quiet'), receiving.quietMs);
      showCount();
    };
    if (typeof input.open === 'function') input.open().catch(() => {});
    update();
    showCount();
  }

  function endReceive(why) {
    const r = receiving;
    if (!r) return;
    receiving = null;
    clearTimeout(r.timer);
    r.input.onmidimessage = null;
    const lost = why === 'lost' ? `The input ${r.input.name} went away while receiving. ` : '';
    if (!r.messages.length) {
      say(lost + 'Nothing was received: the loaded dump stays as it was.', lost ? 'bad' : '');
      update();
      return;
    }
    const bytes = new Uint8Array(r.bytes);
    let at = 0;
    for (const m of r.messages) {
      bytes.set(m, at);
      at += m.length;
    }
    const name = receivedName(new Date());
    panel.unsaved = { bytes, name };
    say(
      lost +
        `Received ${r.messages.length} message${r.messages.length === 1 ? '' : 's'}, ` +
        `${bytes.length.toLocaleString('en')} bytes, as ${name}: not saved yet.`,
      lost ? 'bad' : 'ok',
    );
    update();
    hooks.loadBytes(bytes.slice(0), name);
  }

  el.receive.addEventListener('click', receive);
  el.stop.addEventListener('click', () => endReceive('stop'));
  el.save.addEventListener('click', () => {
    if (!panel.unsaved) return;
    hooks.save(panel.unsaved.name, panel.unsaved.bytes);
    say(`Saved ${panel.unsaved.name}.`, 'ok');
    panel.unsaved = null;
    update();
  });

  // --- Send.

  async function send() {
    const output = chosenOutput();
    const dump = hooks.dump();
    if (!output || !dump || sending || receiving) return;
    el.send.disabled = true;
    say(`Checking ${dump.name} before sending…`);
    let check;
    try {
      check = await hooks.check();
    } catch (e) {
      say('The check could not run: ' + e.message, 'bad');
      update();
      return;
    }
    const messages = sysexMessages(dump.bytes);
    const findings = check.out.split('\n').filter((l) => l !== '' && !/^\d+ BLOCKS : /.test(l));
    const summary = check.out.split('\n').find((l) => /^\d+ BLOCKS : /.test(l)) || '';
    const problems = [];
    if (check.error) problems.push(check.error);
    if (/^0 BLOCKS : /.test(summary) || (!summary && !check.error)) problems.push('The dump holds no block.');
    problems.push(...findings);
    if (!messages.length) problems.push('The file holds no System Exclusive message to send.');
    if (check.status !== 0 || problems.length) {
      const shown = problems.slice(0, 40);
      if (problems.length > shown.length) shown.push(`… and ${problems.length - shown.length} more`);
      if (summary) shown.push(summary);
      const ok =
        messages.length > 0 &&
        (await hooks.ask(`The check found problems in ${dump.name}`, shown, 'Send anyway', 'Do not send'));
      if (!ok) {
        say(`Not sent: the check found problems in ${dump.name}.`, 'bad');
        update();
        return;
      }
    }
    start(output, dump, messages);
  }

  function start(output, dump, messages) {
    const pauseMs = numberSetting(el.pause, 0, 2000, 100);
    if (hooks.onSendStart) hooks.onSendStart();
    sending = { output, cancelled: false, timer: null, name: dump.name };
    el.progress.max = messages.length;
    el.progress.value = 0;
    update();
    let i = 0;
    let previousStart = 0;
    let previousLength = 0;
    const step = () => {
      if (!sending || sending.cancelled) return;
      const now = performance.now();
      // After the previous message has gone out on the wire, plus the pause;
      // a timestamp already past means now.
      const at = i === 0 ? now : Math.max(now, previousStart + wireMs(previousLength) + pauseMs);
      try {
        output.send(messages[i], at);
      } catch (e) {
        endSend('error', `The output refused message ${i + 1}: ${e.message}`);
        return;
      }
      previousStart = at;
      previousLength = messages[i].length;
      ++i;
      el.progress.value = i;
      say(`Sending ${dump.name} to ${output.name}: ${i} of ${messages.length} messages handed over.`);
      if (i >= messages.length) {
        // Done once the last one has gone out.
        sending.timer = setTimeout(() => endSend('done', '', messages.length), Math.max(0, at + wireMs(previousLength) - now));
        return;
      }
      // The next one is handed over when this one starts going out, so that
      // Cancel holds back everything after it.
      sending.timer = setTimeout(step, Math.max(0, at - performance.now()));
    };
    sending.sent = () => i;
    step();
  }

  function endSend(why, text = '', count = 0) {
    const s = sending;
    if (!s) return;
    sending = null;
    clearTimeout(s.timer);
    const sent = s.sent ? s.sent() : count;
    if (why === 'done') say(`Sent ${s.name}: ${sent} message${sent === 1 ? '' : 's'}.`, 'ok');
    else if (why === 'cancel') say(`Cancelled: ${sent} message${sent === 1 ? '' : 's'} of ${s.name} sent.`, 'bad');
    else if (why === 'lost') say(`The output went away: ${sent} message${sent === 1 ? '' : 's'} of ${s.name} sent.`, 'bad');
    else say(text, 'bad');
    update();
  }

  el.send.addEventListener('click', send);
  el.cancel.addEventListener('click', () => endSend('cancel'));

  update();
  return {
    update,
    panel,
    /// The chosen output, or null.
    output: chosenOutput,
    get receiving() {
      return Boolean(receiving);
    },
    get sending() {
      return Boolean(sending);
    },
  };
}

if (typeof module === 'object' && module.exports) module.exports = { sysexMessages, wireMs, receivedName };
