// The page's Compare tab: a second dump (a file, or the one received from the
// device) compared with the loaded one, its differences in words grouped by
// song and pattern, each a link into the Edit tab.
//   node compare_test.js NATIVE_VEK WEB_BUILD_DIR ARTEFACT_DIR
// First, under Node, the words for a table of v lines written by hand, with
// the names the WebAssembly library gives. Then, in headless Chromium with
// the page opened from disk, pairs of dumps made by known edits of the
// example's document (native `vek X j`, the edit here, `vek - w`): the
// page's list against native `vek A v B` on the same files, line for line,
// and each line's sentence against the one written here by hand.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { launchChromium } = require('./chromium');
const { axeViolations } = require('./axe');
const { installMidiStandin } = require('./midi_standin');
const { root, pageTestArgs, scratchDir, tally, pageErrors, catchDownloads } = require('./harness');

const { vek, webBuild, artefacts, pageUrl } = pageTestArgs('compare_test.js');
const scratch = scratchDir('compare');
const checks = tally();
const { check, failures } = checks;
const lines = (buf) => {
  const s = Buffer.from(buf).toString('utf8');
  return s === '' ? [] : s.replace(/\n$/, '').split('\n');
};

// --- The native program.

function run(args, input) {
  const r = spawnSync(path.resolve(vek), args, { cwd: scratch, input, maxBuffer: 1 << 30 });
  if (r.error) throw r.error;
  return { out: r.stdout, err: r.stderr, code: r.status };
}
// The example as a user has it, in the directory of the other dumps.
const example = fs.readFileSync(path.join(root, 'examples/example.syx'));
const examplePath = path.join(scratch, 'example.syx');
fs.writeFileSync(examplePath, example);
const exampleDoc = JSON.parse(run([examplePath, 'j']).out.toString());

/// The dump written by `vek - w` from the document, as a file in scratch.
function dumpOf(doc, name) {
  const r = run(['-', 'w'], JSON.stringify(doc) + '\n');
  if (r.code !== 0) throw new Error(`w refused ${name}: ${r.err}`);
  const file = path.join(scratch, name);
  fs.writeFileSync(file, r.out);
  return file;
}
/// `vek A v B` in the scratch directory, where the files are.
const nativeCompare = (a, b) => run([path.basename(a), 'v', path.basename(b)]);

/// A value in the one-line form of the document's layout: ", " between
/// members and elements, ": " after keys, no blank inside brackets.
function oneLine(v) {
  if (Array.isArray(v)) return '[' + v.map(oneLine).join(', ') + ']';
  if (v && typeof v === 'object') return '{' + Object.entries(v).map(([k, x]) => `${JSON.stringify(k)}: ${oneLine(x)}`).join(', ') + '}';
  return JSON.stringify(v);
}

// --- The pairs: each a known edit of the example's document and, by hand,
// v's lines for it, each with its sentence and the pointer of its row in the
// loaded dump's document (the Edit tab's element the link goes to).
// Time positions: 24 ticks a beat, four beats a bar, bar and beat from 1.

const PAIRS = [
  {
    name: 'song-header.syx',
    edit(d) {
      const s = d.songs[0];
      s.tempo = 120;
      s.voices[1] = 10;
      s.volume[4] = 100;
      s.pan[6] = 2;
    },
    groups: ['Song 1'],
    want: [
      ['/songs/0/tempo: 132 -> 120', 'Song 1: tempo 132 -> 120', '/songs/0'],
      ['/songs/0/voices/1: 9 -> 10', 'Song 1 TRK 2: voice 9 (ElecGuiter) -> 10 (DistGuiter)', '/songs/0'],
      ['/songs/0/volume/4: 90 -> 100', 'Song 1 CHO 1: volume 90 -> 100', '/songs/0'],
      ['/songs/0/pan/6: 1 -> 2', 'Song 1 BASS: pan C -> R', '/songs/0'],
    ],
  },
  {
    name: 'measures-setup.syx',
    edit(d) {
      d.songs[1].measures = [{ from: 1, to: 8, beat: '4/4' }, { from: 9, to: 299, beat: '3/4' }];
      d.setup.transpose = 7;
      d.setup.pattern_sequence.push(0);
    },
    groups: ['Song 2', 'Setup'],
    want: [
      ['/songs/1/measures/0/to: 299 -> 8', 'Song 2: measures 1 to 299 in 4/4: last measure 299 -> 8', '/songs/1'],
      ['+ /songs/1/measures/1 {"from": 9, "to": 299, "beat": "3/4"}', 'Song 2: measures 9 to 299 in 3/4 added', '/songs/1'],
      ['/setup/transpose: 5 -> 7', 'Setup: transpose 5 -> 7', '/setup'],
      ['+ /setup/pattern_sequence/6 0', 'Setup: pattern sequence entry 7 (0) added', '/setup'],
    ],
  },
  {
    name: 'pattern-header.syx',
    edit(d) {
      const p = d.sequence[0];
      p.beat = [3, 4];
      p.bars = 2;
      p.name = 'ROCK  02';
      p.voices[3] = 30;
      p.tempo = 100;
    },
    groups: ['Pattern 01 "ROCK  01"'],
    want: [
      ['/sequence/0/beat/0: 4 -> 3', 'Pattern 01: beat 4/4 -> 3/4', '/sequence/0'],
      ['/sequence/0/bars: 1 -> 2', 'Pattern 01: bars 1 -> 2', '/sequence/0'],
      ['/sequence/0/name: "ROCK  01" -> "ROCK  02"', 'Pattern 01: name "ROCK  01" -> "ROCK  02"', '/sequence/0'],
      ['/sequence/0/voices/3: 31 -> 30', 'Pattern 01 RT: voice 31 (Voice OFF) -> 30 (Drums)', '/sequence/0'],
      ['/sequence/0/tempo: 120 -> 100', 'Pattern 01: tempo 120 -> 100', '/sequence/0'],
    ],
  },
  {
    // Notes of every track of pattern 1: a gate and a pitch changed (C1), a
    // note inserted between two others (C2), one deleted and the next one
    // moved (BS), a velocity (RT, whose notes the listing names as drums).
    name: 'notes.syx',
    edit(d) {
      const [c1, c2, bs, rt] = d.sequence[0].tracks.map((t) => t.events);
      c1[1].gate = 20;
      c1[3].note = 65;
      c2.splice(5, 0, { at: 40, note: 76, velocity: 64, gate: 32 });
      bs.splice(4, 1);
      bs[5].at = 84;
      rt[1].velocity = 90;
    },
    groups: ['Pattern 01 "ROCK  01"'],
    want: [
      ['/sequence/0/tracks/0/events/1/gate: 9 -> 20', 'Pattern 01 C1: note C3 at 001-1-00: gate 9 -> 20', '/sequence/0/tracks/0'],
      ['/sequence/0/tracks/0/events/3/note: 64 -> 65', 'Pattern 01 C1: note E3 at 001-2-00: pitch E3 -> F3', '/sequence/0/tracks/0'],
      ['+ /sequence/0/tracks/1/events/5 {"at": 40, "note": 76, "velocity": 64, "gate": 32}',
        'Pattern 01 C2: note E4 at 001-2-16 added', '/sequence/0/tracks/1'],
      ['- /sequence/0/tracks/2/events/4 {"at": 48, "note": 43, "velocity": 96, "gate": 11}',
        'Pattern 01 BS: note G1 at 001-3-00 removed', '/sequence/0/tracks/2'],
      ['/sequence/0/tracks/2/events/6/at: 72 -> 84', 'Pattern 01 BS: note F1 moved from 001-4-00 to 001-4-12', '/sequence/0/tracks/2'],
      ['/sequence/0/tracks/3/events/1/velocity: 80 -> 90', 'Pattern 01 RT: drum HHC at 001-1-00: velocity 80 -> 90', '/sequence/0/tracks/3'],
    ],
  },
  {
    // A whole pattern removed and a new song track: the song tracks between
    // them match, so neither is reported.
    name: 'items.syx',
    edit(d) {
      d.sequence.splice(1, 1);
      d.sequence.push({ song: 2, track: 2, events: [{ at: 0, note: 64, velocity: 100, gate: 12 }, { at: 0, delta: 24 }], end: 24 });
    },
    groups: ['Pattern 02 "BALLAD 2"', 'Song 2'],
    want: [
      [`- /sequence/1 ${oneLine(exampleDoc.sequence[1])}`, 'Pattern 02: pattern "BALLAD 2" removed', '/sequence/1'],
      ['+ /sequence/6 {"song": 2, "track": 2, "events": [{"at": 0, "note": 64, "velocity": 100, "gate": 12}, {"at": 0, "delta": 24}], "end": 24}',
        'Song 2 TRK 2: track added (1 note)', '/sequence'],
    ],
  },
  {
    name: 'events.syx',
    edit(d) {
      d.device = 1;
      const st1 = d.sequence[2].events;
      st1[1].program = 6;
      st1[4].chord = [2, 2];
      d.sequence[3].end = 792;
      d.sequence[4].events[123].tilde = -20;
    },
    groups: ['The dump', 'Song 1'],
    want: [
      ['/device: 0 -> 1', 'The dump: device number 0 -> 1', '/device'],
      ['/sequence/2/events/1/program: 5 -> 6', 'Song 1 TRK 1: program 5 at 001-1-00 -> program 6', '/sequence/2'],
      ['/sequence/2/events/4/chord/0: 0 -> 2', 'Song 1 TRK 1: chord C Major at 001-1-00: root C -> D', '/sequence/2'],
      ['/sequence/2/events/4/chord/1: 0 -> 2', 'Song 1 TRK 1: chord C Major at 001-1-00: type Major -> Minor', '/sequence/2'],
      ['/sequence/3/end: 768 -> 792', 'Song 1 TRK 2: track end moved from 009-1-00 to 009-2-00', '/sequence/3'],
      ['/sequence/4/events/123/tilde: -16 -> -20', 'Song 1 TRK 3: tilde -16 at 007-1-00 -> tilde -20', '/sequence/4'],
    ],
  },
];

// --- Under Node: the words for lines written here, on documents made here.

async function wordsTable() {
  const { describe, namesAsked } = require(path.join(root, 'web/app/compare_words.js'));
  const createModule = require(path.resolve(webBuild, 'web/vek-module.js'));
  const { vekEngine } = require(path.join(root, 'web/engine.js'));
  const engine = vekEngine(createModule);
  await engine.load(new Uint8Array(0), 'none.syx');
  const names = async (ls, a, b) => {
    const asks = namesAsked(ls, a, b);
    const { reply } = await engine.request({ type: 'names', id: 1, asks });
    const known = new Map(asks.map(([k, v], i) => [`${k} ${v}`, reply.names[i]]));
    return (k, v) => known.get(`${k} ${v}`) || '';
  };
  const A = exampleDoc;
  const withoutPattern2 = structuredClone(A);
  withoutPattern2.sequence.splice(1, 1);
  const longForm = structuredClone(A);
  longForm.sequence[0].tracks[0].events[1].bytes = 'D0 09 3C 50';
  const raw = { sequence: [{ raw: [{ program: 30 }, { note: 36, velocity: 100, gate: 2 }, { delta: 24 }] }] };
  const rawB = { sequence: [{ raw: [{ program: 30 }, { note: 36, velocity: 100, gate: 2 }, { delta: 12 }, { note: 38, velocity: 100, gate: 2 }] }] };
  const named = structuredClone(A);
  named.sequence[0].name = 'A -> B  ';
  const cases = [
    // [A, B, line, sentence, row]
    [A, A, '/kind: "all" -> "song"', 'The dump: a full dump -> a song data dump', '/kind'],
    [A, A, '/format: 126 -> 10', 'The dump: format byte 7E -> 0A', '/format'],
    [A, A, `- /setup ${oneLine(A.setup)}`, 'Setup: setup block removed', '/setup'],
    [A, A, '/setup/pattern_sequence/2: 1 -> 3', 'Setup: pattern sequence entry 3: 1 -> 3', '/setup'],
    [A, A, '/setup/rest: "01 02" -> "01 03"', 'Setup: the bytes after the end marker changed', '/setup'],
    [A, A, `- /songs/7 ${oneLine(A.songs[7])}`, 'Song 8: song header removed', '/songs/7'],
    [A, A, `+ /songs/8 ${oneLine(A.songs[7])}`, 'Song 9: song header added', '/songs'],
    [A, A, '/songs/0/bend/6: 64 -> 70', 'Song 1 BASS: pitch bend 64 -> 70', '/songs/0'],
    [A, A, '/songs/0/pan/0: 0 -> 3', 'Song 1 TRK 1: pan L -> C (3)', '/songs/0'],
    [A, A, '/songs/0/measures/1/beat: "3/4" -> "6/8"', 'Song 1: measures 9 to 299 in 3/4: beat 3/4 -> 6/8', '/songs/0'],
    [named, A, '/sequence/0/name: "A -> B  " -> "C -> D  "', 'Pattern 01: name "A -> B  " -> "C -> D  "', '/sequence/0'],
    [A, A, '/sequence/0/unknown: "11 22 33 44 55 66" -> "11 22 33 44 55 67"',
      'Pattern 01: the six unknown header bytes 11 22 33 44 55 66 -> 11 22 33 44 55 67', '/sequence/0'],
    [A, A, '/sequence/1/beat/1: 4 -> 8', 'Pattern 02: beat 3/4 -> 3/8', '/sequence/1'],
    [A, A, '- /sequence/4/events/2 {"at": 0, "note": 36, "velocity": 100, "gate": 2}', 'Song 1 TRK 3: drum BD1 at 001-1-00 removed', '/sequence/4'],
    [A, A, '/sequence/4/events/122/velo_off: 128 -> 256', 'Song 1 TRK 3: VELO_OFF 128 at 007-1-00 -> VELO_OFF 256', '/sequence/4'],
    [A, A, '/sequence/3/events/2/offset: 2 -> 3', 'Song 1 TRK 2: offset 2 at 001-1-00 -> offset 3', '/sequence/3'],
    [A, A, '/sequence/2/events/3/p: 1 -> 3', 'Song 1 TRK 1: P01 at 001-1-00 -> P03', '/sequence/2'],
    [A, A, '/sequence/2/events/0/channel: 0 -> 2', 'Song 1 TRK 1: channel 0 at 001-1-00 -> channel 2', '/sequence/2'],
    [A, A, '/sequence/1/tracks/1/events/0/value: 100 -> 90', 'Pattern 02 BS: control 7 value 100 at 001-1-00: value 100 -> 90', '/sequence/1/tracks/1'],
    [A, A, '/sequence/1/tracks/0/events/1/note: 36 -> 38', 'Pattern 02 C1: drum BD1 at 001-1-00: pitch BD1 -> SD1', '/sequence/1/tracks/0'],
    [A, A, '/sequence/5/events/1/at: 768 -> 1000', 'Song 1 RHYTHM: note C1 moved from 009-1-00 to 011-2-16', '/sequence/5'],
    [A, longForm, '+ /sequence/0/tracks/0/events/1/bytes "D0 09 3C 50"', 'Pattern 01 C1: note C3 at 001-1-00: bytes D0 09 3C 50 added', '/sequence/0/tracks/0'],
    [A, A, `- /sequence/0/tracks/3 ${oneLine(A.sequence[0].tracks[3])}`, 'Pattern 01 RT: track removed (12 notes)', '/sequence/0/tracks/3'],
    // B's item 1 is A's item 2, the pattern before it being gone.
    [A, withoutPattern2, '+ /sequence/1/events/5 {"at": 0, "note": 62, "velocity": 88, "gate": 12}', 'Song 1 TRK 1: note D3 at 001-1-00 added', '/sequence/2'],
    [raw, rawB, '/sequence/0/raw/2/delta: 24 -> 12', 'Raw stretch at item 1: delta 24 -> delta 12', '/sequence/0'],
    [raw, rawB, '+ /sequence/0/raw/3 {"note": 38, "velocity": 100, "gate": 2}', 'Raw stretch at item 1: drum SD1 added', '/sequence/0'],
    [A, A, 'no line of v', 'no line of v', ''],
  ];
  for (const [a, b, line, sentence, row] of cases) {
    const groups = describe([line], a, b, await names([line], a, b));
    const items = groups.flatMap((g) => g.items);
    check(items.length === 1 && items[0].line === line && items[0].text === sentence && items[0].row === row,
      `words for ${line}: ${JSON.stringify(items)}, not ${JSON.stringify([sentence, row])}`);
  }
  // The lines of one pair together: grouped, in v's order.
  const pair = PAIRS.find((p) => p.name === 'events.syx');
  const b = structuredClone(A);
  pair.edit(b);
  const ls = pair.want.map((w) => w[0]);
  const groups = describe(ls, A, b, await names(ls, A, b));
  check(JSON.stringify(groups.map((g) => g.title)) === JSON.stringify(pair.groups) &&
    JSON.stringify(groups.flatMap((g) => g.items.map((i) => i.text))) === JSON.stringify(pair.want.map((w) => w[1])),
  `words of the pair events.syx: ${JSON.stringify(groups)}`);
}

// --- In the browser.

/// The test's own stand-in for the Edit tab while the page has none: a tab
/// and the panel with id "edit", an element for each song, the setup, each
/// item and track (data-path their pointers) and one field of a value.
function addEditStandin(paths) {
  if (document.getElementById('edit')) return false;
  const button = document.createElement('button');
  button.setAttribute('role', 'tab');
  button.id = 'tab-edit-standin';
  button.setAttribute('aria-controls', 'edit');
  button.setAttribute('aria-selected', 'false');
  button.tabIndex = -1;
  button.textContent = 'Edit (stand-in)';
  document.getElementById('tabs').appendChild(button);
  const panel = document.createElement('section');
  panel.id = 'edit';
  panel.className = 'panel';
  panel.setAttribute('role', 'tabpanel');
  panel.setAttribute('aria-labelledby', button.id);
  panel.hidden = true;
  for (const p of paths) {
    const el = document.createElement(p.field ? 'input' : 'div');
    el.dataset.path = p.path;
    if (p.field) el.setAttribute('aria-label', p.path);
    else el.textContent = p.path;
    panel.appendChild(el);
  }
  document.querySelector('.work').prepend(panel);
  button.addEventListener('click', () => {
    for (const x of document.querySelectorAll('[role=tabpanel]')) x.hidden = x !== panel;
  });
  return true;
}

function rowPaths(doc) {
  const paths = [{ path: '/setup' }, { path: '/sequence' }, { path: '/device' }];
  doc.songs.forEach((s, i) => paths.push({ path: `/songs/${i}` }));
  doc.sequence.forEach((item, k) => {
    paths.push({ path: `/sequence/${k}` });
    (item.tracks || []).forEach((t, j) => paths.push({ path: `/sequence/${k}/tracks/${j}` }));
  });
  paths.push({ path: '/sequence/0/tracks/3/events/1/velocity', field: true });
  return paths;
}

const upFrom = (p) => {
  const list = [];
  for (let q = p; ; q = q.slice(0, q.lastIndexOf('/'))) {
    list.push(q);
    if (q === '') return list;
  }
};

async function browserTests(pairs) {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const errors = pageErrors(page);
    // Web MIDI as a stand-in, so that a dump can be received.
    await page.evaluateOnNewDocument(installMidiStandin, { inputs: [['in-1', 'QY10 In']], outputs: [['out-1', 'QY10 Out']] });
    await page.setViewport({ width: 1280, height: 900 });
    const downloads = scratchDir('compare-downloads');
    const download = catchDownloads(browser, downloads);
    await page.goto(pageUrl);
    await page.waitForSelector('body[data-ready=true]');
    try {
      await inPage(page, pairs, download);
    } finally {
      fs.rmSync(downloads, { recursive: true, force: true });
    }
    check(errors.length === 0, 'page errors: ' + errors.join(' | '));
  } finally {
    await browser.close();
  }
}

async function inPage(page, pairs, download) {
  const accessible = async (where) => {
    const found = await axeViolations(page);
    check(found.length === 0, `axe-core on ${where}: ${found.join(' | ')}`);
  };
  const loaded = (name) => page.waitForFunction(
    (n) => document.getElementById('fileinfo').textContent.startsWith(n + ' ') && document.body.dataset.busy === 'false',
    { timeout: 60000 }, name);
  /// The comparison with `name` as the bar shows it when it is done.
  const compared = (name) => page.waitForFunction(
    (n) => document.getElementById('status').textContent.endsWith('comparison with ' + n),
    { timeout: 60000 }, name);
  const listed = () => page.evaluate(() => ({
    groups: [...document.querySelectorAll('#compare-list .compare-group h2')].map((h) => h.textContent),
    items: [...document.querySelectorAll('#compare-list a[data-line]')].map((a) => ({
      line: a.dataset.line, text: a.textContent, row: a.dataset.editRow, target: a.dataset.editTarget,
    })),
    status: Number(document.getElementById('status').dataset.status),
    said: document.getElementById('compare-status').textContent,
  }));
  const downloadOf = (selector) => download(page, selector);

  // Before a dump: the tab says what to do, and nothing can be compared yet.
  await page.click('#tab-compare');
  check(await page.$eval('#compare-file', (e) => e.disabled) && await page.$eval('#compare-received', (e) => e.disabled),
    'compare controls before a dump');
  await accessible('the Compare tab before a dump');

  await (await page.$('#file')).uploadFile(examplePath);
  await loaded('example.syx');
  check(!(await page.$eval('#compare-file', (e) => e.disabled)), 'compare file input after a dump');

  for (const pair of pairs) {
    const want = nativeCompare(examplePath, pair.file);
    const nativeLines = lines(want.out);
    // Native v against the lines written here: the pair is the edit it says.
    check(want.code === 1 && JSON.stringify(nativeLines) === JSON.stringify(pair.want.map((w) => w[0])),
      `${pair.name}: native v gave ${JSON.stringify(nativeLines)} (status ${want.code})`);
    await (await page.$('#compare-file')).uploadFile(pair.file);
    await compared(pair.name);
    const got = await listed();
    check(got.status === want.code, `${pair.name}: status ${got.status}, native ${want.code}`);
    check(JSON.stringify(got.items.map((i) => i.line)) === JSON.stringify(nativeLines),
      `${pair.name}: the page's lines ${JSON.stringify(got.items.map((i) => i.line))} are not native v's`);
    pair.want.forEach(([line, sentence, row], i) => {
      const item = got.items[i] || {};
      check(item.text === sentence && item.row === row, `${pair.name}: ${line} says ${JSON.stringify(item.text)} → ${item.row}, not ${JSON.stringify(sentence)} → ${row}`);
    });
    check(JSON.stringify(got.groups) === JSON.stringify(pair.groups), `${pair.name}: groups ${JSON.stringify(got.groups)}`);
    if (pair.name === 'notes.syx') {
      // The download is v's output as the command writes it.
      const saved = await downloadOf('#save-listing');
      check(saved.name === 'example-compare.txt' && Buffer.compare(saved.data, want.out) === 0,
        `download of the comparison: ${saved.name}, ${saved.data.length} bytes`);
      await accessible('the Compare tab with a list');
      await page.screenshot({ path: path.join(artefacts, 'page-compare.png'), fullPage: true });
      await links(page, pair);
    }
  }

  // The dump with itself: nothing differs, as native v says.
  const same = nativeCompare(examplePath, examplePath);
  await (await page.$('#compare-file')).uploadFile(examplePath);
  await compared('example.syx');
  let got = await listed();
  check(same.code === 0 && same.out.length === 0 && got.status === 0 && got.items.length === 0 &&
    got.said === 'There is no difference between example.syx and example.syx.',
  `the dump with itself: native ${same.code}, page ${JSON.stringify(got)}`);
  check(await page.$eval('#status', (e) => e.textContent) === 'No difference · comparison with example.syx', 'status line with no difference');
  await accessible('the Compare tab with no difference');

  // A second dump that cannot be read: the status and the messages are
  // native v's, and the page names the dump.
  const cut = path.join(scratch, 'cut.syx');
  fs.writeFileSync(cut, example.subarray(0, 1000));
  const bad = nativeCompare(examplePath, cut);
  await (await page.$('#compare-file')).uploadFile(cut);
  await compared('cut.syx');
  got = await listed();
  const nativeError = lines(bad.err).filter((l) => l.trim() !== '').pop();
  check(bad.code !== 0 && bad.code !== 1 && (got.status & 255) === bad.code && got.items.length === 0 &&
    got.said === 'The comparison stopped: cut.syx cannot be read as a dump. The messages say why.' &&
    (await page.$eval('#error', (e) => e.textContent)) === nativeError,
  `an unreadable second dump: native ${bad.code} ${JSON.stringify(nativeError)}, page ${JSON.stringify(got)}`);
  await accessible('the Compare tab with an unreadable dump');

  await received(page, pairs.find((p) => p.name === 'notes.syx'), { loaded, compared, listed });
}

/// Each link shows the Edit tab at its row; the Enter key follows one too.
async function links(page, pair) {
  const standin = await page.evaluate(addEditStandin, rowPaths(exampleDoc));
  const follow = async (index, how) => {
    await page.click('#tab-compare');
    await page.waitForFunction(() => document.body.dataset.shown === 'v' && document.querySelectorAll('#compare-list a').length > 0);
    const handles = await page.$$('#compare-list a[data-line]');
    if (how === 'key') {
      await handles[index].focus();
      await page.keyboard.press('Enter');
    } else {
      await handles[index].click();
    }
    await page.waitForFunction(() => {
      const edit = document.getElementById('edit');
      return edit && !edit.hidden && edit.contains(document.activeElement);
    }, { timeout: 15000 }).catch(() => {});
    return page.evaluate(() => {
      const edit = document.getElementById('edit');
      const at = document.activeElement;
      const holder = at && at.closest('[data-path]');
      return { shown: Boolean(edit) && !edit.hidden, inEdit: Boolean(edit) && edit.contains(at), path: holder ? holder.dataset.path : null };
    });
  };
  const cases = [
    // [the line's index, how, the pointer the stand-in focuses]
    [2, 'click', '/sequence/0/tracks/1'],  // the inserted note: its track
    [5, 'key', '/sequence/0/tracks/3/events/1/velocity'],  // a value the stand-in has a field for
    [3, 'click', '/sequence/0/tracks/2'],
  ];
  for (const [index, how, focusPath] of cases) {
    const [line, , row] = pair.want[index];
    const got = await follow(index, how);
    const target = line.startsWith('+ ') ? '' : line.replace(/^- /, '').split(/[: ]/)[0];
    const fits = standin ? got.path === focusPath : [target, ...upFrom(row)].includes(got.path);
    check(got.shown && got.inEdit && fits, `link of ${line} (${how}): ${JSON.stringify(got)}, wanted ${focusPath}`);
  }
  await page.click('#tab-compare');
}

/// A dump received from the device, compared with the file loaded after it.
async function received(page, pair, { loaded, compared, listed }) {
  await page.click('#device-connect');
  await page.waitForFunction(() => /MIDI connected/.test(document.getElementById('device-status').textContent));
  await page.select('#device-input', 'in-1');
  await page.$eval('#device-timeout', (e) => {
    e.value = '1';
    e.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.click('#device-receive');
  const bytes = fs.readFileSync(pair.file);
  const messages = [];
  for (let i = 0, start = -1; i < bytes.length; ++i) {
    if (bytes[i] === 0xf0) start = i;
    if (bytes[i] === 0xf7) messages.push([...bytes.subarray(start, i + 1)]);
  }
  await page.evaluate((ms) => {
    for (const m of ms) window.midiStandin.deliver('in-1', m);
  }, messages);
  await page.waitForFunction(() => /^qy10-\d{8}-\d{6}\.syx · /.test(document.getElementById('fileinfo').textContent), { timeout: 10000 });
  const name = (await page.$eval('#fileinfo', (e) => e.textContent)).split(' · ')[0];
  check(!(await page.$eval('#compare-received', (e) => e.disabled)) &&
    (await page.$eval('#compare-received', (e) => e.textContent)) === `Compare with the received dump, ${name}`,
  'the received dump is offered for a comparison');
  // The example over it: the page asks first, as the received dump is not saved.
  await (await page.$('#file')).uploadFile(examplePath);
  await page.waitForSelector('#ask[open]');
  await page.click('#ask-ok');
  await loaded('example.syx');
  await page.click('#tab-compare');
  await page.click('#compare-received');
  await compared(name);
  const got = await listed();
  const want = pair.want.map((w) => w[0]);
  check(got.status === 1 && JSON.stringify(got.items.map((i) => i.line)) === JSON.stringify(want) &&
    JSON.stringify(got.items.map((i) => i.text)) === JSON.stringify(pair.want.map((w) => w[1])),
  `the received dump compared: ${JSON.stringify(got)}`);
}

async function main() {
  try {
    for (const pair of PAIRS) {
      const doc = structuredClone(exampleDoc);
      pair.edit(doc);
      pair.file = dumpOf(doc, pair.name);
    }
    await wordsTable();
    await browserTests(PAIRS);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  if (failures.length) {
    for (const f of failures) console.error('FAIL: ' + f);
    console.error(`${failures.length} of ${checks.count} checks failed`);
    process.exit(1);
  }
  console.log(`compare_test: all ${checks.count} checks passed`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
