// The Edit tab in headless Chromium, the page opened from disk: every kind of
// field edited through its data-path, each dump compared with what the
// native program writes (`vek FILE j`, the same edit made to the document
// here in plain JavaScript, `vek - w`); the listings, the MIDI files and the
// JSON document of the edited dump; transpose and velocity scaling of a
// pattern track that spans several blocks; undo, redo and revert to the
// bytes of each step; refused values with the library's message; one field
// edited by keyboard alone; Save, Send and the question before an unsaved
// edit is lost; axe-core on the tab.
//   node edit_test.js NATIVE_VEK WEB_BUILD_DIR ARTEFACT_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { runNative } = require('./native');
const { launchChromium } = require('./chromium');
const { axeViolations } = require('./axe');
const { installMidiStandin } = require('./midi_standin');
const {
  root, pageTestArgs, scratchDir, tally, sameBytes, hex, messagesOf, pageErrors, catchDownloads,
} = require('./harness');

const { vek, artefacts, pageUrl } = pageTestArgs('edit_test.js');
const scratch = scratchDir('edit');
const example = fs.readFileSync(path.join(root, 'examples/example.syx'));
const checks = tally();
const { check, failures } = checks;

// --- The native program: the reference.

function documentOf(bytes) {
  const r = runNative(vek, bytes, 'dump.syx', 'j');
  if (r.code !== 0) throw new Error('vek j: ' + r.err);
  return JSON.parse(r.out.toString('utf8'));
}
/// `vek - w` of the document: the dump, or the message on standard error.
function written(doc) {
  const r = spawnSync(path.resolve(vek), ['-', 'w'], { input: JSON.stringify(doc), maxBuffer: 1 << 30 });
  return { code: r.status, out: r.stdout, err: r.stderr.toString('utf8') };
}
function dumpOf(doc) {
  const r = written(doc);
  if (r.code !== 0) throw new Error('vek w: ' + r.err);
  return r.out;
}
/// w's message for a document it refuses, as the page should show it.
function refusalOf(doc) {
  const r = written(doc);
  if (r.code === 0) throw new Error('vek w took a document the test means it to refuse');
  return r.err.replace(/^\s*ERROR : /, '').trim();
}
const edited = (doc, change) => {
  const copy = JSON.parse(JSON.stringify(doc));
  change(copy);
  return copy;
};
// The rules of the track edits, from their definition: a note moves by N;
// a velocity v becomes round(v x P / 100), halves up, then 1 to 127, and 0
// stays 0.
function transposed(events, n) {
  for (const e of events) if (e.note !== undefined) e.note += n;
}
function scaled(events, percent) {
  for (const e of events) {
    if (e.note === undefined || e.velocity === 0) continue;
    e.velocity = Math.min(127, Math.max(1, Math.floor((2 * e.velocity * percent + 100) / 200)));
  }
}

// --- The page.

async function openPage(browser, { midi = null } = {}) {
  const page = await browser.newPage();
  page.errors = pageErrors(page);
  if (midi) await page.evaluateOnNewDocument(installMidiStandin, midi);
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready=true]');
  return page;
}
async function give(page, name, bytes) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, bytes);
  await (await page.$('#file')).uploadFile(file);
}
async function shown(page, option, name) {
  await page.waitForFunction(
    (o, n) => document.body.dataset.shown === o && document.body.dataset.busy === 'false' &&
      document.getElementById('fileinfo').textContent.startsWith(n),
    { timeout: 60000 }, option, name);
}
async function showTab(page, option, name) {
  await page.click(`#tabs button[data-option="${option}"]`);
  await shown(page, option, name);
}
/// Every queued edit done and the Edit tab drawn on its dump.
async function settled(page) {
  await page.waitForFunction(() => document.getElementById('edit').dataset.editing !== 'true' &&
    document.body.dataset.busy === 'false', { timeout: 60000 });
}
const loaded = (page) => page.evaluate(() => [...state.bytes]);
const editStatus = (page) => page.$eval('#edit-status', (e) => e.textContent);
/// Gives the field at `path` a value as typing or choosing does, then
/// commits it as leaving the field does.
async function setField(page, pointer, value) {
  await page.$eval(`[data-path="${pointer}"]:not([data-action])`, (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
  await settled(page);
}
async function trackAction(page, pointer, action, amount) {
  await page.$eval(`[data-action="${action}"][data-path="${pointer}"]`, (button, a) => {
    const input = button.previousElementSibling.querySelector('input');
    input.value = a;
    button.click();
  }, String(amount));
  await settled(page);
}
const actionMessage = (page, pointer, action) => page.$eval(`[data-action="${action}"][data-path="${pointer}"]`,
  (b) => b.parentElement.querySelector('.edit-refusal').textContent);
const fieldState = (page, pointer) => page.$eval(`[data-path="${pointer}"]:not([data-action])`, (e) => ({
  value: e.value,
  invalid: e.getAttribute('aria-invalid'),
  // What a screen reader reads with the field: its description.
  described: (e.getAttribute('aria-describedby') || '').split(' ').map((id) => document.getElementById(id))
    .filter((d) => d && !d.hidden).map((d) => d.textContent).join(' | '),
}));
async function accessible(page, where) {
  const found = await axeViolations(page);
  check(found.length === 0, `axe-core on ${where}: ${found.join(' | ')}`);
}


// --- The fields: one of each kind, each compared with native w.

// Texts of the status by hand: the voice names are the device's table.
const FIELD_EDITS = [
  ['/songs/0/tempo', '140', (d) => { d.songs[0].tempo = 140; }, 'Song 1 tempo 132 -> 140'],
  ['/songs/0/volume/1', '90', (d) => { d.songs[0].volume[1] = 90; }, 'Song 1, TRK 2 volume 100 -> 90'],
  ['/songs/0/bend/6', '70', (d) => { d.songs[0].bend[6] = 70; }, 'Song 1, BASS pitch bend 64 -> 70'],
  ['/songs/0/voices/0', '26', (d) => { d.songs[0].voices[0] = 26; }, 'Song 1, TRK 1 voice 05 Organ -> 26 Trumpet'],
  ['/songs/0/pan/1', '2', (d) => { d.songs[0].pan[1] = 2; }, 'Song 1, TRK 2 pan C -> R'],
  ['/songs/0/measures', '1-16 4/4, 17 3/4, 18-299 6/8', (d) => {
    d.songs[0].measures = [{ from: 1, to: 16, beat: '4/4' }, { from: 17, to: 17, beat: '3/4' }, { from: 18, to: 299, beat: '6/8' }];
  }, 'Song 1 time signatures 1-8 4/4, 9-299 3/4 -> 1-16 4/4, 17 3/4, 18-299 6/8'],
  ['/sequence/0/name', 'BASS', (d) => { d.sequence[0].name = 'BASS    '; }, 'Pattern 01 name "ROCK  01" -> "BASS    "'],
  ['/sequence/0/voices/2', '15', (d) => { d.sequence[0].voices[2] = 15; }, 'Pattern 01, BS voice 13 Jazz Bass -> 15 Slap Bass'],
  ['/sequence/1/tempo', '96', (d) => { d.sequence[1].tempo = 96; }, 'Pattern 02 tempo 72 -> 96'],
  ['/sequence/0/beat/0', '3', (d) => { d.sequence[0].beat[0] = 3; }, 'Pattern 01 beat 4/4 -> 3/4'],
  ['/sequence/0/bars', '2', (d) => { d.sequence[0].bars = 2; }, 'Pattern 01 bars 1 -> 2'],
  ['/setup/transpose', '7', (d) => { d.setup.transpose = 7; }, 'Setup transpose 5 -> 7'],
  ['/setup/click', '4661', (d) => { d.setup.click = 4661; }, 'Setup click condition 4660 -> 4661'],
  ['/setup/pattern_sequence', '0, 1, 1, 0', (d) => { d.setup.pattern_sequence = [0, 1, 1, 0]; },
    'Setup pattern sequence 0, 0, 1, 0, 1, 1 -> 0, 1, 1, 0'],
];

async function fieldEdits(browser, download) {
  const page = await openPage(browser);
  await give(page, 'example.syx', example);
  await shown(page, 'm', 'example.syx');
  await showTab(page, 'edit', 'example.syx');
  await accessible(page, 'the Edit tab');
  const original = documentOf(example);
  check((await page.$eval('#edit-undo', (b) => b.disabled)) && (await page.$eval('#edit-save', (b) => b.disabled)),
    'before an edit, Undo and Save are on');

  // Each edit on the last one's dump; steps[k] is the dump after k edits.
  let doc = original;
  const steps = [example];
  for (const [pointer, value, change, status] of FIELD_EDITS) {
    doc = edited(doc, change);
    const want = dumpOf(doc);
    await setField(page, pointer, value);
    const got = await loaded(page);
    check(sameBytes(got, want), `${pointer} = ${value}: the page's dump is not vek w of the edited document`);
    check((await editStatus(page)) === status, `${pointer}: status "${await editStatus(page)}", not "${status}"`);
    // The field shows the value as the new document holds it.
    const after = await fieldState(page, pointer);
    check(after.invalid === null, `${pointer}: marked invalid after the edit`);
    steps.push(want);
  }
  // The name is counted as typed and shown padded, as the dump holds it.
  check((await fieldState(page, '/sequence/0/name')).value === 'BASS    ', 'the name shows its 8 characters');
  await page.$eval('[data-path="/sequence/0/name"]', (e) => {
    e.value = 'DRUM';
    e.dispatchEvent(new Event('input'));
  });
  check((await fieldState(page, '/sequence/0/name')).described === '4 of 8 characters', 'the name counts what is typed');
  await page.focus('[data-path="/sequence/0/name"]');
  await page.keyboard.press('Escape');
  check((await fieldState(page, '/sequence/0/name')).value === 'BASS    ', 'Escape gives back the value of the dump');
  // The same runs written otherwise give the same dump: no step (Undo
  // below goes back to the step before the last).
  const statusBefore = await editStatus(page);
  await setField(page, '/songs/0/measures', '1-10 4/4, 11-16 4/4, 17 3/4, 18-299 6/8');
  check(sameBytes(await loaded(page), steps[steps.length - 1]) && (await editStatus(page)) === statusBefore,
    `runs written otherwise: the dump changed, or the status says ${await editStatus(page)}`);
  check((await fieldState(page, '/songs/0/measures')).value === '1-16 4/4, 17 3/4, 18-299 6/8',
    'runs written otherwise: the field shows the runs of the dump');

  // Every tab shows the edited dump: the listings, the MIDI files and the
  // document are the native program's for the edited bytes, under the name.
  const last = steps[steps.length - 1];
  for (const option of ['', 'a', 'q', 'c']) {
    await showTab(page, option, 'example.syx');
    const out = await page.evaluate(async (o) => [...(await state.results.get(o)).out], option);
    const want = runNative(vek, last, 'example.syx', option);
    check(sameBytes(out, want.out), `listing '${option}' of the edited dump differs from the native one`);
  }
  await showTab(page, '', 'example.syx');
  const top = await page.$eval('#view .lines', (pre) => pre.textContent);
  check(/TEMPO = 140\n/.test(top), 'the plain listing in sight shows the new tempo');
  await showTab(page, 'm', 'example.syx');
  const files = await page.evaluate(async () => (await state.results.get('m')).files.map((f) => [f.name, [...f.data]]));
  const nativeFiles = runNative(vek, last, 'example.syx', 'm').files;
  const byName = new Map(files);
  check(files.length === nativeFiles.length && files.length > 0 && nativeFiles.every((f) => byName.has(f.name) && sameBytes(byName.get(f.name), f.data)),
    `MIDI files of the edited dump: ${files.map((f) => f[0])} against ${nativeFiles.map((f) => f.name)}`);
  await showTab(page, 'edit', 'example.syx');

  // Save and Download JSON.
  const saved = await download(page, '#edit-save');
  check(saved.name === 'example-edited.syx' && sameBytes(saved.data, last), `Save gave ${saved.name}, ${saved.data.length} bytes`);
  const json = await download(page, '#edit-json');
  check(json.name === 'example-edited.json' && sameBytes(json.data, runNative(vek, last, 'example.syx', 'j').out),
    `Download JSON gave ${json.name}, not the document of the edited dump`);

  // Undo, Redo (buttons and keys), Revert: each the dump of its step.
  await page.click('#edit-undo');
  await settled(page);
  check(sameBytes(await loaded(page), steps[steps.length - 2]), 'Undo: not the dump before the last edit');
  check((await editStatus(page)) === `Undone: ${FIELD_EDITS[FIELD_EDITS.length - 1][3]}`, `Undo: status ${await editStatus(page)}`);
  check((await fieldState(page, '/setup/pattern_sequence')).value === '0, 0, 1, 0, 1, 1', 'Undo: the field shows the old value');
  await page.focus('#edit-status');
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyZ');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  await settled(page);
  check(sameBytes(await loaded(page), last), 'Ctrl+Shift+Z: not the dump after the last edit');
  check((await editStatus(page)).startsWith('Redone: '), `Ctrl+Shift+Z: status ${await editStatus(page)}`);
  for (let k = steps.length - 2; k >= 0; --k) {
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyZ');
    await page.keyboard.up('Control');
    await settled(page);
    check(sameBytes(await loaded(page), steps[k]), `Ctrl+Z to step ${k}: not that step's dump`);
  }
  check(sameBytes(await loaded(page), example), 'undone to the end: not the dump as loaded');
  check(await page.$eval('#edit-undo', (b) => b.disabled), 'Undo stays on with nothing to undo');
  for (let k = 1; k <= 3; ++k) await page.click('#edit-redo').then(() => settled(page));
  check(sameBytes(await loaded(page), steps[3]), 'Redo three times: not the third step');
  await page.click('#edit-revert');
  await settled(page);
  check(sameBytes(await loaded(page), example) && (await editStatus(page)) === 'Reverted to the dump as loaded.',
    `Revert: ${await editStatus(page)}`);
  await page.screenshot({ path: path.join(artefacts, 'edit-tab.png'), fullPage: true });
  check(page.errors.length === 0, 'field edits: page errors ' + page.errors.join(' | '));
  await page.close();
}

// --- Refused values: the library's own message at the field.

async function refusals(browser) {
  const page = await openPage(browser);
  await give(page, 'example.syx', example);
  await shown(page, 'm', 'example.syx');
  await showTab(page, 'edit', 'example.syx');
  const original = documentOf(example);
  const cases = [
    ['/songs/0/volume/1', '128', refusalOf(edited(original, (d) => { d.songs[0].volume[1] = 128; }))],
    ['/songs/0/tempo', '256', refusalOf(edited(original, (d) => { d.songs[0].tempo = 256; }))],
    ['/songs/1/measures', '1-8 4/4', refusalOf(edited(original, (d) => { d.songs[1].measures = [{ from: 1, to: 8, beat: '4/4' }]; }))],
    ['/songs/1/measures', '1-8 4/4, 9-299 5/5', refusalOf(edited(original, (d) => {
      d.songs[1].measures = [{ from: 1, to: 8, beat: '4/4' }, { from: 9, to: 299, beat: '5/5' }];
    }))],
    ['/sequence/0/name', 'Caf\u00e9', refusalOf(edited(original, (d) => { d.sequence[0].name = 'Caf\u00e9    '; }))],
    ['/setup/pattern_sequence', '0, 70, 1', refusalOf(edited(original, (d) => { d.setup.pattern_sequence = [0, 70, 1]; }))],
    ['/setup/click', '200', refusalOf(edited(original, (d) => { d.setup.click = 200; }))],
    // What is no number at all the page says itself.
    ['/songs/0/measures', 'all 4/4', 'expected runs of measures such as "1-16 4/4, 17 3/4", not "all 4/4"'],
    ['/setup/pattern_sequence', '1, two', 'expected numbers separated by commas, such as "0, 1, 1"'],
  ];
  // The messages are w's, which names the place: a check that they are.
  check(cases[0][2] === '/songs/0/volume/1: 128 is out of range (0 to 127)', `w's message: ${cases[0][2]}`);
  for (const [pointer, value, message] of cases) {
    await setField(page, pointer, value);
    const f = await fieldState(page, pointer);
    check(f.invalid === 'true' && f.described.endsWith(message) && f.value === value,
      `${pointer} = ${value}: the field says ${JSON.stringify(f)}, not "${message}"`);
    check((await editStatus(page)) === `Not changed: ${message}`, `${pointer}: status ${await editStatus(page)}`);
    check(sameBytes(await loaded(page), example), `${pointer} = ${value}: the dump changed`);
  }
  check(await page.$eval('#edit-undo', (b) => b.disabled), 'a refused value made a step to undo');
  await accessible(page, 'the Edit tab with refused values');
  // A good value clears the field's message.
  await setField(page, '/songs/0/volume/1', '91');
  check((await fieldState(page, '/songs/0/volume/1')).invalid === null, 'a good value leaves the field marked');

  await page.click('#edit-revert');
  await settled(page);

  // Stored values the choices do not name (a pan of 5, which the listing
  // shows as C, a voice past the table) are offered as they are, so that
  // other edits keep them.
  const odd = edited(original, (d) => {
    d.songs[1].pan[0] = 5;
    d.songs[1].voices[0] = 40;
  });
  await give(page, 'odd.syx', dumpOf(odd));
  await shown(page, 'edit', 'odd.syx');
  const offered = await page.evaluate(() => ['/songs/1/pan/0', '/songs/1/voices/0'].map((p) => {
    const sel = document.querySelector(`[data-path="${p}"]`);
    return sel.selectedOptions[0].textContent;
  }));
  check(offered.join() === 'C (5),40 ?(40)?', `stored pan and voice offered as ${offered}`);
  await setField(page, '/songs/1/volume/0', '80');
  let want = edited(odd, (d) => { d.songs[1].volume[0] = 80; });
  check(sameBytes(await loaded(page), dumpOf(want)), 'another edit changed a pan of 5 or a voice of 40');
  await setField(page, '/songs/1/pan/0', '0');
  want = edited(want, (d) => { d.songs[1].pan[0] = 0; });
  check(sameBytes(await loaded(page), dumpOf(want)) && (await editStatus(page)) === 'Song 2, TRK 1 pan C (5) -> L',
    `pan 5 to L: ${await editStatus(page)}`);
  await page.click('#edit-revert');
  await settled(page);

  // A dump the library cannot read to its end: nothing to edit, and why.
  const cut = example.subarray(0, 3000);
  const cutError = runNative(vek, cut, 'cut.syx', 'j').err.toString('latin1').trim().split('\n').pop();
  await give(page, 'cut.syx', cut);
  await shown(page, 'edit', 'cut.syx');
  const cutTab = await page.evaluate(() => ({
    said: document.getElementById('edit-form').textContent,
    fields: document.querySelectorAll('#edit-form [data-path]').length,
    json: document.getElementById('edit-json').disabled,
  }));
  check(cutError === 'BLOCK 6  SIZE ERROR ( 334 )' && cutTab.said.endsWith(cutError) && cutTab.fields === 0 && cutTab.json,
    `a cut dump: ${JSON.stringify(cutTab)}`);
  // A dump with a wrong checksum: shown, said, and no edit written.
  const badSum = Buffer.from(example);
  badSum[20] = (badSum[20] + 1) & 0x7f;
  await give(page, 'badsum.syx', badSum);
  await shown(page, 'edit', 'badsum.syx');
  check(/BLOCK 1 CHECK SUM ERROR/.test(await page.$eval('#edit-form .edit-warning', (e) => e.textContent)),
    'a wrong checksum: the tab does not say so');
  await setField(page, '/songs/0/volume/1', '90');
  check((await fieldState(page, '/songs/0/volume/1')).described.endsWith('the dump had check findings; remove "findings" to write it anyway') &&
    sameBytes(await loaded(page), badSum), 'a wrong checksum: an edit was written, or not refused with w\'s message');
  check(page.errors.length === 0, 'refusals: page errors ' + page.errors.join(' | '));
  await page.close();
}

// --- Track edits: a pattern track across several blocks.

/// The example with pattern 1's C1 made long: 300 notes of both forms,
/// soft and loud, with a chord and a control among them.
function longTrackDump() {
  const doc = documentOf(example);
  const events = [{ at: 0, chord: [0, 0] }, { at: 0, control: 7, value: 100 }];
  for (let i = 0; i < 300; ++i) {
    events.push({ at: i * 12, note: 40 + ((i * 7) % 60), velocity: [0, 1, 3, 64, 101, 127][i % 6], gate: i % 3 === 0 ? 40 : 6 });
  }
  doc.sequence[0].tracks[0].events = events;
  doc.sequence[0].tracks[0].end = 300 * 12;
  const dump = dumpOf(doc);
  // Only this track grew, by at least three blocks of 256 data bytes: its
  // bytes lie in four blocks at least.
  const grown = messagesOf(dump).length - messagesOf(example).length;
  if (grown < 4) throw new Error(`the long track grew the dump by ${grown} blocks only`);
  return dump;
}

async function trackEdits(browser) {
  const long = longTrackDump();
  const page = await openPage(browser);
  await give(page, 'long.syx', long);
  await shown(page, 'm', 'long.syx');
  await showTab(page, 'edit', 'long.syx');
  const c1 = '/sequence/0/tracks/0';
  let doc = documentOf(long);
  for (const [action, amount, change, status] of [
    ['transpose', 5, (d) => transposed(d.sequence[0].tracks[0].events, 5), 'Pattern 01 C1: transposed +5'],
    ['velocity', 50, (d) => scaled(d.sequence[0].tracks[0].events, 50), 'Pattern 01 C1: velocities scaled to 50 %'],
    ['velocity', 250, (d) => scaled(d.sequence[0].tracks[0].events, 250), 'Pattern 01 C1: velocities scaled to 250 %'],
    ['transpose', -44, (d) => transposed(d.sequence[0].tracks[0].events, -44), 'Pattern 01 C1: transposed -44'],
    // A song track too: song 1's TRK 2.
    ['velocity', 80, (d) => scaled(d.sequence[3].events, 80), 'Song 1 TRK 2: velocities scaled to 80 %'],
  ]) {
    const pointer = status.startsWith('Song') ? '/sequence/3' : c1;
    doc = edited(doc, change);
    await trackAction(page, pointer, action, amount);
    check(sameBytes(await loaded(page), dumpOf(doc)), `${action} ${amount} on ${pointer}: not vek w of the edited document`);
    check((await editStatus(page)) === status, `${action} ${amount}: status ${await editStatus(page)}`);
  }
  // Refused, with the library's sentence, and the dump as it was: the
  // notes were 40 to 99, after +5 and -44 they are 1 to 60.
  const before = await loaded(page);
  for (const [pointer, action, amount, message] of [
    [c1, 'transpose', 68, 'note 60 + 68 would be past 127'],
    [c1, 'transpose', -2, 'note 1 - 2 would be below 0'],
    ['/sequence/0/tracks/3', 'transpose', 1, 'RT is the rhythm track: its notes are drum sounds, not pitches'],
    ['/sequence/4', 'transpose', 1, 'the track has a program event 30 (Drums): its notes are drum sounds, not pitches'],
    ['/sequence/5', 'transpose', 1, 'the song header gives this track voice 30 (Drums): its notes are drum sounds, not pitches'],
    [c1, 'velocity', -1, 'velocities cannot be scaled by -1 %'],
  ]) {
    await trackAction(page, pointer, action, amount);
    check((await actionMessage(page, pointer, action)) === message, `${pointer} ${action} ${amount}: "${await actionMessage(page, pointer, action)}"`);
    check((await editStatus(page)) === `Not changed: ${message}`, `${pointer} ${action} ${amount}: status ${await editStatus(page)}`);
    check(sameBytes(await loaded(page), before), `${pointer} ${action} ${amount}: refused, yet the dump changed`);
  }
  await accessible(page, 'the Edit tab with a refused track edit');
  // Undone step by step, the dump as loaded byte for byte.
  for (let k = 0; k < 5; ++k) await page.click('#edit-undo').then(() => settled(page));
  check(sameBytes(await loaded(page), long), 'track edits undone: not the dump as loaded');
  check(page.errors.length === 0, 'track edits: page errors ' + page.errors.join(' | '));
  await page.close();
}

// --- One field by keyboard alone: to the tab, to the field, type, Enter.

async function keyboardOnly(browser) {
  const page = await openPage(browser);
  await give(page, 'example.syx', example);
  await shown(page, 'm', 'example.syx');
  await page.focus('#tabs button[aria-selected=true]');
  for (let i = 0; i < 12 && (await page.evaluate(() => document.activeElement.dataset.option)) !== 'edit'; ++i) {
    await page.keyboard.press('ArrowRight');
  }
  await shown(page, 'edit', 'example.syx');
  const want = '/songs/0/tempo';
  let reached = false;
  for (let i = 0; i < 40 && !reached; ++i) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate((p) => document.activeElement.dataset.path === p, want);
  }
  if (check(reached, 'the first tempo field is not reached with Tab')) {
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Control');
    await page.keyboard.type('150');
    await page.keyboard.press('Enter');
    await settled(page);
    const doc = edited(documentOf(example), (d) => { d.songs[0].tempo = 150; });
    check(sameBytes(await loaded(page), dumpOf(doc)), 'keyboard: not vek w of the document with tempo 150');
    check((await editStatus(page)) === 'Song 1 tempo 132 -> 150', `keyboard: status ${await editStatus(page)}`);
    check(await page.evaluate((p) => document.activeElement.dataset.path === p, want), 'keyboard: the focus left the field');
    // Ctrl+Z in the field, with nothing typed in it, undoes the edit.
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyZ');
    await page.keyboard.up('Control');
    await settled(page);
    check(sameBytes(await loaded(page), example), 'keyboard: Ctrl+Z in the field did not undo the edit');
    check((await fieldState(page, want)).value === '132', 'keyboard: the field does not show the old tempo');
  }
  // A phone-sized window: nothing sticks out sideways, each control a touch target.
  // A change to a mobile viewport reloads the page: the dump is given again.
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await page.waitForSelector('body[data-ready=true]');
  await give(page, 'example.syx', example);
  await shown(page, 'm', 'example.syx');
  await showTab(page, 'edit', 'example.syx');
  const phone = await page.evaluate(() => ({
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    small: [...document.querySelectorAll('#edit button, #edit select, #edit input, #edit summary')].filter((b) => {
      const r = b.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.height < 44;
    }).map((b) => b.dataset.path || b.id || b.textContent),
  }));
  check(phone.overflow <= 0, `phone: the Edit tab is ${phone.overflow}px wider than the window`);
  check(phone.small.length === 0, `phone: targets under 44 px: ${phone.small.slice(0, 8).join(', ')}`);
  await page.screenshot({ path: path.join(artefacts, 'edit-phone.png') });
  await accessible(page, 'the Edit tab on a phone');
  check(page.errors.length === 0, 'keyboard: page errors ' + page.errors.join(' | '));
  await page.close();
}

// --- Send, and an unsaved edit never lost without a question.

async function sendAndKeep(browser, download) {
  const page = await openPage(browser, { midi: { inputs: [['in-1', 'QY10 In']], outputs: [['out-1', 'QY10 Out']] } });
  await give(page, 'example.syx', example);
  await shown(page, 'm', 'example.syx');
  await showTab(page, 'edit', 'example.syx');
  await setField(page, '/songs/0/volume/1', '90');
  const want = dumpOf(edited(documentOf(example), (d) => { d.songs[0].volume[1] = 90; }));
  await page.click('#device-connect');
  await page.waitForFunction(() => /MIDI connected/.test(document.getElementById('device-status').textContent));
  await page.select('#device-output', 'out-1');
  await page.$eval('#device-pause', (e) => {
    e.value = '0';
    e.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.click('#device-send');
  await page.waitForFunction(() => /^Sent /.test(document.getElementById('device-status').textContent), { timeout: 30000 });
  const sent = await page.evaluate(() => window.midiStandin.log.sent.map((s) => s.data));
  const messages = messagesOf(want);
  check(sent.length === messages.length && sent.every((s, i) => hex(s) === hex(messages[i])), 'Send: not the edited dump, message by message');

  // Another file while the edit is not saved: asked; kept when the user says so.
  await give(page, 'other.syx', example);
  await page.waitForSelector('#ask[open]', { timeout: 10000 });
  check(/not saved/.test(await page.$eval('#ask-title', (e) => e.textContent)), 'another file: the question names the unsaved edit');
  await page.click('#ask-cancel');
  await page.waitForFunction(() => !document.getElementById('ask').open);
  check(sameBytes(await loaded(page), want) && (await page.$eval('#fileinfo', (e) => e.textContent)).startsWith('example.syx'),
    'another file: the edited dump was replaced without the user\'s word');
  // Leaving the page: the browser asks.
  let asked = null;
  page.once('dialog', async (d) => {
    asked = d.type();
    await d.dismiss();
  });
  await page.close({ runBeforeUnload: true });
  await new Promise((r) => setTimeout(r, 1000));
  check(asked === 'beforeunload', `leaving with an unsaved edit: the browser asked ${asked}`);
  // Once saved, another file replaces it without a question.
  const again = await openPage(browser);
  await give(again, 'example.syx', example);
  await shown(again, 'm', 'example.syx');
  await showTab(again, 'edit', 'example.syx');
  await setField(again, '/songs/0/volume/1', '90');
  await download(again, '#edit-save');
  await give(again, 'other.syx', example);
  await shown(again, 'edit', 'other.syx');
  check(sameBytes(await loaded(again), example) && (await editStatus(again)) === 'No edits yet.', 'after Save: another file replaces the edit');
  check(again.errors.length === 0, 'send: page errors ' + again.errors.join(' | '));
  await again.close();
  if (!page.isClosed()) await page.close();
}

async function main() {
  const downloadDir = scratchDir('edit-downloads');
  const browser = await launchChromium();
  try {
    const download = catchDownloads(browser, downloadDir);
    await fieldEdits(browser, download);
    await refusals(browser);
    await trackEdits(browser);
    await keyboardOnly(browser);
    await sendAndKeep(browser, download);
  } finally {
    await browser.close();
    fs.rmSync(downloadDir, { recursive: true, force: true });
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(`edit_test: ${failures.length} of ${checks.count} checks failed:`);
    for (const f of failures) console.error('  ' + f);
    process.exit(1);
  }
  console.log(`edit_test: ${checks.count} checks passed`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
