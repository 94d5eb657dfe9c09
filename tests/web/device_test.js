// The page with a MIDI device: headless Chromium with a stand-in for
// navigator.requestMIDIAccess (midi_standin.js), since no device can be
// attached here; the page, the library and the browser are the real ones.
// Receives, checks, sends and plays, and compares with the native program and
// an independent MIDI file reader (mido).
//   node device_test.js NATIVE_VEK WEB_BUILD_DIR ARTEFACT_DIR [LARGE_DUMP]
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { runNative } = require('./native');
const { installMidiStandin } = require('./midi_standin');
const { launchChromium } = require('./chromium');
const { axeViolations } = require('./axe');
const { root, pageTestArgs, scratchDir, tally, hex, messagesOf, catchDownloads } = require('./harness');

const { vek, artefacts, large, pageUrl } = pageTestArgs('device_test.js', ' [LARGE_DUMP]');
const example = fs.readFileSync(path.join(root, 'examples/example.syx'));
const scratch = scratchDir('device');
const checks = tally();
const { check, failures } = checks;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const native = (bytes, name, mode) => runNative(vek, bytes, name, mode);


/// Every channel message of a MIDI file with its time in seconds, as mido
/// (an independent reader) plays it.
function midoEvents(file) {
  const r = spawnSync('/usr/bin/python3', ['-c', `
import sys, json, mido
out = []
t = 0.0
for m in mido.MidiFile(sys.argv[1]):
    t += m.time
    if not m.is_meta and m.type != 'sysex':
        out.append([round(t * 1000, 3), m.bytes()])
print(json.dumps(out))`, file]);
  if (r.status !== 0) throw new Error('mido: ' + r.stderr);
  return JSON.parse(r.stdout);
}

/// The file's length in milliseconds, as mido reads it (its end of track).
function midoLength(file) {
  const r = spawnSync('/usr/bin/python3', ['-c', 'import sys, mido; print(mido.MidiFile(sys.argv[1]).length)', file]);
  if (r.status !== 0) throw new Error('mido: ' + r.stderr);
  return JSON.parse(r.stdout);
}

async function newPage(browser, config, { noApi = false } = {}) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') page.errors.push(m.text());
  });
  if (noApi) {
    await page.evaluateOnNewDocument(() => {
      delete Navigator.prototype.requestMIDIAccess;
      delete navigator.requestMIDIAccess;
    });
  } else {
    await page.evaluateOnNewDocument(installMidiStandin, config);
  }
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready=true]');
  return page;
}

async function give(page, file) {
  await (await page.$('#file')).uploadFile(file);
}
async function shown(page, option, name) {
  await page.waitForFunction(
    (o, n) => document.body.dataset.shown === o && document.body.dataset.busy === 'false' &&
      document.getElementById('fileinfo').textContent.startsWith(n),
    { timeout: 60000 }, option, name);
}
async function connect(page) {
  await page.click('#device-connect');
  await page.waitForFunction(() => /MIDI connected/.test(document.getElementById('device-status').textContent));
}
const statusText = (page) => page.$eval('#device-status', (e) => e.textContent);
async function accessible(page, where) {
  const found = await axeViolations(page);
  check(found.length === 0, `axe-core on ${where}: ${found.join(' | ')}`);
}
/// Everything the page's live region for the device says from now on, with
/// the time it said it (a screen reader hears each change).
const listenLive = (page) => page.evaluate(() => {
  window.liveSaid = [];
  const live = document.getElementById('device-live');
  new MutationObserver(() => window.liveSaid.push({ at: performance.now(), text: live.textContent }))
    .observe(live, { childList: true, characterData: true, subtree: true });
});
const liveSaid = (page) => page.evaluate(() => window.liveSaid);
const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
const sentLog = (page) => page.evaluate(() => window.midiStandin.log.sent);
async function setValue(page, selector, value) {
  await page.$eval(selector, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('change', { bubbles: true }));
  }, String(value));
}

const PORTS = { inputs: [['in-1', 'QY10 In'], ['in-2', 'Other In']], outputs: [['out-1', 'QY10 Out'], ['out-2', 'Synth Out']] };

async function noAccess(browser) {
  // A browser without Web MIDI, and one whose user refuses: a plain sentence,
  // and the listings work as before.
  for (const way of [{ noApi: true, want: /no MIDI access.*Chrome, Edge and Opera/ },
    { config: { ...PORTS, refuse: true }, want: /MIDI access was not given \(NotAllowedError.*Chrome, Edge/ }]) {
    const page = await newPage(browser, way.config || {}, { noApi: way.noApi });
    await page.click('#device-connect');
    await page.waitForFunction((re) => new RegExp(re).test(document.getElementById('device-status').textContent),
      { timeout: 5000 }, way.want.source).catch(() => {});
    const text = await statusText(page);
    check(way.want.test(text), `no access (${way.noApi ? 'no API' : 'refused'}): status ${JSON.stringify(text)}`);
    await give(page, path.join(root, 'examples/example.syx'));
    await page.click('#tabs button[data-option=""]');
    await shown(page, '', 'example.syx');
    const first = await page.$eval('#view .lines', (e) => e.textContent.split('\n')[0]);
    const want = native(example, 'example.syx', '').out.toString('latin1').split('\n')[0];
    check(first === want, `no access: the plain listing does not show (${JSON.stringify(first)})`);
    if (way.config) {
      const asked = await page.evaluate(() => window.midiStandin.log.requests);
      check(asked.length === 1 && asked[0].sysex === true, `the page asked for ${JSON.stringify(asked)}`);
    }
    check(page.errors.length === 0, 'no access: page errors ' + page.errors.join(' | '));
    await page.close();
  }
}

async function ports(browser) {
  const page = await newPage(browser, PORTS);
  await connect(page);
  const names = (sel) => page.$$eval(`${sel} option`, (o) => o.filter((x) => x.value).map((x) => x.textContent));
  check((await names('#device-input')).join() === 'QY10 In,Other In', 'input names listed');
  check((await names('#device-output')).join() === 'QY10 Out,Synth Out', 'output names listed');
  // Nothing chosen yet: the page asks for both, and the output's empty
  // choice says where Play then goes.
  check(/Choose the ports the QY10 is on\.$/.test(await statusText(page)), `connected, nothing chosen: ${await statusText(page)}`);
  const none = await page.$eval('#device-output', (s) => [s.value, s.options[0].textContent]);
  check(none[0] === '' && none[1] === 'None: Play sounds in this page', `the output's empty choice: ${none}`);
  await page.select('#device-input', 'in-2');
  await page.select('#device-output', 'out-2');
  // Plugged in and out: the lists follow, the choice stays.
  await page.evaluate(() => window.midiStandin.addOutput('out-3', 'New Out'));
  await page.evaluate(() => window.midiStandin.unplug('in-1'));
  await sleep(50);
  check((await names('#device-output')).join() === 'QY10 Out,Synth Out,New Out', 'a plugged output is listed');
  check((await names('#device-input')).join() === 'Other In', 'an unplugged input leaves the list');
  check((await page.$eval('#device-output', (s) => s.selectedOptions[0].textContent)) === 'Synth Out', 'output choice kept');
  // On a phone: nothing sticks out sideways, every control a touch target.
  // (A change to a mobile viewport loads the page again.)
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await page.waitForSelector('body[data-ready=true]');
  await connect(page);
  const phone = await page.evaluate(() => ({
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    small: [...document.querySelectorAll('#device button, #device select, #device input')].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.height > 0 && r.height < 44;
    }).map((e) => e.id),
  }));
  check(phone.overflow <= 0 && phone.small.length === 0, `device panel on a phone: ${JSON.stringify(phone)}`);
  await page.screenshot({ path: path.join(artefacts, 'device-phone.png') });
  // Remembered by name on the next visit.
  await page.close();
  const again = await newPage(browser, { inputs: [['x-9', 'Other In'], ['x-8', 'QY10 In']], outputs: [['y-1', 'Synth Out'], ['y-2', 'QY10 Out']] });
  await connect(again);
  check((await again.$eval('#device-input', (s) => s.selectedOptions[0].textContent)) === 'Other In', 'input choice remembered by name');
  check((await again.$eval('#device-output', (s) => s.selectedOptions[0].textContent)) === 'Synth Out', 'output choice remembered by name');
  const said = await statusText(again);
  check(/Receiving from Other In, sending to Synth Out\.$/.test(said) && !/Choose/.test(said), `both ports remembered: ${said}`);
  await again.evaluate(() => localStorage.clear());
  await again.close();
}

/// The chosen output unplugged: no other port is taken in its place (Send
/// and Play would go there), and plugged back, under its id or a new one, it
/// is the chosen one again and Send goes to it.
async function portChoice(browser) {
  for (const back of ['the same port', 'a new id']) {
    const page = await connected(browser);
    await load(page, 'example.syx', example);
    await setValue(page, '#device-pause', 0);
    await page.evaluate(() => window.midiStandin.unplug('out-1'));
    await sleep(50);
    const gone = await page.evaluate(() => ({
      value: document.getElementById('device-output').value,
      shown: document.getElementById('device-output').selectedOptions[0].textContent,
      send: document.getElementById('device-send').disabled,
      output: device.output() && device.output().id,
    }));
    check(gone.value === '' && gone.shown === 'QY10 Out (not connected)' && gone.send && !gone.output,
      `${back}: the chosen output unplugged: ${JSON.stringify(gone)}`);
    await page.evaluate((how) => (how === 'a new id' ? window.midiStandin.addOutput('out-9', 'QY10 Out') : window.midiStandin.plug('out-1')), back);
    await sleep(50);
    const id = back === 'a new id' ? 'out-9' : 'out-1';
    const again = await page.$eval('#device-output', (s) => s.value);
    check(again === id, `${back}: plugged back, the output chosen is ${again}, not ${id}`);
    await page.evaluate(() => { window.midiStandin.log.sent.length = 0; });
    await page.click('#device-send');
    await page.waitForFunction(() => /^Sent /.test(document.getElementById('device-status').textContent), { timeout: 20000 });
    const ports = [...new Set((await sentLog(page)).map((x) => x.port))];
    check(ports.join() === id, `${back}: sent to ${ports}, not ${id}`);
    check(page.errors.length === 0, 'port choice: page errors ' + page.errors.join(' | '));
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }
}

/// The page with the example's ports, connected, QY10 ports chosen.
async function connected(browser) {
  const page = await newPage(browser, PORTS);
  await page.evaluate(() => localStorage.clear());
  await connect(page);
  await page.select('#device-input', 'in-1');
  await page.select('#device-output', 'out-1');
  return page;
}

async function receive(browser, cdpDownloads) {
  const page = await connected(browser);
  await accessible(page, 'the device panel, connected');
  await setValue(page, '#device-timeout', 1);
  await listenLive(page);
  await page.click('#device-receive');
  check(/start the bulk dump on the device/i.test(await statusText(page)), 'receive says what to do');
  // The example's messages with clock, active sensing and notes among them.
  const msgs = messagesOf(example);
  const noise = [[0xf8], [0xfe], [0x90, 60, 100], [0x80, 60, 0], [0xf8], [0xb0, 7, 100]];
  for (let i = 0; i < msgs.length; ++i) {
    await page.evaluate((m, n) => {
      for (const x of n) window.midiStandin.deliver('in-1', x);
      window.midiStandin.deliver('in-1', m);
    }, [...msgs[i]], noise.slice(0, 1 + (i % noise.length)));
    if (i === 3) {
      const text = await statusText(page);
      check(text.includes(`4 messages, ${msgs.slice(0, 4).reduce((a, m) => a + m.length, 0).toLocaleString('en')} bytes`),
        `live count: ${JSON.stringify(text)}`);
    }
  }
  await page.waitForFunction(() => /^qy10-\d{8}-\d{6}\.syx · /.test(document.getElementById('fileinfo').textContent), { timeout: 5000 });
  const name = (await page.$eval('#fileinfo', (e) => e.textContent)).split(' · ')[0];
  check(/Received 13 messages/.test(await statusText(page)), 'receive ends after the quiet time: ' + (await statusText(page)));
  // A screen reader hears the start and the end, not each of the 13
  // messages (they came within a second or two, under the 5 s between counts).
  const heard = (await liveSaid(page)).map((x) => x.text);
  check(heard.length === 2 && /Start the bulk dump/.test(heard[0]) && /^Received 13 messages/.test(heard[1]),
    `receive, said to a screen reader: ${JSON.stringify(heard)}`);
  // Every tab on the received dump equals the native program's run on the file.
  for (const option of ['', 'a', 'd', 's', 'q', 'c']) {
    await page.click(`#tabs button[data-option="${option}"]`);
    await shown(page, option, name);
    const want = native(example, name, option);
    const got = await page.evaluate(async () => {
      const r = await state.results.get(state.active);
      return { out: [...r.out], err: [...r.err], status: r.status };
    });
    check(Buffer.compare(Buffer.from(got.out), want.out) === 0 && Buffer.compare(Buffer.from(got.err), want.err) === 0 &&
      (got.status & 255) === want.code, `received dump, tab '${option}' differs from the native output`);
  }
  // And the MIDI export: the same files as the native program writes.
  await page.click('#tabs button[data-option="m"]');
  await shown(page, 'm', name);
  const wantFiles = native(example, name, 'm').files;
  const gotFiles = await page.evaluate(async () => (await state.results.get('m')).files.map((f) => [f.name, [...f.data]]));
  check(gotFiles.length === wantFiles.length && wantFiles.length > 0 &&
    wantFiles.every((f) => gotFiles.some(([n, d]) => n === f.name && Buffer.compare(Buffer.from(d), f.data) === 0)),
    `received dump: MIDI files ${gotFiles.map(([n]) => n)} differ from the native ones`);
  // Saved, it is the example byte for byte.
  const saved = await cdpDownloads(page, '#device-save');
  check(saved.name === name && Buffer.compare(saved.data, example) === 0, `saved received dump ${saved.name}, ${saved.data.length} bytes`);
  check(await page.$eval('#device-save', (b) => b.hidden), 'the save button goes once saved');

  // Unsaved: another file or another receive asks first.
  await page.click('#device-receive');
  await page.waitForFunction(() => /start the bulk dump/i.test(document.getElementById('device-status').textContent));
  await page.evaluate((m) => window.midiStandin.deliver('in-1', m), [...msgs[0]]);
  await page.click('#device-stop');
  await page.waitForFunction(() => /Received 1 message/.test(document.getElementById('device-status').textContent));
  const received = (await page.$eval('#fileinfo', (e) => e.textContent)).split(' · ')[0];
  await give(page, path.join(root, 'examples/example.syx'));
  await page.waitForSelector('#ask[open]');
  check(/not saved/.test(await page.$eval('#ask', (d) => d.textContent)), 'loading another file asks first');
  await accessible(page, 'the question about an unsaved dump');
  await page.click('#ask-cancel');
  await sleep(200);
  check((await page.$eval('#fileinfo', (e) => e.textContent)).startsWith(received), 'kept the received dump when asked');
  await page.click('#device-receive');
  await page.waitForSelector('#ask[open]');
  await page.click('#ask-cancel');
  check(!/start the bulk dump/i.test(await statusText(page)), 'receiving again asks first');
  // Leaving the page asks too: the browser's own question.
  const leave = await page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  check(leave, 'leaving the page with an unsaved dump does not ask');

  // A port lost in the middle: what arrived stays.
  await page.click('#device-receive');
  await page.waitForSelector('#ask[open]');
  await page.click('#ask-ok');
  await page.waitForFunction(() => /start the bulk dump/i.test(document.getElementById('device-status').textContent));
  await page.evaluate((a, b) => {
    window.midiStandin.deliver('in-1', a);
    window.midiStandin.deliver('in-1', [0xfe]);
    window.midiStandin.deliver('in-1', b);
    window.midiStandin.unplug('in-1');
  }, [...msgs[0]], [...msgs[1]]);
  await page.waitForFunction(() => /went away/.test(document.getElementById('device-status').textContent), { timeout: 3000 });
  const lostName = (await page.$eval('#fileinfo', (e) => e.textContent)).split(' · ')[0];
  await shown(page, 'm', lostName);
  const kept = await page.evaluate(() => [...state.bytes]);
  check(hex(kept) === hex(Buffer.concat([msgs[0], msgs[1]])), 'a lost port keeps the messages that arrived');
  check(/Received 2 messages/.test(await statusText(page)), 'lost port: ' + (await statusText(page)));
  await page.screenshot({ path: path.join(artefacts, 'device-received.png') });
  check(page.errors.length === 0, 'receive: page errors ' + page.errors.join(' | '));
  await page.close();
}

async function load(page, name, bytes) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, bytes);
  await give(page, file);
  await page.waitForFunction((n) => document.getElementById('fileinfo').textContent.startsWith(n) &&
    document.body.dataset.busy === 'false', { timeout: 30000 }, name);
}

async function send(browser) {
  const page = await connected(browser);
  // Bytes outside messages (a stray data byte, a clock, a cut message) are not sent.
  const msgs = messagesOf(example);
  const withJunk = Buffer.concat([Buffer.from([0x00, 0xf8]), ...msgs.flatMap((m, i) => (i === 5 ? [m, Buffer.from([0x41, 0x42])] : [m]))]);
  // The bytes before the first message are a header error to the check: sent
  // once confirmed.
  for (const [pause, dumpName, bytes, confirm] of [[100, 'example.syx', example, false], [35, 'junk.syx', withJunk, true]]) {
    await load(page, dumpName, bytes);
    await setValue(page, '#device-pause', pause);
    await page.evaluate(() => { window.midiStandin.log.sent.length = 0; });
    await page.click('#device-send');
    if (confirm) {
      await page.waitForSelector('#ask[open]', { timeout: 10000 });
      check(/QY10 HEADER ERROR/.test(await page.$eval('#ask', (d) => d.textContent)), `${dumpName}: the dialog lists the header error`);
      await page.click('#ask-ok');
    }
    await page.waitForFunction(() => /^Sent /.test(document.getElementById('device-status').textContent), { timeout: 20000 });
    const sent = await sentLog(page);
    check(sent.length === msgs.length && sent.every((s, i) => hex(s.data) === hex(msgs[i])),
      `${dumpName}: sent ${sent.length} calls, not the ${msgs.length} messages one by one in order`);
    let spaced = true;
    for (let i = 1; i < sent.length; ++i) {
      const need = (msgs[i - 1].length * 10 * 1000) / 31250 + pause;
      if (sent[i].timestamp - sent[i - 1].timestamp < need - 0.001) spaced = false;
    }
    check(spaced, `${dumpName}: timestamps closer than wire time plus ${pause} ms`);
    check(sent.every((s) => s.port === 'out-1'), 'sent to the chosen output');
  }
  // A 531-byte block takes 170 ms on the wire.
  check(Math.abs(await page.evaluate(() => wireMs(531)) - 169.92) < 0.01, 'wire time of 531 bytes');

  // A checksum error: not sent without the confirmation; the dialog lists it.
  const badSum = Buffer.from(example);
  badSum[20] = (badSum[20] + 1) & 0x7f;
  // Sixteen copies of the example with the first payload byte of every
  // message changed: each message's first block fails its checksum.
  const many = Buffer.concat(Array(16).fill(example));
  let changed = 0;
  for (let i = 0; i < many.length; ++i) {
    if (many[i] !== 0xf0) continue;
    many[i + 16] = (many[i + 16] + 1) & 0x7f;  // after the message header (4) and the block header (12)
    ++changed;
  }
  const blocksIn = (bytes, name) => Number(/^(\d+) BLOCKS : /m.exec(native(bytes, name, 'c').out.toString('latin1'))[1]);
  const exampleBlocks = blocksIn(example, 'example.syx');
  // Each with the sentences the dialog must lead with, in words, and the
  // check's own lines it must list after them.
  const cases = [
    { name: 'badsum.syx', bytes: badSum, lead: [`1 block of ${exampleBlocks} fails its checksum.`],
      want: /BLOCK 1 CHECK SUM ERROR \( [0-9A-F]{2}, expected [0-9A-F]{2} \)/ },
    { name: 'many.syx', bytes: many, lead: [`${changed} blocks of ${blocksIn(many, 'many.syx')} fail their checksum.`],
      want: new RegExp(`^BLOCK 1 CHECK SUM ERROR [^]*… and ${changed - 40} more\n\\d+ BLOCKS : ${changed} CHECK SUM ERROR\\(S\\)`), lines: 42 },
    // Cut in the second block, at byte 1000: 454 of its 512 payload bytes
    // (the first message is 530 bytes, the second's headers 16).
    { name: 'cut.syx', bytes: example.subarray(0, 1000), lead: ['The check stopped at block 2: the dump is damaged there, and nothing after it was checked.'],
      want: /^BLOCK 2 {2}SIZE ERROR \( 454 \)$/ },
    { name: 'notqy10.syx', bytes: Buffer.from([0xf0, 0x43, 0x10, 0xf7]), lead: ['The check read no block: the dump is damaged before its first one.'],
      want: /^QY10 HEADER ERROR \( 2 \) : F0 43 10 F7$/ },
    // A message header and its end, no block: the check's summary says 0
    // blocks (and its status is 0 or -1 as the library has it).
    { name: 'noblock.syx', bytes: Buffer.from([0xf0, 0x43, 0x00, 0x7e, 0xf7]), lead: ['The dump holds no block: there is nothing in it to send back.'],
      want: /^0 BLOCKS : 0 CHECK SUM ERROR/ },
  ];
  for (const c of cases) {
    await load(page, c.name, c.bytes);
    await page.evaluate(() => { window.midiStandin.log.sent.length = 0; });
    await page.click('#device-send');
    await page.waitForSelector('#ask[open]', { timeout: 10000 });
    const shown = await page.$eval('#ask-body', (b) => ({
      first: b.firstElementChild && b.firstElementChild.className,
      lead: [...b.querySelectorAll('p.lead')].map((p) => p.textContent),
      // The lead in sight at once, whatever the number of lines.
      inSight: [...b.querySelectorAll('p.lead')].every((p) => p.getBoundingClientRect().bottom <= window.innerHeight),
      lines: [...b.querySelectorAll(':scope > ul > li, :scope > div > p')].map((l) => l.textContent),
    }));
    check(shown.first === 'lead' && shown.inSight && shown.lead.join('|') === c.lead.join('|'),
      `${c.name}: the dialog leads with ${JSON.stringify(shown.lead)}, not ${JSON.stringify(c.lead)}`);
    check(c.want.test(shown.lines.join('\n')) && (!c.lines || shown.lines.length === c.lines),
      `${c.name}: the dialog's lines ${JSON.stringify(shown.lines.slice(0, 3))}… (${shown.lines.length})`);
    if (c.name === 'many.syx') await accessible(page, 'the Send confirmation with a long list');
    if (c.name === 'badsum.syx') await page.screenshot({ path: path.join(artefacts, 'device-confirm.png') });
    await page.click('#ask-cancel');
    await sleep(300);
    check((await sentLog(page)).length === 0, `${c.name}: sent without the confirmation`);
    if (c.name === 'badsum.syx') {
      await setValue(page, '#device-pause', 0);
      await page.click('#device-send');
      await page.waitForSelector('#ask[open]');
      await page.click('#ask-ok');
      await page.waitForFunction(() => /^Sent /.test(document.getElementById('device-status').textContent), { timeout: 20000 });
      check((await sentLog(page)).length === msgs.length, 'badsum.syx: confirmed, the dump is sent');
    }
  }

  // Cancel: nothing after the message under way.
  await load(page, 'example.syx', example);
  await setValue(page, '#device-pause', 400);
  await page.evaluate(() => { window.midiStandin.log.sent.length = 0; });
  await page.click('#device-send');
  await page.waitForFunction(() => window.midiStandin.log.sent.length >= 2, { timeout: 5000 });
  const progress = await page.$eval('#device-progress', (p) => [p.hidden, p.value, p.max]);
  check(!progress[0] && progress[1] >= 2 && progress[2] === msgs.length, `progress ${progress}`);
  await page.screenshot({ path: path.join(artefacts, 'device-sending.png') });
  await page.click('#device-cancel');
  const atCancel = (await sentLog(page)).length;
  await sleep(1200);
  const after = await sentLog(page);
  check(after.length === atCancel && atCancel < msgs.length, `Cancel: ${atCancel} sent at cancel, ${after.length} later`);
  check(/Cancelled/.test(await statusText(page)), 'Cancel says so');

  // The output unplugged while sending: the send ends and says so.
  await setValue(page, '#device-pause', 300);
  await page.evaluate(() => { window.midiStandin.log.sent.length = 0; });
  await page.click('#device-send');
  await page.waitForFunction(() => window.midiStandin.log.sent.length >= 2, { timeout: 5000 });
  await page.evaluate(() => window.midiStandin.unplug('out-1'));
  const atLoss = (await sentLog(page)).length;
  await sleep(800);
  check((await sentLog(page)).length === atLoss && /went away/.test(await statusText(page)),
    `output lost while sending: ${JSON.stringify(await statusText(page))}`);
  check(page.errors.length === 0, 'send: page errors ' + page.errors.join(' | '));
  await page.close();
}

/// Where the keyboard's focus goes when the control that had it is disabled
/// or hidden by what it started: onto the next control to use, never to the
/// page's body. And what a screen reader hears while a dump is sent.
async function focus(browser) {
  const page = await connected(browser);
  const press = async (id) => {
    await page.focus('#' + id);
    await page.keyboard.press('Enter');
  };
  const settle = () => sleep(150);
  await load(page, 'example.syx', example);
  await setValue(page, '#device-pause', 100);
  await listenLive(page);
  const started = await page.evaluate(() => performance.now());
  await press('device-send');
  await page.waitForFunction(() => window.midiStandin.log.sent.length >= 1, { timeout: 10000 });
  await settle();
  check((await focused(page)) === 'device-cancel', `Send: the focus is on ${await focused(page)}, not Cancel`);
  await page.waitForFunction(() => /^Sent /.test(document.getElementById('device-status').textContent), { timeout: 20000 });
  const ended = await page.evaluate(() => performance.now());
  await settle();
  check((await focused(page)) === 'device-send', `a send that ended: the focus is on ${await focused(page)}, not Send`);
  // Heard: the check, the start, the end, and the count no oftener than every 5 s.
  const heard = await liveSaid(page);
  const counts = heard.filter((h) => /^Sending /.test(h.text));
  check(/^Checking example\.syx/.test(heard[0] && heard[0].text) && /^Sending example\.syx to QY10 Out: 1 of 13 /.test(counts[0] && counts[0].text) &&
    /^Sent example\.syx: 13 messages\.$/.test(heard[heard.length - 1].text) &&
    counts.length <= 1 + Math.floor((ended - started) / 5000) && counts.every((c, i) => i === 0 || c.at - counts[i - 1].at >= 4990),
    `send, said to a screen reader: ${JSON.stringify(heard.map((h) => h.text))}`);

  await setValue(page, '#device-pause', 400);
  await press('device-send');
  await page.waitForFunction(() => window.midiStandin.log.sent.length >= 15, { timeout: 10000 });
  await settle();
  await press('device-cancel');
  await settle();
  check(/Cancelled/.test(await statusText(page)) && (await focused(page)) === 'device-send', `Cancel: the focus is on ${await focused(page)}, not Send`);

  // Escape and "Do not send" on the question before a send of a damaged dump.
  const badSum = Buffer.from(example);
  badSum[20] = (badSum[20] + 1) & 0x7f;
  await load(page, 'badsum.syx', badSum);
  for (const answer of ['Escape', 'ask-cancel']) {
    await press('device-send');
    await page.waitForSelector('#ask[open]', { timeout: 10000 });
    check((await focused(page)) === 'ask-cancel', `the question takes the focus onto "Do not send" (${await focused(page)})`);
    if (answer === 'Escape') await page.keyboard.press('Escape');
    else await press('ask-cancel');
    await page.waitForFunction(() => !document.getElementById('ask').open && !document.getElementById('device-send').disabled);
    await settle();
    check((await focused(page)) === 'device-send', `${answer} on the question: the focus is on ${await focused(page)}, not Send`);
  }

  // Receive, then Stop receiving: onto Stop, then onto saving what came.
  await press('device-receive');
  await settle();
  check((await focused(page)) === 'device-stop', `Receive: the focus is on ${await focused(page)}, not Stop receiving`);
  await page.evaluate((m) => window.midiStandin.deliver('in-1', m), [...messagesOf(example)[0]]);
  await press('device-stop');
  await settle();
  check((await focused(page)) === 'device-save', `Stop receiving: the focus is on ${await focused(page)}, not Save`);
  check(page.errors.length === 0, 'focus: page errors ' + page.errors.join(' | '));
  await page.evaluate(() => localStorage.clear());
  await page.close();
}

/// Settings out of range are put right in their field, and said.
async function settings(browser) {
  const page = await connected(browser);
  for (const [field, given, used, said] of [
    ['#device-timeout', '0', '1', 'The quiet time that ends a receive is 1 to 60 s: 1 s is used, not 0.'],
    ['#device-timeout', '600', '60', 'The quiet time that ends a receive is 1 to 60 s: 60 s is used, not 600.'],
    ['#device-timeout', '7', '7', null],
    ['#device-pause', '-5', '0', 'The pause is 0 to 2000 ms: 0 ms is used, not -5.'],
    ['#device-pause', '5000', '2000', 'The pause is 0 to 2000 ms: 2000 ms is used, not 5000.'],
    ['#device-pause', '', '100', 'The pause needs a number from 0 to 2000 ms: 100 ms is used.'],
    ['#device-pause', '250', '250', null],
  ]) {
    const before = await statusText(page);
    await setValue(page, field, given);
    const after = await page.evaluate((f) => [document.querySelector(f).value, document.getElementById('device-status').textContent,
      document.getElementById('device-live').textContent], field);
    check(after[0] === used && (said ? after[1] === said && after[2] === said : after[1] === before),
      `${field} given ${JSON.stringify(given)}: ${JSON.stringify(after)}`);
  }
  // What the field shows is what a receive uses: its quiet time, 7 s.
  await page.click('#device-receive');
  check(/Start the bulk dump/.test(await statusText(page)), 'receive after the settings');
  await page.evaluate((m) => window.midiStandin.deliver('in-1', m), [...messagesOf(example)[0]]);
  check(/Ends 7 s after the last message/.test(await statusText(page)), `the quiet time used: ${await statusText(page)}`);
  await page.click('#device-stop');
  check(page.errors.length === 0, 'settings: page errors ' + page.errors.join(' | '));
  await page.evaluate(() => localStorage.clear());
  await page.close();
}

async function play(browser) {
  const midi = native(example, 'example.syx', 'm');
  const dir = fs.mkdtempSync(path.join(scratch, 'mid-'));
  const want = {};
  const lengthOf = {};
  for (const f of midi.files) {
    fs.writeFileSync(path.join(dir, f.name), f.data);
    want[f.name] = midoEvents(path.join(dir, f.name));
    lengthOf[f.name] = midoLength(path.join(dir, f.name)) * 1000;
  }
  const page = await newPage(browser, PORTS);
  await page.evaluate(() => localStorage.clear());
  await give(page, path.join(root, 'examples/example.syx'));
  await shown(page, 'm', 'example.syx');
  const buttons = await page.$$eval('button[data-play]', (b) => b.map((x) => x.dataset.play));
  check(buttons.join() === midi.files.map((f) => f.name).sort((a, b) => buttons.indexOf(a) - buttons.indexOf(b)).join() &&
    buttons.length === midi.files.length, `Play buttons ${buttons}`);
  // No output yet: Play sounds through the synthesizer in the page (heard
  // in synth_test.js), and nothing goes to a MIDI port.
  await page.click('button[data-play="example-song01.mid"]');
  await page.waitForFunction(() => document.body.dataset.playing === 'example-song01.mid', { timeout: 30000 });
  const synthSays = await page.$eval('#synth-status', (e) => e.textContent);
  check(/through the General MIDI synthesizer/.test(synthSays), 'Play without an output: ' + synthSays);
  await page.click('#play-stop');
  await page.waitForFunction(() => !document.body.dataset.playing, { timeout: 6000 });
  await connect(page);
  await page.select('#device-output', 'out-2');

  const clear = () => page.evaluate(() => { window.midiStandin.log.sent.length = 0; });
  const isReset = (d) => (d[0] & 0xf0) === 0xb0 && (d[1] === 123 || d[1] === 121);
  // Every track opens with its own control 121, so the resets of Stop and of
  // the end are told apart as the run of them that closes what was sent.
  const resetsFrom = (log) => {
    let k = log.length;
    while (k > 0 && isReset(log[k - 1].data)) --k;
    return k;
  };
  const channelsOf = (events) => [...new Set(events.map(([, d]) => d[0] & 15))].sort((a, b) => a - b);
  function resetsOk(tail, channels) {
    const got = tail.map((s) => hex(s.data)).sort();
    const exp = channels.flatMap((c) => [hex([0xb0 | c, 123, 0]), hex([0xb0 | c, 121, 0])]).sort();
    return got.join() === exp.join();
  }

  // A song: events in order at the file's times (within 5 ms), Stop within
  // 200 ms with 123 and 121 on every channel the file used.
  const song = want['example-song01.mid'];
  await clear();
  await page.click('button[data-play="example-song01.mid"]');
  // The cursor moves across the file's rolls as it plays.
  const cursorAt = () => page.$eval('.midi-file[data-file="example-song01.mid"] .roll-cursor',
    (c) => (c.hidden ? null : new DOMMatrix(getComputedStyle(c).transform).m41));
  await sleep(1000);
  const x1 = await cursorAt();
  await sleep(1000);
  const x2 = await cursorAt();
  check(x1 !== null && x2 !== null && x2 > x1, `the play cursor does not move (${x1}, ${x2})`);
  await page.screenshot({ path: path.join(artefacts, 'device-playing.png') });
  await sleep(1000);
  const stopAt = await page.evaluate(() => performance.now());
  await page.click('#play-stop');
  await sleep(400);
  let sent = await sentLog(page);
  const body = sent.slice(0, resetsFrom(sent));
  const tail = sent.slice(body.length);
  const t0 = body.length ? body[0].timestamp - song[0][0] : 0;
  let inOrder = body.length > 10;
  let worst = 0;
  body.forEach((s, i) => {
    if (!song[i] || hex(s.data) !== hex(song[i][1])) inOrder = false;
    else worst = Math.max(worst, Math.abs(s.timestamp - t0 - song[i][0]));
  });
  check(inOrder, `song: ${body.length} events sent, not the file's first events in order`);
  check(worst <= 5, `song: an event ${worst.toFixed(2)} ms off the file's tempo`);
  check(body.every((s) => s.calledAt <= s.timestamp + 1), 'song: an event handed over after its time');
  check(body.length > 0 && song[body.length - 1][0] + t0 < stopAt + 200 && song[body.length - 1][0] + t0 > stopAt - 1000,
    'song: the events stop near Stop');
  check(tail.length > 0 && tail.every((s) => s.calledAt - stopAt < 200 && s.timestamp - stopAt < 200) &&
    resetsOk(tail, channelsOf(song)), `song: Stop's resets ${JSON.stringify(tail.map((s) => s.data))}`);
  check(Math.max(...body.map((s) => s.timestamp)) <= Math.min(...tail.map((s) => s.timestamp)), 'song: resets before the last notes');

  // A pattern loops at its length.
  const pattern = want['example-pattern01.mid'];
  const length = lengthOf['example-pattern01.mid'];
  await clear();
  await page.click('button[data-play="example-pattern01.mid"]');
  await sleep(2 * length + 700);
  await page.click('#play-stop');
  await sleep(300);
  sent = await sentLog(page);
  sent = sent.slice(0, resetsFrom(sent));
  const p0 = sent[0].timestamp - pattern[0][0];
  const n = pattern.length;
  let looped = sent.length >= 2 * n;
  for (let i = 0; looped && i < 2 * n; ++i) {
    const [ms, data] = pattern[i % n];
    const at = p0 + ms + (i >= n ? length : 0);
    if (hex(sent[i].data) !== hex(data) || Math.abs(sent[i].timestamp - at) > 5) looped = false;
  }
  check(looped, `pattern: ${sent.length} events, not two passes ${length} ms apart (${n} events a pass)`);

  // Once, when the loop is off; the end sends the resets itself.
  await page.click('#play-loop');
  await clear();
  await page.click('button[data-play="example-pattern01.mid"]');
  await page.waitForFunction(() => !document.body.dataset.playing, { timeout: length + 6000 });
  sent = await sentLog(page);
  const once = sent.slice(0, resetsFrom(sent));
  check(once.length === n, `pattern once: ${once.length} events, ${n} in the file`);
  check(resetsOk(sent.slice(once.length), channelsOf(pattern)), 'pattern once: resets at the end');

  // Leaving the page silences it.
  await clear();
  await page.click('button[data-play="example-song01.mid"]');
  await sleep(500);
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  sent = await sentLog(page);
  check(resetsOk(sent.slice(resetsFrom(sent)), channelsOf(song)), 'leaving the page: resets');
  check(await page.$eval('.midi-file[data-file="example-song01.mid"] .roll-cursor', (c) => c.hidden), 'the cursor stays after playing');

  // A pattern number that comes twice: the second file is STEM-pattern01-2.mid,
  // and it loops like any pattern. The example's pattern 2 made pattern 1:
  // its header (status F3, then the number, both as nibble pairs) opens at
  // raw byte 290 of the tenth block's payload, and one less in the payload
  // is one more in the checksum.
  const twice = Buffer.from(example);
  const tenth = messagesOf(example).slice(0, 9).reduce((a, m) => a + m.length, 0);
  const header = tenth + 4 + 12 + 290;
  if (hex(twice.subarray(header, header + 4)) !== '0f030002') throw new Error('the example no longer has pattern 2 where it did');
  twice[header + 3] = 1;
  twice[tenth + 4 + 12 + 512] = (twice[tenth + 4 + 12 + 512] + 1) & 0x7f;
  const repeated = native(twice, 'twice.syx', 'm').files.find((f) => f.name === 'twice-pattern01-2.mid');
  check(repeated, 'the native export writes twice-pattern01-2.mid');
  if (repeated) {
    fs.writeFileSync(path.join(dir, repeated.name), repeated.data);
    const events = midoEvents(path.join(dir, repeated.name));
    const again = midoLength(path.join(dir, repeated.name)) * 1000;
    await load(page, 'twice.syx', twice);
    await shown(page, 'm', 'twice.syx');
    if (!(await page.$eval('#play-loop', (b) => b.checked))) await page.click('#play-loop');
    await clear();
    await page.click('button[data-play="twice-pattern01-2.mid"]');
    await sleep(again + 700);
    const still = await page.evaluate(() => document.body.dataset.playing);
    await page.click('#play-stop');
    await sleep(300);
    sent = await sentLog(page);
    sent = sent.slice(0, resetsFrom(sent));
    const q0 = sent[0].timestamp - events[0][0];
    const second = sent.find((x, i) => i >= events.length && hex(x.data) === hex(events[0][1]));
    check(still === 'twice-pattern01-2.mid' && second && Math.abs(second.timestamp - (q0 + events[0][0] + again)) <= 5,
      `twice-pattern01-2.mid loops: playing ${JSON.stringify(still)} after ${(again + 700).toFixed(0)} ms, ` +
      `its first event again ${second ? (second.timestamp - q0 - events[0][0]).toFixed(1) : '-'} ms after it (${again.toFixed(1)} ms long)`);
  }
  check(page.errors.length === 0, 'play: page errors ' + page.errors.join(' | '));
  await page.close();
}

/// The large dump's long song (thousands of tracks) plays at once, and the
/// window keeps answering while it does.
async function largeSong(browser) {
  if (!large) return;
  const page = await newPage(browser, PORTS);
  await page.evaluate(() => localStorage.clear());
  await connect(page);
  await page.select('#device-output', 'out-2');
  await give(page, large);
  const name = path.basename(large);
  await shown(page, 'm', name);
  const stem = name.replace(/\.syx$/, '');
  await page.evaluate(() => {
    window.longestGap = 0;
    let last = performance.now();
    window.gapTimer = setInterval(() => {
      const now = performance.now();
      window.longestGap = Math.max(window.longestGap, now - last);
      last = now;
    }, 20);
  });
  const clicked = await page.evaluate(() => performance.now());
  await page.click(`button[data-play="${stem}-song01.mid"]`);
  await sleep(2000);
  await page.click('#play-stop');
  await sleep(300);
  const gap = await page.evaluate(() => {
    clearInterval(window.gapTimer);
    return window.longestGap;
  });
  const sent = await sentLog(page);
  const firstAt = sent.length ? sent[0].calledAt - clicked : -1;
  console.log(`large song: ${sent.length} messages in 2 s, the first ${firstAt.toFixed(0)} ms after Play; longest pause ${gap.toFixed(0)} ms`);
  check(sent.length > 100 && firstAt >= 0 && firstAt < 400, `large song: first message ${firstAt.toFixed(0)} ms after Play`);
  // A quarter of a second is what a user notices; a busy machine's own
  // scheduling alone reaches 100 ms, work held in the window takes seconds.
  check(gap < 250, `large song: the window stopped for ${gap.toFixed(0)} ms while playing`);
  check(page.errors.length === 0, 'large song: page errors ' + page.errors.join(' | '));
  await page.close();
}

async function main() {
  const downloads = scratchDir('downloads');
  const browser = await launchChromium();
  const downloadOf = catchDownloads(browser, downloads);
  const only = process.env.DEVICE_TESTS ? process.env.DEVICE_TESTS.split(',') : null;
  try {
    for (const [name, t] of Object.entries({ noAccess, ports, portChoice, receive: (b) => receive(b, downloadOf), send, focus, settings, play, largeSong })) {
      if (only && !only.includes(name)) continue;
      const before = failures.length;
      await t(browser);
      console.log(`${name}: ${failures.length - before} failed`);
    }
  } finally {
    await browser.close();
    fs.rmSync(downloads, { recursive: true, force: true });
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().then(() => {
  for (const f of failures) console.error('FAIL ' + f);
  console.log(`${checks.count} device checks, ${failures.length} failed; screenshots in ${artefacts}`);
  process.exit(failures.length ? 1 : 0);
}, (e) => {
  console.error(e);
  process.exit(1);
});
