// The device panel: MIDI access, the choice of ports (kept by name in the
// browser), receiving a dump from the device and sending one back. What is
// received or sent is the dump's bytes as they are; the check before a send
// is the library's.

const DEVICE = {
  baud: 31250,
  bitsPerByte: 10,  // start bit, eight data bits, stop bit
  storeInput: 'vek.midi.input',
  storeOutput: 'vek.midi.output',
  storePause: 'vek.midi.pause',
  storeTimeout: 'vek.midi.timeout',
};

/// How long `bytes` take on a MIDI cable, in milliseconds.
export function wireMs(bytes) {
  return (bytes * DEVICE.bitsPerByte * 1000) / DEVICE.baud;
}

/// The System Exclusive messages of a file, F0 to F7 inclusive, in file order.
/// Bytes outside them, and a message a new F0 or the end cuts short, are not
/// messages.
export function sysexMessages(bytes) {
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
function storeRemove(key) {
  try {
    localStorage.removeItem(key);
  } catch (e) {
    // nothing kept, nothing to forget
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
export function receivedName(date) {
  const two = (n) => String(n).padStart(2, '0');
  return (
    `qy10-${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}` +
    `-${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}.syx`
  );
}

/// The value of a number field, within LOW to HIGH; FALLBACK when it is
/// empty or no number (a number field's value is '' for text it cannot read).
function numberSetting(input, low, high, fallback) {
  const v = Number(input.value);
  if (input.value === '' || !Number.isFinite(v)) return fallback;
  return Math.min(high, Math.max(low, v));
}

/// What the check's run says, in words, before its lines: a sentence for
/// each kind of finding with its count, and "no block" where none was read.
/// check: { out, error } as text, blocksRead the last block the run reached.
export function checkSummary(check, messageCount) {
  const lines = check.out.split('\n');
  const count = (re) => lines.filter((l) => re.test(l)).length;
  const blocks = (n) => `${n.toLocaleString('en')} block${n === 1 ? '' : 's'}`;
  const said = [];
  const total = lines.map((l) => /^(\d+) BLOCKS : /.exec(l)).find(Boolean);
  const read = total ? Number(total[1]) : null;
  const sums = count(/^BLOCK \d+ CHECK SUM ERROR/);
  const sizes = count(/^BLOCK \d+ BYTE COUNT ERROR/);
  const data = count(/^BLOCK \d+ DATA BYTE ERROR/);
  const of = read ? ` of ${read.toLocaleString('en')}` : '';
  if (sums) said.push(`${blocks(sums)}${of} ${sums === 1 ? 'fails its' : 'fail their'} checksum.`);
  if (sizes) said.push(`${blocks(sizes)}${of} ${sizes === 1 ? 'has a wrong' : 'have wrong'} byte count.`);
  if (data) said.push(`${blocks(data)}${of} ${data === 1 ? 'has' : 'have'} data bytes of 80 or above, which no System Exclusive message can hold.`);
  if (check.error) {
    const at = /^BLOCK (\d+)/.exec(check.error);
    if (at) said.push(`The check stopped at block ${at[1]}: the dump is damaged there, and nothing after it was checked.`);
    else if (check.blocksRead) said.push(`The check stopped after block ${check.blocksRead}: the dump is damaged there, and nothing after it was checked.`);
    else said.push('The check read no block: the dump is damaged before its first one.');
  }
  if (read === 0) said.push('The dump holds no block: there is nothing in it to send back.');
  if (!messageCount) said.push('The file holds no System Exclusive message to send.');
  return said;
}

/// hooks: loadBytes(bytes, name) makes bytes the loaded dump; dump() gives
/// { bytes, name } of the loaded one or null; check() runs the library's check
/// on it ({ status, out, err } as text); ask(title, lines, ok) asks the user;
/// onOutputsChanged() after the port list changed.
export function createDevicePanel(hooks) {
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
    live: $('device-live'),
  };
  let access = null;
  let receiving = null;  // { input, messages, bytes, timer }
  let sending = null;  // { output, cancelled, timer }
  const panel = { unsaved: null };  // the received dump not yet saved: { bytes, name }

  // The status line shows every change; a screen reader hears it through a
  // live region of its own, told the start and the end of a transfer and the
  // count in between only every few seconds, not at every message.
  const LIVE_EVERY_MS = 5000;
  let liveAt = -Infinity;
  const say = (text, kind = '', { count = false } = {}) => {
    el.status.textContent = text;
    el.status.dataset.kind = kind;
    const now = performance.now();
    if (count && now - liveAt < LIVE_EVERY_MS) return;
    liveAt = now;
    el.live.textContent = text;
  };

  /// Focus that a control took with it when it was disabled or hidden goes
  /// to TO (the first of them that can take it), not to the page's body.
  function refocus(...to) {
    const usable = (e) => e && e.isConnected && !e.disabled && !e.closest('[hidden]') && e.getClientRects().length > 0;
    const at = document.activeElement;
    if (at && at !== document.body && usable(at)) return;
    const next = to.find(usable);
    if (next) next.focus();
  }

  // A value out of range is put right in the field, and said.
  for (const [input, key, low, high, fallback, what, unit] of [
    [el.pause, DEVICE.storePause, 0, 2000, 100, 'The pause', 'ms'],
    [el.timeout, DEVICE.storeTimeout, 1, 60, 5, 'The quiet time that ends a receive', 's'],
  ]) {
    const kept = storeGet(key);
    if (kept !== null && kept !== '') input.value = String(numberSetting({ value: kept }, low, high, fallback));
    input.addEventListener('change', () => {
      const given = input.value;
      const used = numberSetting(input, low, high, fallback);
      if (given === '' || Number(given) !== used) {
        input.value = String(used);
        say(
          given === ''
            ? `${what} needs a number from ${low} to ${high} ${unit}: ${used} ${unit} is used.`
            : `${what} is ${low} to ${high} ${unit}: ${used} ${unit} is used, not ${given}.`,
          'bad',
        );
      }
      storeSet(key, input.value);
    });
  }

  function ports(map) {
    const list = [];
    if (map) map.forEach((port) => list.push(port));
    return list.filter((p) => p.state !== 'disconnected');
  }

  // The ports the user chose, by name: a port unplugged and plugged back
  // (under the same id or a new one) is chosen again, and no other port is
  // ever chosen in its place. null: none chosen.
  const wanted = { input: storeGet(DEVICE.storeInput), output: storeGet(DEVICE.storeOutput) };
  const nameOf = (p) => p.name || p.id;

  function fill(select, list, want, noneText) {
    select.textContent = '';
    const none = document.createElement('option');
    none.value = '';
    const again = want ? list.find((p) => nameOf(p) === want) : null;
    none.textContent = want && !again ? `${want} (not connected)` : list.length ? noneText : '(none found)';
    select.appendChild(none);
    for (const p of list) {
      const o = document.createElement('option');
      o.value = p.id;
      o.textContent = nameOf(p);
      select.appendChild(o);
    }
    select.value = again ? again.id : '';
    select.disabled = list.length === 0;
  }

  function refresh() {
    if (!access) return;
    const inputs = ports(access.inputs);
    // An input alone on its cable is the one to receive from; an output is
    // never taken without the user's word, since Send and Play go there.
    if (!wanted.input && inputs.length === 1 && !el.input.dataset.touched) wanted.input = nameOf(inputs[0]);
    fill(el.input, inputs, wanted.input, '(choose)');
    fill(el.output, ports(access.outputs), wanted.output, 'None: Play sounds in this page');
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
    const input = chosenInput();
    const output = chosenOutput();
    let next = 'Choose the ports the QY10 is on.';
    if (input && output) next = `Receiving from ${nameOf(input)}, sending to ${nameOf(output)}.`;
    else if (input) next = `Receiving from ${nameOf(input)}; choose the output the QY10 is on to send.`;
    else if (output) next = `Sending to ${nameOf(output)}; choose the input the QY10 is on to receive.`;
    say(`MIDI connected: ${i} input${i === 1 ? '' : 's'}, ${o} output${o === 1 ? '' : 's'}. ${next}`);
    refocus(el.receive, el.input, el.output);
  }

  el.connect.addEventListener('click', connect);
  function choose(select, key, which) {
    const port = access && select.value ? access[which === 'input' ? 'inputs' : 'outputs'].get(select.value) : null;
    wanted[which] = port ? nameOf(port) : null;
    select.dataset.touched = 'true';
    if (wanted[which]) storeSet(key, wanted[which]);
    else storeRemove(key);
    update();
  }
  el.input.addEventListener('change', () => choose(el.input, DEVICE.storeInput, 'input'));
  el.output.addEventListener('change', () => {
    choose(el.output, DEVICE.storeOutput, 'output');
    if (hooks.onOutputsChanged) hooks.onOutputsChanged();
  });

  // --- Receive.

  function showCount(first = false) {
    const r = receiving;
    say(
      `Receiving from ${r.input.name}: ${r.messages.length} message${r.messages.length === 1 ? '' : 's'}, ` +
        `${r.bytes.toLocaleString('en')} bytes. ` +
        (r.messages.length
          ? `Ends ${r.quietMs / 1000} s after the last message, or press Stop receiving.`
          : 'Start the bulk dump on the device now (or press Stop receiving).'),
      '',
      { count: !first },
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
    showCount(true);
    refocus(el.stop);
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
      refocus(el.receive, el.input);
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
    refocus(el.save, el.receive, el.input);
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
    refocus(el.receive, el.send, el.input);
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
      refocus(el.send);
      return;
    }
    const messages = sysexMessages(dump.bytes);
    const lead = checkSummary(check, messages.length);
    const outLines = check.out.split('\n');
    const summary = outLines.find((l) => /^\d+ BLOCKS : /.test(l));
    // The check's own lines, in the order it wrote them: its findings, then
    // the error that ended it or its summary.
    const lines = outLines.filter((l) => l !== '' && l !== summary);
    if (check.error) lines.push(check.error);
    if (check.status !== 0 || lead.length || lines.length) {
      if (!lead.length) lead.push('The check did not end as it should.');
      const shown = lines.slice(0, 40);
      if (lines.length > shown.length) shown.push(`… and ${(lines.length - shown.length).toLocaleString('en')} more`);
      if (summary) shown.push(summary);
      const ok =
        messages.length > 0 &&
        (await hooks.ask(`The check found problems in ${dump.name}`, shown, 'Send anyway', 'Do not send', lead));
      if (!ok) {
        say(messages.length ? `Not sent: the check found problems in ${dump.name}.` : `Not sent: ${lead.join(' ')}`, 'bad');
        update();
        refocus(el.send);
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
    refocus(el.cancel);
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
      say(`Sending ${dump.name} to ${output.name}: ${i} of ${messages.length} messages handed over.`, '', { count: i > 1 });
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
    refocus(el.send, el.receive, el.output);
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
