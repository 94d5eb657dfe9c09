// The dump's JSON document in the page and MIDI files imported into it, in
// headless Chromium with the page opened from disk, against the native
// program: the JSON tab and its download; a .json file chosen or dropped,
// written as a dump and then listed, saved and sent like a .syx file; a
// document the library refuses; a .mid imported into a song or pattern on
// the MIDI tab, its losses in words, and Undo.
//   node json_import_test.js NATIVE_VEK WEB_BUILD_DIR ARTEFACT_DIR [LARGE_DUMP]
// With a large dump (the 1 MB benchmark dump), also its JSON tab, first and
// last lines and download.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { runNative } = require('./native');
const { installMidiStandin } = require('./midi_standin');
const { launchChromium } = require('./chromium');
const { axeViolations } = require('./axe');
const { root, pageTestArgs, scratchDir, tally, sameBytes, pageErrors, catchDownloads } = require('./harness');

const { vek, artefacts, large, pageUrl } = pageTestArgs('json_import_test.js', ' [LARGE_DUMP]');
const scratch = scratchDir('json-import');
const example = fs.readFileSync(path.join(root, 'examples/example.syx'));
const checks = tally();
const { check, failures } = checks;
const lines = (buf) => {
  const s = Buffer.from(buf).toString('latin1');
  const l = s.split('\n');
  if (s.endsWith('\n')) l.pop();
  return l;
};
const native = (bytes, name, mode) => runNative(vek, bytes, name, mode);

/// The native program on files of a directory of its own: `files` maps
/// names to bytes, `args` follow the program's name.
function nativeWith(files, args) {
  const dir = scratchDir('native');
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  const r = spawnSync(path.resolve(vek), args, { cwd: dir, maxBuffer: 1 << 30 });
  fs.rmSync(dir, { recursive: true });
  return { out: r.stdout, err: r.stderr, code: r.status };
}

// --- Standard MIDI Files written here byte by byte, in the forms a DAW
// writes, so that what the import should make of them can be worked out.
function vlq(n) {
  const b = [n & 0x7f];
  while ((n = Math.floor(n / 128))) b.unshift(0x80 | (n & 0x7f));
  return b;
}
const u32 = (n) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const meta = (type, data) => [0xff, type, ...vlq(data.length), ...data];
const name = (text) => meta(0x03, [...Buffer.from(text, 'latin1')]);
const END = meta(0x2f, []);
/// events: [tick, bytes] in time order.
function mtrk(events) {
  const body = [];
  let last = 0;
  for (const [t, bytes] of events) {
    body.push(...vlq(t - last), ...bytes);
    last = t;
  }
  return [...Buffer.from('MTrk'), ...u32(body.length), ...body];
}
function smf(format, division, tracks) {
  return Buffer.from([...Buffer.from('MThd'), ...u32(6), 0, format, 0, tracks.length, division >> 8, division & 255,
    ...tracks.flat()]);
}

// Division 96. The conductor: tempo 120 at 0 and 100 at bar 2 (a later tempo,
// counted). "TRK 1" on channel 1: a note of 600 beats (14400 device ticks,
// cut to the longest gate 2047: counted) and an aftertouch (counted). A
// second MTrk that says TRK 1 (the file's third): skipped.
const lossySong = smf(1, 96, [
  mtrk([[0, meta(0x51, [0x07, 0xa1, 0x20])], [384, meta(0x51, [0x09, 0x27, 0xc0])], [384, END]]),
  mtrk([[0, name('TRK 1')], [0, [0x90, 60, 100]], [96, [0xd0, 40]], [57600, [0x80, 60, 64]], [57600, END]]),
  mtrk([[0, name('TRK 1 again')], [0, [0x90, 64, 100]], [96, [0x80, 64, 64]], [96, END]]),
]);
const lossySongWords = 'Imported from the DAW.mid into Song 1: 1 event the QY10 cannot hold was not imported, ' +
  '1 note was cut to the longest gate, 1 tempo or time signature change was not imported. ' +
  'The file\'s track 3 (TRK 1 again) was skipped: it matches no track of the song, or one that an earlier track of the file took.';
// Format 0, division 480, one bar: a note on channel 5 (C1 of a pattern) and
// one on channel 1, which no pattern track has: that part is skipped, and
// nothing is counted.
const patternFile = smf(0, 480, [
  mtrk([[0, meta(0x51, [0x07, 0xa1, 0x20])], [0, [0x94, 60, 90]], [0, [0x90, 62, 90]], [480, [0x84, 60, 0]],
    [480, [0x80, 62, 0]], [1920, END]]),
]);
const patternWords = 'Imported dropped.mid into Pattern 01. ' +
  'The file\'s track 1 (channel 1) was skipped: it matches no track of the pattern, or one that an earlier track of the file took.';

async function main() {
  const downloads = scratchDir('downloads');
  const browser = await launchChromium();
  try {
    await run(browser, downloads);
  } finally {
    await browser.close();
    fs.rmSync(downloads, { recursive: true, force: true });
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

async function run(browser, downloadDir) {
  const download = catchDownloads(browser, downloadDir);
  const page = await browser.newPage();
  const errors = pageErrors(page);
  // A MIDI output for Send: no device can be attached to a test machine.
  await page.evaluateOnNewDocument(installMidiStandin, { inputs: [['in-1', 'QY10 In']], outputs: [['out-1', 'QY10 Out']] });
  await page.setViewport({ width: 1280, height: 900 });
  const downloadOf = (selector) => download(page, selector);
  const ctx = { page, downloadOf };
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready=true]');

  await jsonTab(ctx, example, 'example.syx');
  await jsonFiles(ctx);
  await refused(ctx);
  await imports(ctx);
  if (large) await jsonTab(ctx, fs.readFileSync(large), path.basename(large));
  check(errors.length === 0, 'page errors: ' + errors.join(' | '));
  await page.close();
}

async function give(page, file) {
  await (await page.$('#file')).uploadFile(file);
}
function write(name, bytes) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, bytes);
  return file;
}
async function showTab(page, option, name) {
  await page.click(`#tabs button[data-option="${option}"]`);
  await page.waitForFunction(
    (o, n) => document.body.dataset.shown === o && document.body.dataset.busy === 'false' &&
      document.getElementById('fileinfo').textContent.startsWith(n),
    { timeout: 60000 }, option, name).catch(async (e) => {
    const seen = await page.evaluate(() => [JSON.stringify(document.body.dataset), document.getElementById('fileinfo').textContent,
      document.getElementById('status').textContent]);
    throw new Error(`tab '${option}' of ${name} not shown: ${seen.join(' · ')}: ${e.message}`);
  });
}
async function accessible(page, where) {
  const found = await axeViolations(page);
  check(found.length === 0, `axe-core on ${where}: ${found.join(' | ')}`);
}
const viewLines = (page) => page.$eval('#view .lines', (pre) => ({ first: Number(pre.dataset.first), text: pre.textContent }));
const loadedBytes = (page) => page.evaluate(() => [...window.state.bytes]);

/// The JSON tab of a dump: its view a screenful at a time, its download
/// named for the dump, the messages, all as the native `vek NAME j` gives them.
async function jsonTab({ page, downloadOf }, bytes, name) {
  const want = native(bytes, name, 'j');
  const tag = `JSON tab of ${name}`;
  await give(page, write(name, bytes));
  await showTab(page, 'j', name);
  const status = Number(await page.$eval('#status', (e) => e.dataset.status));
  check(want.code === 0 && status === 0, `${tag}: status ${status}, native exit ${want.code}`);
  check((await page.$eval('#save-listing', (b) => b.textContent)) === 'Download JSON', `${tag}: the download button's label`);
  const doc = await downloadOf('#save-listing');
  const stem = name.replace(/\.[^.]*$/, '');
  check(doc.name === `${stem}.json`, `${tag}: downloaded as ${doc.name}`);
  check(sameBytes(doc.data, want.out), `${tag}: the downloaded document differs from the native one`);
  const messages = await downloadOf('#save-messages');
  check(sameBytes(messages.data, want.err), `${tag}: the downloaded messages differ from the native ones`);
  const wantLines = lines(want.out);
  let shown = await viewLines(page);
  let got = shown.text.split('\n');
  check(shown.first === 0 && got.length >= Math.min(20, wantLines.length) && got.every((l, i) => l === wantLines[i]),
    `${tag}: the view's first lines differ from the document`);
  await page.$eval('#view', (v) => { v.scrollTop = v.scrollHeight; });
  await page.waitForFunction(() => Number(document.querySelector('#view .lines').dataset.first) > 0, { timeout: 5000 });
  shown = await viewLines(page);
  got = shown.text.split('\n');
  check(shown.first + got.length === wantLines.length && got.every((l, i) => l === wantLines[shown.first + i]),
    `${tag}: the view's last lines differ from the document (from ${shown.first}, ${got.length} of ${wantLines.length})`);
  // The listing's search works on the document too.
  await page.$eval('#find-text', (e) => {
    e.value = '"tempo"';
    e.dispatchEvent(new Event('input'));
  });
  await page.waitForFunction(() => /of/.test(document.getElementById('find-count').textContent) &&
    !/…/.test(document.getElementById('find-count').textContent), { timeout: 30000 });
  const count = await page.$eval('#find-count', (e) => e.textContent);
  const tempos = Buffer.from(want.out).toString('latin1').split('"tempo"').length - 1;
  check(tempos > 0 && count === `1 of ${tempos.toLocaleString('en')}`, `${tag}: search for "tempo": ${count}, ${tempos} in the document`);
  await page.$eval('#find-text', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
  if (name === 'example.syx') {
    await accessible(page, tag);
    await page.screenshot({ path: path.join(artefacts, 'page-json.png') });
    // Another tab's download is a listing again.
    await showTab(page, 'a', name);
    check((await page.$eval('#save-listing', (b) => b.textContent)) === 'Download listing', 'the listing tab\'s download label after the JSON tab');
  }
}

/// A .json file chosen or dropped: w writes the dump, and the page lists,
/// saves and sends it like the .syx file it came from.
async function jsonFiles({ page, downloadOf }) {
  const doc = native(example, 'example.syx', 'j').out;
  // The example's document as is, and one with song 1's tempo changed.
  const text = Buffer.from(doc).toString('latin1');
  const edited = Buffer.from(text.replace('"tempo": 132', '"tempo": 99'), 'latin1');
  if (edited.equals(doc)) throw new Error('the example\'s document no longer has song 1\'s tempo 132');
  for (const c of [{ file: 'example.json', bytes: doc, way: 'chosen' }, { file: 'faster.json', bytes: edited, way: 'dropped' }]) {
    const tag = `${c.file} ${c.way}`;
    const wrote = nativeWith({ [c.file]: c.bytes }, [c.file, 'w']);
    check(wrote.code === 0 && wrote.out.length > 0, `${tag}: native w exit ${wrote.code}`);
    const dumpName = c.file.replace(/\.json$/, '.syx');
    if (c.way === 'chosen') {
      await give(page, write(c.file, c.bytes));
    } else {
      await page.evaluate((bytes, n) => {
        const dt = new DataTransfer();
        dt.items.add(new File([Uint8Array.from(bytes)], n, { type: 'application/json' }));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, [...c.bytes], c.file);
    }
    await page.waitForFunction((f) => document.getElementById('fileinfo').textContent.endsWith(' · written from ' + f) &&
      document.body.dataset.busy === 'false', { timeout: 30000 }, c.file).catch(() => {});
    const info = await page.$eval('#fileinfo', (e) => e.textContent);
    check(info === `${dumpName} · ${wrote.out.length.toLocaleString('en')} bytes · written from ${c.file}`, `${tag}: file line ${JSON.stringify(info)}`);
    // The listings of the dump as native w wrote it, under the name the page
    // gives it; for the example's own document, the example's listings.
    for (const option of ['', 'a', 'd', 's', 'q', 'c', 'j']) {
      await showTab(page, option, dumpName);
      const listing = await downloadOf('#save-listing');
      const want = native(wrote.out, dumpName, option);
      check(sameBytes(listing.data, want.out), `${tag}: tab '${option}' differs from the native listing of w's dump`);
      if (c.file === 'example.json') {
        check(sameBytes(listing.data, native(example, 'example.syx', option).out), `${tag}: tab '${option}' differs from example.syx's`);
      }
    }
    await showTab(page, 'm', dumpName);
    const midi = native(wrote.out, dumpName, 'm');
    const offered = await page.$$eval('#midi-files [data-download]', (b) => b.map((e) => e.dataset.download));
    check(offered.length > 0 && offered.slice().sort().join() === midi.files.map((f) => f.name).sort().join(),
      `${tag}: MIDI files [${offered}], native [${midi.files.map((f) => f.name)}]`);
    const first = midi.files.find((f) => f.name === offered[0]);
    const got = await downloadOf(`#midi-files [data-download="${offered[0]}"]`);
    check(first && sameBytes(got.data, first.data), `${tag}: MIDI file ${offered[0]} differs from the native one`);
    // Save: the bytes of native w, under the dump's name.
    check(!(await page.$eval('#save-dump', (b) => b.hidden)), `${tag}: no Save`);
    const saved = await downloadOf('#save-dump');
    check(saved.name === dumpName && sameBytes(saved.data, wrote.out), `${tag}: Save gave ${saved.name}, ${saved.data.length} bytes, not native w's`);
    if (c.file === 'example.json') check(sameBytes(saved.data, example), `${tag}: Save is not example.syx`);
    else check(!sameBytes(saved.data, example), `${tag}: the edited document gave the example's dump`);
    // Send: the same bytes to the device, message by message.
    if (c.file === 'faster.json') await send(page, wrote.out, tag);
  }
  // A dump opened as a file has no Save of its own: it is a file already.
  await give(page, write('example.syx', example));
  await showTab(page, 'm', 'example.syx');
  check(await page.$eval('#save-dump', (b) => b.hidden), 'a dump opened as a file offers Save');
}

async function send(page, dump, tag) {
  await page.click('#device-connect');
  await page.waitForFunction(() => /MIDI connected/.test(document.getElementById('device-status').textContent));
  await page.select('#device-output', 'out-1');
  await page.$eval('#device-pause', (e) => {
    e.value = '0';
    e.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.evaluate(() => { window.midiStandin.log.sent.length = 0; });
  await page.click('#device-send');
  await page.waitForFunction(() => /^Sent /.test(document.getElementById('device-status').textContent), { timeout: 20000 });
  const sent = await page.evaluate(() => window.midiStandin.log.sent.map((s) => s.data));
  check(sameBytes(Buffer.from(sent.flat()), dump), `${tag}: Send sent ${sent.length} messages, not w's dump`);
}

/// Documents the library refuses: its message shown as the page shows the
/// library's errors, and the loaded dump stays.
async function refused({ page }) {
  const doc = Buffer.from(native(example, 'example.syx', 'j').out).toString('latin1');
  const cases = [
    { file: 'version.json', bytes: Buffer.from('{"vek_dump": 2}\n') },
    { file: 'cut.json', bytes: Buffer.from(doc.slice(0, 200), 'latin1') },
    { file: 'range.json', bytes: Buffer.from(doc.replace('"tempo": 132', '"tempo": 1320'), 'latin1') },
    { file: 'empty.json', bytes: Buffer.alloc(0) },
  ];
  await give(page, write('example.syx', example));
  await showTab(page, '', 'example.syx');
  for (const c of cases) {
    const want = nativeWith({ [c.file]: c.bytes }, [c.file, 'w']);
    const message = Buffer.from(want.err).toString('latin1').split('\n').filter((l) => l.trim() !== '').join('\n');
    check(want.code === 255 && /^ERROR : /.test(message), `${c.file}: native w exit ${want.code}, ${JSON.stringify(message)}`);
    await give(page, write(c.file, c.bytes));
    await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 30000 });
    const shown = await page.evaluate(() => ({
      error: document.getElementById('error').textContent,
      status: document.getElementById('status').textContent,
      explain: document.getElementById('explain').textContent,
      notice: document.getElementById('notice').textContent,
      messages: document.getElementById('messages').textContent,
      info: document.getElementById('fileinfo').textContent,
    }));
    check(shown.error === message, `${c.file}: error shown ${JSON.stringify(shown.error)}, native ${JSON.stringify(message)}`);
    check(shown.messages === Buffer.from(want.err).toString('latin1'), `${c.file}: messages ${JSON.stringify(shown.messages)}`);
    check(shown.status === `Stopped by an error · the dump from ${c.file}` && /No dump could be written from this JSON document/.test(shown.explain),
      `${c.file}: status ${JSON.stringify(shown.status)}, explanation ${JSON.stringify(shown.explain)}`);
    check(shown.notice === `${c.file} was not opened: no dump could be written from it. example.syx stays loaded.`,
      `${c.file}: notice ${JSON.stringify(shown.notice)}`);
    check(shown.info.startsWith('example.syx · ') && sameBytes(await loadedBytes(page), example), `${c.file}: the loaded dump changed (${shown.info})`);
    if (c.file === 'version.json') {
      await accessible(page, 'a refused document');
      await page.screenshot({ path: path.join(artefacts, 'page-json-refused.png') });
    }
    // The loaded dump's tabs still show it.
    await showTab(page, 'a', 'example.syx');
    const listing = (await viewLines(page)).text.split('\n');
    const wantLines = lines(native(example, 'example.syx', 'a').out);
    check(listing.every((l, i) => l === wantLines[i]) && (await page.$eval('#error', (e) => e.hidden)), `${c.file}: the example's listing after the refusal`);
    await showTab(page, '', 'example.syx');
  }
}

/// .mid files imported on the MIDI tab's rows: the dump of native `vek DUMP
/// i FILE.mid` with FILE named as the row, the losses in words, Undo.
async function imports({ page, downloadOf }) {
  await give(page, write('example.syx', example));
  await showTab(page, 'm', 'example.syx');
  const row = (file) => `#midi-files .midi-file[data-file="${file}"]`;
  const status = () => page.$eval('#import-status', (e) => e.textContent);
  const waitStatus = (re) => page.waitForFunction((s) => new RegExp(s).test(document.getElementById('import-status').textContent) &&
    document.body.dataset.busy === 'false', { timeout: 30000 }, re.source);
  const importFile = (bytes, file) => nativeWith({ 'example.syx': example, [file]: bytes }, ['example.syx', 'i', file]);
  const buttons = await page.$$eval('#midi-files button[data-import]', (l) => l.map((e) => [e.dataset.import, e.textContent]));
  const files = native(example, 'example.syx', 'm').files.map((f) => f.name).sort();
  check(buttons.map((l) => l[0]).sort().join() === files.join() && buttons.every((l) => /^Import \.mid into (Song \d+|Pattern \d\d)$/.test(l[1])),
    `Import .mid controls ${JSON.stringify(buttons)}, files ${files}`);
  /// The row's Import .mid pressed, and `file` chosen in the file chooser it opens.
  const choose = async (target, file) => {
    const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 10000 }), page.click(`${row(target)} button[data-import]`)]);
    await chooser.accept([file]);
  };
  await accessible(page, 'the MIDI tab with its Import .mid controls');

  // Chosen on song 1's row under a DAW's own name.
  const want = importFile(lossySong, 'example-song01.mid');
  check(want.code === 0 && want.out.length > 0, `native import exit ${want.code}: ${want.err}`);
  await choose('example-song01.mid', write('from the DAW.mid', lossySong));
  await waitStatus(/^Imported/);
  check((await status()) === lossySongWords, `import into song 1 says ${JSON.stringify(await status())}`);
  check(sameBytes(await loadedBytes(page), want.out), 'import into song 1: the dump differs from native vek i');
  const saved = await downloadOf('#save-dump');
  check(saved.name === 'example-edited.syx' && sameBytes(saved.data, want.out), `import into song 1: Save gave ${saved.name}, not native i's dump`);
  // The MIDI tab lists the new dump's files.
  await page.waitForFunction(() => document.body.dataset.shown === 'm' && document.body.dataset.busy === 'false');
  const after = native(want.out, 'example.syx', 'm').files.find((f) => f.name === 'example-song01.mid');
  const song1 = await downloadOf(`${row('example-song01.mid')} [data-download]`);
  check(sameBytes(song1.data, after.data), 'after the import, song 1\'s file is not the new dump\'s');
  check(!(await page.$eval('#import-undo', (b) => b.hidden)), 'no Undo after the import');
  await accessible(page, 'the MIDI tab after an import');
  await page.screenshot({ path: path.join(artefacts, 'page-import.png') });

  // Dropped on pattern 01's row: a second edit on the first.
  const second = nativeWith({ 'example.syx': want.out, 'example-pattern01.mid': patternFile }, ['example.syx', 'i', 'example-pattern01.mid']);
  check(second.code === 0, `native import into pattern 01 exit ${second.code}`);
  await page.evaluate((bytes, sel) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(bytes)], 'dropped.mid', { type: 'audio/midi' }));
    const target = document.querySelector(sel + ' .file-title');
    target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [...patternFile], row('example-pattern01.mid'));
  await waitStatus(/^Imported dropped/);
  check((await status()) === patternWords, `import into pattern 01 says ${JSON.stringify(await status())}`);
  check(sameBytes(await loadedBytes(page), second.out), 'import into pattern 01: the dump differs from native vek i');
  check((await page.$eval('#fileinfo', (e) => e.textContent)).startsWith('example.syx · '), 'the drop on a row opened the file as a dump');

  // Undo, once and again: the dump before each import, byte for byte.
  await page.click('#import-undo');
  await waitStatus(/was undone/);
  check(sameBytes(await loadedBytes(page), want.out), 'Undo after the second import: not the first import\'s dump');
  // The dump is the first import's again: its Undo is offered.
  check((await status()) === 'The import of dropped.mid into Pattern 01 was undone.' && !(await page.$eval('#import-undo', (b) => b.hidden)),
    `after Undo: ${JSON.stringify(await status())}`);
  await page.click('#import-undo');
  await waitStatus(/from the DAW.mid into Song 1 was undone/);
  check(sameBytes(await loadedBytes(page), example) && await page.$eval('#import-undo', (b) => b.hidden),
    'Undo of both imports: not the example\'s bytes, or Undo still offered');
  check(await page.$eval('#save-dump', (b) => b.hidden), 'the dump as opened offers Save');

  // Files that are no import: the library's message, the dump unchanged.
  for (const c of [
    { file: 'junk.mid', bytes: Buffer.from('not a MIDI file'), target: 'example-song02.mid', words: 'Song 2',
      reason: 'is not a Standard MIDI File (no MThd chunk at its start)' },
    { file: 'format2.mid', bytes: smf(2, 96, [mtrk([[0, END]])]), target: 'example-pattern02.mid', words: 'Pattern 02',
      reason: 'is a MIDI file this import does not read (format 2)' },
  ]) {
    const err = Buffer.from(importFile(c.bytes, c.target).err).toString('latin1');
    check(err.endsWith(`\nERROR : ${c.target} ${c.reason}\n`), `${c.file}: native says ${JSON.stringify(err.slice(-120))}`);
    await choose(c.target, write(c.file, c.bytes));
    await waitStatus(/^Nothing was imported/);
    check((await status()) === `Nothing was imported into ${c.words}: ${c.file} ${c.reason}`, `${c.file}: says ${JSON.stringify(await status())}`);
    check(sameBytes(await loadedBytes(page), example) && await page.$eval('#import-undo', (b) => b.hidden), `${c.file}: the dump or the history changed`);
  }
  // The first import was saved and then undone: what is loaded is not what
  // was saved, and another dump replaces it only when the user says so.
  await give(page, write('other.syx', example));
  await page.waitForSelector('#ask[open]', { timeout: 10000 });
  check((await page.$eval('#ask-title', (e) => e.textContent)) === 'The edited dump is not saved', 'no question before an undone import is replaced');
  await page.click('#ask-ok');
  await showTab(page, 'm', 'other.syx');
  check((await status()) === '' && await page.$eval('#import-undo', (b) => b.hidden), 'another dump keeps the import\'s status line');

  // An import not saved, then a .json opened: asked once w has made its dump;
  // Keep them leaves the import loaded and its tab as it was, Lose opens it.
  await choose('other-song01.mid', write('again.mid', lossySong));
  await waitStatus(/^Imported again/);
  const imported = await loadedBytes(page);
  const doc = write('other.json', native(example, 'other.syx', 'j').out);
  for (const answer of ['#ask-cancel', '#ask-ok']) {
    await give(page, doc);
    await page.waitForSelector('#ask[open]', { timeout: 10000 });
    await page.click(answer);
    await page.waitForFunction(() => document.body.dataset.busy === 'false' && !/…/.test(document.getElementById('status').textContent));
    const now = await page.evaluate(() => ({ info: document.getElementById('fileinfo').textContent, status: document.getElementById('status').textContent }));
    if (answer === '#ask-cancel') {
      check(sameBytes(await loadedBytes(page), imported) && now.status === 'Done · MIDI export' && !now.info.includes('written from'),
        `the edit kept: ${JSON.stringify(now)}`);
    } else {
      await page.waitForFunction(() => document.getElementById('fileinfo').textContent.endsWith('written from other.json'), { timeout: 30000 });
      check(sameBytes(await loadedBytes(page), example), 'the edit lost: the document\'s dump is not loaded');
    }
  }
}

main().then(() => {
  for (const f of failures) console.error('FAIL ' + f);
  console.log(`${checks.count} JSON and import checks, ${failures.length} failed; screenshots in ${artefacts}`);
  process.exit(failures.length ? 1 : 0);
}, (e) => {
  console.error(e);
  process.exit(1);
});
