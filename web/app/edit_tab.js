// The Edit tab: the loaded dump's JSON document (the library's run `j`) as
// fields, one for each value a QY10 owner sets on the device: a song's
// tempo, voices, volumes, pans, pitch bends and time signatures, a pattern's
// name, voices, tempo, beat and bars, the setup and the pattern sequence,
// and a track's transpose and velocity scaling. An edit changes the
// document and the library writes the dump from it (edits.js); a value the
// library refuses is refused at the field with the library's own message.
//
// Every field carries data-path, the JSON Pointer of the value it edits; a
// track action's button carries data-action and the track's data-path. The
// fields are built once per shape of the document and refreshed in place
// after each edit, so that the focus and what is typed elsewhere stay.

import { $, download } from './dom.js';
import { text, terminalText, errorOf } from './text.js';
import { state, registerTab, runFor } from './dump.js';
import { showBusy, showStatus } from './status.js';
import { history, onHistoryChange, undo, redo, revert, markSaved, editDocument, writeDocument } from './edits.js';

const SONG_TRACKS = ['TRK 1', 'TRK 2', 'TRK 3', 'TRK 4', 'CHO 1', 'CHO 2', 'BASS', 'RHYTHM'];
const PATTERN_TRACKS = ['C1', 'C2', 'BS', 'RT'];
const PANS = ['L', 'C', 'R'];
// The setup's one-byte fields, as the listing labels them, and the click
// condition, whose two bytes are each 0 to 127.
const SETUP_FIELDS = [
  ['click', 'Click condition', 0, 127 + 256 * 127],
  ['clock', 'Clock condition'],
  ['song_rec_type', 'Song record type'],
  ['pattern_rec_type', 'Pattern record type'],
  ['midi_control', 'MIDI control'],
  ['transpose', 'Transpose'],
  ['song_rec_channel', 'Song record channel'],
  ['pattern_rec_channel', 'Pattern record channel'],
  ['current_track', 'Current track'],
  ['pattern_number', 'Pattern number'],
];

const two = (n) => String(n).padStart(2, '0');

// --- JSON Pointers (RFC 6901) into the document.

function tokensOf(pointer) {
  return pointer.split('/').slice(1).map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
}
function valueAt(doc, pointer) {
  let v = doc;
  for (const t of tokensOf(pointer)) {
    if (v === null || typeof v !== 'object') return undefined;
    v = v[t];
  }
  return v;
}
function setAt(doc, pointer, value) {
  const tokens = tokensOf(pointer);
  const last = tokens.pop();
  let v = doc;
  for (const t of tokens) v = v[t];
  v[last] = value;
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// --- The library's voice table.

let voiceTable = null;
function voices() {
  if (!voiceTable) {
    voiceTable = state.engine.request({ type: 'voices' }).then((r) => ({
      count: r.count,
      names: r.names.map((n) => n.trimEnd()),
    }));
  }
  return voiceTable;
}
let names = null;  // the table once known
const voiceText = (v) => `${two(v)} ${names.names[v] !== undefined ? names.names[v] : '?'}`;

// --- Texts of the values that are no plain number.

function runsText(runs) {
  return runs.map((r) => {
    const measures = r.from === r.to ? String(r.from) : `${r.from}-${r.to}`;
    return `${measures} ${r.beat !== undefined ? r.beat : `byte ${r.byte}`}`;
  }).join(', ');
}

/// "1-16 4/4, 17 3/4, 18-299 byte 0": runs in the document's form, or an
/// error. The library checks the beats and that the runs cover every measure.
function parseRuns(textValue) {
  const parts = textValue.split(/[,;\n]/).map((p) => p.trim()).filter((p) => p !== '');
  const runs = [];
  for (const part of parts) {
    const m = /^(\d+)(?:\s*-\s*(\d+))?\s+(?:byte\s+(\d+)|(\S+(?:\s*\/\s*\S+)?))$/i.exec(part);
    if (!m) return { error: `expected runs of measures such as "1-16 4/4, 17 3/4", not "${part}"` };
    const from = Number(m[1]);
    const to = m[2] !== undefined ? Number(m[2]) : from;
    runs.push(m[3] !== undefined ? { from, to, byte: Number(m[3]) } : { from, to, beat: m[4].replace(/\s+/g, '') });
  }
  if (!runs.length) return { error: 'expected runs of measures such as "1-16 4/4, 17 3/4"' };
  return { value: runs };
}

function parseNumber(textValue) {
  const t = textValue.trim();
  if (!/^-?\d+$/.test(t)) return { error: 'expected a whole number' };
  return { value: Number(t) };
}

function parseList(textValue) {
  const parts = textValue.split(/[\s,]+/).filter((p) => p !== '');
  if (!parts.every((p) => /^-?\d+$/.test(p))) return { error: 'expected numbers separated by commas, such as "0, 1, 1"' };
  return { value: parts.map(Number) };
}

// --- The fields.

// path -> { el, path, show(doc) -> text, parse(text), get(doc), put(doc, value), describe(old, value, doc), note }
const fields = new Map();
let formShape = '';
let formGeneration = -1;
let pending = 0;  // edits queued or running
let chain = Promise.resolve();

function setBusy(delta) {
  pending += delta;
  $('edit').dataset.editing = String(pending > 0);
}

/// Edits, undo and saving one after the other, each on the dump the one
/// before it left.
function queue(job) {
  setBusy(1);
  chain = chain.then(job).catch((e) => say(`The edit failed: ${e.message}`, 'bad')).finally(() => setBusy(-1));
  return chain;
}

function say(message, kind = '') {
  const status = $('edit-status');
  status.textContent = message;
  status.dataset.kind = kind;
}

function refuseAt(field, message) {
  field.el.setAttribute('aria-invalid', 'true');
  field.note.textContent = message;
  field.note.hidden = false;
  say(`Not changed: ${message}`, 'bad');
}
function clearRefusal(field) {
  field.el.removeAttribute('aria-invalid');
  field.note.textContent = '';
  field.note.hidden = true;
}

let noteCount = 0;
function noteFor(el) {
  const note = document.createElement('span');
  note.className = 'edit-refusal';
  note.id = `edit-note-${++noteCount}`;
  note.hidden = true;
  const described = el.getAttribute('aria-describedby');
  el.setAttribute('aria-describedby', described ? `${described} ${note.id}` : note.id);
  return note;
}

function commit(field) {
  const typed = field.el.value;
  if (typed === field.el.dataset.shown && !field.el.hasAttribute('aria-invalid')) return;
  const parsed = field.parse(typed);
  if (parsed.error) {
    refuseAt(field, parsed.error);
    return;
  }
  queue(async () => {
    const r = await editDocument((doc) => {
      const old = field.get(doc);
      if (same(old, parsed.value)) return '';
      const description = field.describe(old, parsed.value, doc);
      field.put(doc, parsed.value);
      return description;
    });
    if (!r.ok) {
      refuseAt(field, r.message);
      return;
    }
    clearRefusal(field);
    // Nothing new: the field shows the document's value again.
    if (r.same) await refresh();
  });
}

function wire(field) {
  const { el } = field;
  el.dataset.path = field.path;
  el.addEventListener('change', () => commit(field));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && el.tagName === 'INPUT') {
      e.preventDefault();
      commit(field);
    } else if (e.key === 'Escape' && el.tagName === 'INPUT' && el.value !== el.dataset.shown) {
      e.preventDefault();
      el.value = el.dataset.shown;
      el.dispatchEvent(new Event('input'));
      clearRefusal(field);
    }
  });
  field.note = noteFor(el);
  fields.set(field.path, field);
  return field;
}

function numberInput(label, min, max) {
  const el = document.createElement('input');
  el.type = 'number';
  el.step = '1';
  el.min = String(min);
  el.max = String(max);
  el.inputMode = 'numeric';
  if (label) el.setAttribute('aria-label', label);
  return el;
}

/// A number at `path`: "Song 1, TRK 2 volume 100 -> 90".
function numberField(path, label, min, max, where, what) {
  return wire({
    el: numberInput(label, min, max),
    path,
    show: (doc) => String(valueAt(doc, path)),
    parse: parseNumber,
    get: (doc) => valueAt(doc, path),
    put: (doc, v) => setAt(doc, path, v),
    describe: (old, v) => `${where} ${what} ${old} -> ${v}`,
  });
}

/// A choice by name from the voice table; a number without a name that the
/// dump holds is one more choice, so that showing it changes nothing.
function voiceField(path, label, where) {
  return choiceField(path, label, where, 'voice', names.count, voiceText);
}

// The listing shows every pan but 0 and 2 as C; a stored value other than
// 0, 1 and 2 is offered as what it is.
const panText = (v) => (v <= 2 ? PANS[v] : `C (${v})`);
function panField(path, label, where) {
  return choiceField(path, label, where, 'pan', PANS.length, panText);
}

/// A choice of the values 0 to count - 1, each shown as text(v); a value
/// past them is one more choice (offerExtra).
function choiceField(path, label, where, what, count, text) {
  const el = document.createElement('select');
  el.setAttribute('aria-label', label);
  for (let v = 0; v < count; ++v) el.add(new Option(text(v), String(v)));
  return wire({
    el,
    path,
    show: (doc) => {
      const v = valueAt(doc, path);
      offerExtra(el, v, count, () => text(v));
      return String(v);
    },
    parse: parseNumber,
    get: (doc) => valueAt(doc, path),
    put: (doc, v) => setAt(doc, path, v),
    describe: (old, v) => `${where} ${what} ${text(old)} -> ${text(v)}`,
  });
}

function offerExtra(select, value, usual, label) {
  for (const o of [...select.options]) if (o.dataset.extra && Number(o.value) !== value) o.remove();
  if (value >= usual && ![...select.options].some((o) => Number(o.value) === value)) {
    const o = new Option(label(), String(value));
    o.dataset.extra = 'true';
    select.add(o);
  }
}

function textInput(label, size) {
  const el = document.createElement('input');
  el.type = 'text';
  el.spellcheck = false;
  el.autocomplete = 'off';
  el.size = size;
  if (label) el.setAttribute('aria-label', label);
  return el;
}

function measuresField(path, where) {
  return wire({
    el: textInput('', 40),
    path,
    show: (doc) => runsText(valueAt(doc, path)),
    parse: parseRuns,
    get: (doc) => valueAt(doc, path),
    put: (doc, v) => setAt(doc, path, v),
    describe: (old, v) => `${where} time signatures ${runsText(old)} -> ${runsText(v)}`,
  });
}

/// The name: 8 characters, counted as typed; a shorter one is filled with
/// blanks, as the device shows every name 8 wide. A name of other bytes
/// ("name_bytes") is replaced by the one typed.
function nameField(index, where) {
  const path = `/sequence/${index}/name`;
  const el = textInput('', 10);
  el.maxLength = 8;
  const count = document.createElement('span');
  count.className = 'edit-count';
  count.id = `edit-count-${index}`;
  el.setAttribute('aria-describedby', count.id);
  const counted = () => {
    count.textContent = `${el.value.length} of 8 characters`;
  };
  el.addEventListener('input', counted);
  const field = wire({
    el,
    path,
    show: (doc) => {
      const item = doc.sequence[index];
      el.placeholder = item.name === undefined ? `bytes ${item.name_bytes}` : '';
      return item.name === undefined ? '' : item.name;
    },
    parse: (t) => ({ value: t.padEnd(8, ' ') }),
    get: (doc) => (doc.sequence[index].name !== undefined ? doc.sequence[index].name : null),
    put: (doc, v) => {
      const item = doc.sequence[index];
      if (item.name !== undefined) {
        item.name = v;
        return;
      }
      // In the place of "name_bytes": the members keep their order.
      const entries = Object.entries(item).map(([k, old]) => (k === 'name_bytes' ? ['name', v] : [k, old]));
      for (const k of Object.keys(item)) delete item[k];
      for (const [k, val] of entries) item[k] = val;
    },
    describe: (old, v, doc) =>
      `${where} name ${old === null ? `bytes ${doc.sequence[index].name_bytes}` : `"${old}"`} -> "${v}"`,
  });
  field.count = count;
  field.counted = counted;
  return field;
}

function patternSequenceField() {
  const path = '/setup/pattern_sequence';
  return wire({
    el: textInput('', 40),
    path,
    show: (doc) => doc.setup.pattern_sequence.join(', '),
    parse: parseList,
    get: (doc) => doc.setup.pattern_sequence,
    put: (doc, v) => {
      doc.setup.pattern_sequence = v;
    },
    describe: (old, v) => `Setup pattern sequence ${old.join(', ') || '(none)'} -> ${v.join(', ') || '(none)'}`,
  });
}

/// The beat's numerator or denominator: "Pattern 01 beat 4/4 -> 3/4".
function beatField(index, part, where) {
  const path = `/sequence/${index}/beat/${part}`;
  const field = numberField(path, `${where} beat ${part === 0 ? 'numerator' : 'denominator'}`, 0, 255, where, 'beat');
  field.describe = (old, v, doc) => {
    const beat = doc.sequence[index].beat;
    const after = part === 0 ? [v, beat[1]] : [beat[0], v];
    return `${where} beat ${beat.join('/')} -> ${after.join('/')}`;
  };
  return field;
}

// --- Building the form.

function el(tag, className, textContent) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (textContent !== undefined) e.textContent = textContent;
  return e;
}

/// A visible label holding its field, and the field's refusal after it.
function labelled(labelText, field, ...after) {
  const label = el('label', 'edit-field');
  label.append(el('span', 'edit-label', labelText), field.el, ...after, field.note);
  return label;
}

function cell(field) {
  const td = el('td');
  td.append(field.el, field.note);
  return td;
}

function notesIn(events) {
  return events.filter((e) => e.note !== undefined).length;
}

let actionCount = 0;
/// Transpose and velocity scaling of the track at `path`, by the library;
/// `name` says which track it is, `shown` is what the row shows of it.
function trackActions(path, name, shown, events) {
  const row = el('div', 'edit-action');
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', name);
  const notes = notesIn(events);
  row.append(el('span', 'edit-track', shown), el('span', 'edit-facts', `${notes} note${notes === 1 ? '' : 's'}`));
  const message = el('span', 'edit-refusal');
  message.id = `edit-action-${++actionCount}`;
  message.hidden = true;
  for (const [action, labelText, unit, start, min, max, buttonText] of [
    ['transpose', 'Transpose by', 'semitones', 0, -127, 127, 'Transpose'],
    ['velocity', 'Velocities to', '%', 100, 0, 1000, 'Scale velocities'],
  ]) {
    const input = numberInput(`${name}: ${labelText.toLowerCase()}, ${unit === '%' ? 'percent' : unit}`, min, max);
    input.value = String(start);
    input.dataset.shown = input.value;
    input.setAttribute('aria-describedby', message.id);
    const button = el('button', 'button small', buttonText);
    button.dataset.action = action;
    button.dataset.path = path;
    button.setAttribute('aria-label', `${buttonText}: ${name}`);
    const label = el('label', 'edit-field');
    label.append(el('span', 'edit-label', labelText), input, el('span', 'edit-unit', unit));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        button.click();
      }
    });
    button.addEventListener('click', () => trackEdit(button, input, message));
    row.append(label, button);
  }
  row.append(message);
  return row;
}

function trackEdit(button, input, message) {
  const show = (m) => {
    message.textContent = m;
    message.hidden = !m;
    if (m) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  };
  const amount = parseNumber(input.value);
  if (amount.error) {
    show(amount.error);
    say(`Not changed: ${amount.error}`, 'bad');
    return;
  }
  queue(async () => {
    const j = await runFor('j');
    if (j.status !== 0) throw new Error('the dump has no JSON document');
    const reply = await state.engine.request({
      type: 'edit',
      bytes: j.out.slice().buffer,
      pointer: button.dataset.path,
      action: button.dataset.action,
      amount: amount.value,
    });
    const r = reply.result;
    if (r.status !== 0) {
      show(text(r.err));
      say(`Not changed: ${text(r.err)}`, 'bad');
      return;
    }
    const description = text(r.err);
    const w = await writeDocument(r.out, description);
    if (!w.ok) {
      show(w.message);
      say(`Not changed: ${w.message}`, 'bad');
      return;
    }
    show('');
    if (w.same) say(`${description}: the dump stays as it was`);
  });
}

/// A song's, the setup's or a pattern's fields; its data-path, that of the
/// object they are in, is where a link to it from elsewhere (the Compare
/// tab) lands when the value it names has no field.
function group(pointer) {
  const box = el('fieldset', 'edit-group');
  box.dataset.path = pointer;
  return box;
}

function section(title, id) {
  const s = el('section', 'edit-section');
  const h = el('h2', '', title);
  h.id = id;
  s.setAttribute('aria-labelledby', id);
  s.append(h);
  return s;
}

function songPart(doc, s) {
  const song = doc.songs[s];
  const where = `Song ${s + 1}`;
  const box = group(`/songs/${s}`);
  box.append(el('legend', '', where));
  const tempo = numberField(`/songs/${s}/tempo`, '', 0, 255, where, 'tempo');
  const measures = measuresField(`/songs/${s}/measures`, where);
  const line = el('div', 'edit-line');
  line.append(labelled('Tempo', tempo));
  box.append(line);
  const table = el('table', 'edit-table');
  const caption = el('caption', 'visually-hidden', `${where}: the tracks`);
  const head = el('tr');
  for (const h of ['Track', 'Voice', 'Volume', 'Pan', 'Pitch bend']) {
    const th = el('th', '', h);
    th.scope = 'col';
    head.append(th);
  }
  const thead = el('thead');
  thead.append(head);
  const tbody = el('tbody');
  SONG_TRACKS.forEach((name, t) => {
    const at = `${where}, ${name}`;
    const tr = el('tr');
    const th = el('th', '', name);
    th.scope = 'row';
    tr.append(th,
      cell(voiceField(`/songs/${s}/voices/${t}`, `${at} voice`, at)),
      cell(numberField(`/songs/${s}/volume/${t}`, `${at} volume`, 0, 127, at, 'volume')),
      cell(panField(`/songs/${s}/pan/${t}`, `${at} pan`, at)));
    // The rhythm track has no pitch bend.
    if (t < song.bend.length) tr.append(cell(numberField(`/songs/${s}/bend/${t}`, `${at} pitch bend`, 0, 127, at, 'pitch bend')));
    else tr.append(el('td', 'edit-none', '—'));
    tbody.append(tr);
  });
  table.append(caption, thead, tbody);
  box.append(table);
  const hint = el('span', 'edit-hint', 'runs of measures: 1-16 4/4, 17 3/4, 18-299 4/4');
  hint.id = `edit-measures-hint-${s}`;
  measures.el.setAttribute('aria-describedby', `${hint.id} ${measures.el.getAttribute('aria-describedby')}`);
  box.append(labelled('Time signatures', measures, hint));
  return box;
}

function setupPart() {
  const box = group('/setup');
  box.append(el('legend', '', 'The setup block'));
  const grid = el('div', 'edit-grid');
  for (const [key, label, min = 0, max = 127] of SETUP_FIELDS) {
    const what = label.charAt(0).toLowerCase() + label.slice(1);
    grid.append(labelled(label, numberField(`/setup/${key}`, '', min, max, 'Setup', what)));
  }
  box.append(grid);
  const sequence = patternSequenceField();
  const hint = el('span', 'edit-hint', 'the entries in order, separated by commas');
  hint.id = 'edit-sequence-hint';
  sequence.el.setAttribute('aria-describedby', `${hint.id} ${sequence.el.getAttribute('aria-describedby')}`);
  box.append(labelled('Pattern sequence', sequence, hint));
  return box;
}

function patternPart(doc, index, where) {
  const item = doc.sequence[index];
  const box = group(`/sequence/${index}`);
  box.append(el('legend', '', where));
  const line = el('div', 'edit-line');
  const name = nameField(index, where);
  line.append(labelled('Name', name, name.count));
  line.append(labelled('Tempo', numberField(`/sequence/${index}/tempo`, '', 0, 255, where, 'tempo')));
  const beat = el('span', 'edit-field');
  beat.setAttribute('role', 'group');
  beat.setAttribute('aria-label', `${where} beat`);
  const num = beatField(index, 0, where);
  const den = beatField(index, 1, where);
  beat.append(el('span', 'edit-label', 'Beat'), num.el, ' / ', den.el, num.note, den.note);
  line.append(beat);
  line.append(labelled('Bars', numberField(`/sequence/${index}/bars`, '', 0, 255, where, 'bars')));
  box.append(line);
  const voiceLine = el('div', 'edit-line');
  PATTERN_TRACKS.forEach((t, k) => {
    const v = voiceField(`/sequence/${index}/voices/${k}`, '', `${where}, ${t}`);
    voiceLine.append(labelled(`Voice ${t}`, v));
  });
  box.append(voiceLine);
  item.tracks.forEach((track, k) => {
    if (track.track === undefined) return;
    box.append(trackActions(`/sequence/${index}/tracks/${k}`, `${where} ${track.track}`, track.track, track.events));
  });
  return box;
}

function songTrackName(item) {
  return item.track <= SONG_TRACKS.length ? `Song ${item.song} ${SONG_TRACKS[item.track - 1]}` : `Song ${item.song} TRACK ${item.track}`;
}

/// What decides which fields the form has: the songs, the setup, the kinds
/// of sequence items and their tracks.
function shapeOf(doc) {
  const items = (doc.sequence || []).map((it) => {
    if (it.pattern !== undefined) return `p${it.pattern}:${it.tracks.map((t) => t.track || 'f').join('')}`;
    if (it.song !== undefined) return `s${it.song}.${it.track}`;
    return it.raw ? 'r' : 'f';
  });
  return JSON.stringify([(doc.songs || []).map((s) => s.bend.length), Boolean(doc.setup), items]);
}

function build(doc) {
  fields.clear();
  const form = $('edit-form');
  form.textContent = '';
  if (doc.findings && doc.findings.length) {
    const p = el('p', 'edit-warning',
      'The check found problems in this dump (wrong checksums or bytes of 80 or above), so the library writes no edited dump of it: ' +
      doc.findings.join('; '));
    form.append(p);
  }
  if (doc.normalised && doc.normalised.length) {
    form.append(el('p', 'edit-warning', 'The first edit writes this dump in the form the device sends: ' + doc.normalised.join('; ')));
  }
  if (doc.songs && doc.songs.length) {
    const songs = section('Songs', 'edit-songs');
    doc.songs.forEach((_, s) => songs.append(songPart(doc, s)));
    form.append(songs);
  }
  if (doc.setup) {
    const setup = section('Setup', 'edit-setup');
    setup.append(setupPart());
    form.append(setup);
  }
  const sequence = doc.sequence || [];
  const patterns = sequence.map((it, i) => [it, i]).filter(([it]) => it.pattern !== undefined);
  if (patterns.length) {
    const part = section('Patterns', 'edit-patterns');
    const seen = new Map();
    for (const [it, i] of patterns) {
      const times = (seen.get(it.pattern) || 0) + 1;
      seen.set(it.pattern, times);
      // A number the dump holds twice is told apart by its place.
      const where = `Pattern ${two(it.pattern)}${times > 1 ? ` (item ${i + 1})` : ''}`;
      part.append(patternPart(doc, i, where));
    }
    form.append(part);
  }
  const songTracks = sequence.map((it, i) => [it, i]).filter(([it]) => it.song !== undefined);
  if (songTracks.length) {
    const part = section('Song tracks', 'edit-song-tracks');
    const bySong = new Map();
    for (const [it, i] of songTracks) {
      if (!bySong.has(it.song)) bySong.set(it.song, []);
      bySong.get(it.song).push([it, i]);
    }
    const counts = new Map();
    for (const [it] of songTracks) counts.set(songTrackName(it), (counts.get(songTrackName(it)) || 0) + 1);
    for (const [song, list] of bySong) {
      // Many tracks (a long song's) fold away; a few stay open.
      const group = el('details', 'edit-song-tracks');
      group.open = list.length <= 16;
      group.append(el('summary', '', `Song ${song}: ${list.length} track${list.length === 1 ? '' : 's'} in the sequence`));
      for (const [it, i] of list) {
        const base = songTrackName(it);
        const place = counts.get(base) > 1 ? ` (item ${i + 1})` : '';
        group.append(trackActions(`/sequence/${i}`, base + place, base.slice(`Song ${song} `.length) + place, it.events));
      }
      part.append(group);
    }
    form.append(part);
  }
  if (!form.childElementCount) form.append(el('p', 'empty', 'The dump holds nothing that this tab edits.'));
}

/// Every field shows the document's value again, but a field being typed
/// in keeps what is typed.
function refreshFields(doc) {
  const focused = document.activeElement;
  for (const field of fields.values()) {
    const shown = field.show(doc);
    const typing = field.el === focused && field.el.value !== field.el.dataset.shown && field.el.value !== shown;
    field.el.dataset.shown = shown;
    if (typing) continue;
    field.el.value = shown;
    clearRefusal(field);
    if (field.counted) field.counted();
  }
}

async function currentDoc() {
  const j = await runFor('j');
  return j.status === 0 ? JSON.parse(text(j.out)) : null;
}

async function refresh() {
  const doc = await currentDoc();
  if (doc) refreshFields(doc);
}

function failed(j) {
  fields.clear();
  formShape = '';
  const form = $('edit-form');
  form.textContent = '';
  form.append(el('p', 'edit-warning',
    `The library could not read this dump to its end, so it cannot be edited here: ${errorOf(terminalText(j.err))}`));
}

async function render(_, generation) {
  const j = await runFor('j');
  const table = await voices();
  if (generation !== state.generation || state.active !== 'edit') return false;
  names = table;
  state.rendered = j;
  showStatus(j, 'Edit (JSON document)', state.bytes);
  $('edit-empty').hidden = true;
  $('edit-form').hidden = false;
  $('edit-json').disabled = j.status !== 0;
  if (formGeneration === generation) return true;
  formGeneration = generation;
  if (j.status !== 0) {
    failed(j);
    return true;
  }
  const doc = JSON.parse(text(j.out));
  const shape = shapeOf(doc);
  if (shape !== formShape) {
    // Built anew: the focus goes back to the field or action it was on.
    const active = document.activeElement;
    const keep = active && $('edit-form').contains(active)
      ? { path: active.dataset.path, action: active.dataset.action } : null;
    build(doc);
    formShape = shape;
    if (keep && keep.path) {
      const selector = keep.action
        ? `[data-action="${keep.action}"][data-path="${keep.path}"]` : `[data-path="${keep.path}"]:not([data-action])`;
      const again = $('edit-form').querySelector(selector);
      if (again) again.focus();
    }
  }
  refreshFields(doc);
  return true;
}

// --- The history: buttons and the status that names each step.

let seen = { entries: null, at: 0, next: null };
let reverting = false;

function historyChanged(h) {
  const loaded = Boolean(state.name);
  $('edit-undo').disabled = !loaded || h.at === 0;
  $('edit-redo').disabled = !loaded || h.at + 1 >= h.entries.length;
  $('edit-revert').disabled = !loaded || h.at === 0;
  $('edit-save').disabled = !loaded || h.at === 0;
  if (h.entries !== seen.entries) {
    say(loaded ? 'No edits yet.' : 'No dump yet');
  } else if (h.at === seen.at + 1) {
    const entry = h.entries[h.at];
    say(entry === seen.next ? `Redone: ${entry.description}` : entry.description);
  } else if (h.at < seen.at) {
    if (reverting || h.at < seen.at - 1) say('Reverted to the dump as loaded.');
    else say(`Undone: ${h.entries[seen.at].description}`);
  }
  seen = { entries: h.entries, at: h.at, next: h.entries[h.at + 1] || null };
}

function save() {
  queue(async () => {
    const name = `${state.stem}-edited.syx`;
    download(name, state.bytes, 'application/octet-stream');
    markSaved();
    say(`Saved as ${name}.`);
  });
}

function saveJson() {
  queue(async () => {
    const j = await runFor('j');
    if (j.status !== 0) return;
    const name = `${state.stem}${history.at > 0 ? '-edited' : ''}.json`;
    download(name, j.out, 'application/json');
    // The document gives the dump back byte for byte (vek FILE.json w).
    markSaved();
    say(`Saved the JSON document as ${name}.`);
  });
}

function typingIn(target) {
  return (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) &&
    target.dataset.shown !== undefined && target.value !== target.dataset.shown;
}

export function initEditTab() {
  registerTab({
    option: 'edit',
    button: 'tab-edit',
    panel: 'edit',
    file: 'json',
    title: 'Edit',
    run: false,
    begin() {
      if (formGeneration !== state.generation) showBusy('Making the JSON document…');
    },
    render,
  });
  onHistoryChange(historyChanged);
  $('edit-undo').addEventListener('click', () => queue(undo));
  $('edit-redo').addEventListener('click', () => queue(redo));
  $('edit-revert').addEventListener('click', () => queue(async () => {
    reverting = true;
    try {
      await revert();
    } finally {
      reverting = false;
    }
  }));
  $('edit-save').addEventListener('click', save);
  $('edit-json').addEventListener('click', saveJson);
  // Ctrl+Z and Ctrl+Shift+Z step through the edits while the tab is shown;
  // in a field with something typed, they undo the typing, as in any field.
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 'z') return;
    if ($('edit').hidden || $('ask').open || !state.name || typingIn(e.target)) return;
    e.preventDefault();
    queue(e.shiftKey ? redo : undo);
  });
}
