// A MIDI file edited in a DAW, put back into one song or pattern of the
// loaded dump: the library's import (vek DUMP i FILE.mid) into the song or
// pattern it is dropped on, whatever the file's name, as one edit of the
// dump's history, so that Undo takes it back. What the device could not take
// is said in words, from the library's SKIPPED TRACK and NOT IMPORTED lines.
//
// importMidiInto(target, file) is the whole import, for any part of the page
// that offers it (the MIDI tab's file rows here): target is the name of the
// song's or pattern's file as the MIDI export names it ("x-song03.mid",
// "x-pattern05-2.mid"), or { song: 3 }, or { pattern: 5, occurrence: 2 } (the
// second pattern header of that number in the dump; 1 or none for the first).
// It resolves to { ok: true, description, losses } or { ok: false, message }.

import { $ } from './dom.js';
import { terminalText, errorOf } from './text.js';
import { state, onDumpLoaded } from './dump.js';
import { applyEdit, history, onHistoryChange, undo } from './edits.js';

const two = (n) => String(n).padStart(2, '0');

function targetName(target) {
  if (typeof target === 'string') return target;
  if (target && target.song) return `-song${two(target.song)}.mid`;
  if (target && target.pattern !== undefined) {
    const k = target.occurrence >= 2 ? `-${target.occurrence}` : '';
    return `-pattern${two(target.pattern)}${k}.mid`;
  }
  throw new Error('an import needs a song or a pattern');
}

/// "Song 3", "Pattern 05", "Pattern 05 (2nd)": the target as the page says it.
function targetWords(name) {
  const song = /-song(\d+)\.mid$/i.exec(name);
  if (song) return `Song ${Number(song[1])}`;
  const pattern = /-pattern(\d+)(?:-(\d+))?\.mid$/i.exec(name);
  if (!pattern) return name;
  if (!pattern[2]) return `Pattern ${pattern[1]}`;
  const k = Number(pattern[2]);
  const suffix = k % 10 === 2 && k % 100 !== 12 ? 'nd' : k % 10 === 3 && k % 100 !== 13 ? 'rd' : 'th';
  return `Pattern ${pattern[1]} (${k}${suffix})`;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The parts of the NOT IMPORTED line, in its order, each in words.
const LOSSES = [
  (n) => plural(n, 'event the QY10 cannot hold was', 'events the QY10 cannot hold were') + ' not imported',
  (n) => plural(n, 'note was', 'notes were') + ' cut to the longest gate',
  (n) => plural(n, 'drum note was', 'drum notes were') + ` not imported (no QY10 drum for ${n === 1 ? 'it' : 'them'})`,
  (n) => plural(n, 'program change was', 'program changes were') + ` not imported (no QY10 voice for ${n === 1 ? 'it' : 'them'})`,
  (n) => plural(n, 'tempo or time signature change was', 'tempo or time signature changes were') + ' not imported',
];

/// What the run's messages say was lost, in words: `counted`, the counts of
/// the NOT IMPORTED line that are not 0 ("1 note was cut to the longest
/// gate, 2 drum notes were not imported…"), and a sentence for each track of
/// the file that was skipped.
export function lossesInWords(messages, kind) {
  const line = /^NOT IMPORTED : (\d+) events, (\d+) notes cut to the longest gate, (\d+) drum notes, (\d+) programs, (\d+) tempos or signatures$/m.exec(messages);
  const counted = line ? LOSSES.map((words, i) => Number(line[i + 1]) && words(Number(line[i + 1]))).filter(Boolean).join(', ') : '';
  const skipped = [...messages.matchAll(/^SKIPPED TRACK (\d+) \( (.*) \)$/gm)].map(([, number, name]) =>
    `The file's track ${number} (${name}) was skipped: it matches no track of the ${kind}, or one that an earlier track of the file took.`);
  return { counted, skipped };
}

// The imports in the history, by their entry: { description, text }; and
// the one the status line speaks of.
const imports = new Map();
let said = null;

function say(text, kind) {
  const status = $('import-status');
  status.textContent = text;
  status.className = 'import-status ' + kind;
}

/// Undo is offered while the dump is the one an import made; the status line
/// follows its import through Undo and Redo, whichever button made them.
function update() {
  for (const entry of imports.keys()) if (!history.entries.includes(entry)) imports.delete(entry);
  $('import-undo').hidden = !imports.has(history.entries[history.at]);
  if (!said) return;
  const at = history.entries.indexOf(said.entry);
  if (at < 0) {
    // Dropped from the history by an edit made after its Undo.
    said = null;
    say('', '');
  } else if (at > history.at) {
    say(`${said.undone}.`, '');
  } else {
    say(said.text, 'ok');
  }
}

export async function importMidiInto(target, file) {
  let to;
  try {
    to = targetName(target);
  } catch (e) {
    return { ok: false, message: e.message };
  }
  const where = targetWords(to);
  const refuse = (message) => {
    say(`Nothing was imported into ${where}: ${message}`, 'bad');
    return { ok: false, message };
  };
  if (!state.name) return refuse('no dump is loaded.');
  say(`Importing ${file.name} into ${where}…`, 'busy');
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    return refuse(`${file.name} cannot be read (${e.message}).`);
  }
  const generation = state.generation;
  let result;
  try {
    result = (await state.engine.request({ type: 'import', bytes: bytes.buffer, name: file.name, target: to })).result;
  } catch (e) {
    return refuse('the page could not run the library: ' + e.message);
  }
  if (generation !== state.generation) return refuse('another dump was loaded meanwhile.');
  const messages = terminalText(result.err);
  if (result.status !== 0) {
    // The library's message, without its "ERROR : ".
    return refuse(errorOf(messages).replace(/^ERROR : /, ''));
  }
  const description = `Imported ${file.name} into ${where}`;
  const { counted, skipped } = lossesInWords(messages, /^Song/.test(where) ? 'song' : 'pattern');
  const losses = [counted && counted + '.', ...skipped].filter(Boolean).join(' ');
  await applyEdit(result.out, description);
  said = {
    entry: history.entries[history.at],
    undone: `The import of ${file.name} into ${where} was undone`,
    text: counted ? `${description}: ${losses}` : !skipped.length ? `${description}: nothing was lost.` : `${description}. ${losses}`,
  };
  imports.set(said.entry, said);
  update();
  return { ok: true, description, losses };
}

// The row whose Import .mid was pressed: the one file input of the tab
// imports into it (one input for all rows: a file input is a heavy element,
// and a dump has a hundred files).
let chosenFor = '';

/// The "Import .mid" button of a MIDI file's row, to put in the row's head;
/// a file dropped on the row goes the same way (see initMidiImport).
export function importButton(fileName) {
  const button = document.createElement('button');
  button.className = 'button small';
  button.dataset.import = fileName;
  const hidden = document.createElement('span');
  hidden.className = 'visually-hidden';
  hidden.textContent = ` into ${targetWords(fileName)}`;
  button.append('Import .mid', hidden);
  button.addEventListener('click', () => {
    chosenFor = fileName;
    $('import-file').click();
  });
  return button;
}

export function initMidiImport() {
  onDumpLoaded(({ edit }) => {
    if (edit) return;
    said = null;
    say('', '');
  });
  onHistoryChange(update);
  $('import-undo').addEventListener('click', () => {
    const current = imports.get(history.entries[history.at]);
    if (!current) return;
    said = current;
    undo();
  });
  const input = $('import-file');
  input.addEventListener('change', () => {
    const chosen = input.files[0];
    // The same file chosen again is a new choice.
    input.value = '';
    if (chosen && chosenFor) importMidiInto(chosenFor, chosen);
  });
  // A file dropped on a row imports into it, rather than being the page's
  // own drop, which would open it as a dump.
  const list = $('midi-files');
  const rowOf = (e) => (e.dataTransfer && [...e.dataTransfer.types].includes('Files') ? e.target.closest('.midi-file') : null);
  let over = null;
  const leave = () => {
    if (over) over.classList.remove('import-over');
    over = null;
  };
  list.addEventListener('dragover', (e) => {
    const row = rowOf(e);
    if (!row) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'copy';
    $('drop').classList.remove('over');
    if (row !== over) leave();
    over = row;
    row.classList.add('import-over');
  });
  list.addEventListener('dragleave', (e) => {
    if (over && !over.contains(e.relatedTarget)) leave();
  });
  list.addEventListener('drop', (e) => {
    const row = rowOf(e);
    if (!row) return;
    e.preventDefault();
    e.stopPropagation();
    leave();
    $('drop').classList.remove('over');
    if (e.dataTransfer.files.length) importMidiInto(row.dataset.file, e.dataTransfer.files[0]);
  });
}
