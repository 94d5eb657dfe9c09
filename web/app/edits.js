// The edits of the loaded dump, whoever makes them (the Edit tab's fields and
// track actions, a MIDI file imported, a JSON document): each is a whole new
// dump that the library wrote, so that Undo, Redo and Revert give back a
// dump byte for byte. The dump as loaded stays the first entry; an edited
// dump that is not saved is never replaced without asking.
//
//   applyEdit(bytes, description)  makes the library's new dump the loaded
//       one and says what changed ("Song 1, TRK 2 volume 100 -> 90");
//   undo(), redo(), revert()       step through the history;
//   onHistoryChange(fn)            fn(history) after every step, for buttons;
//   markSaved()                    the current dump was saved (Save, Download);
//   editDocument(change)           the JSON document of the current dump
//       (from j), changed by change(doc), written back through w: resolves to
//       { ok: true, description } or { ok: false, message } with the
//       library's own message for a refused value, and the history unchanged.
//       change(doc) returns the edit's description, or '' when it found
//       nothing to change (then nothing is written: { ok: true, same: true });
//   writeDocument(bytes, description)  the same for a document made
//       elsewhere (the library's track edits): w writes it, and the dump it
//       gives becomes the loaded one unless it is the loaded one already.

import { state, takeBytes, runFor, runOn, onDumpLoaded, addReplaceGuard } from './dump.js';
import { ask } from './dialogs.js';
import { text } from './text.js';

export const history = {
  entries: [],  // { bytes, description }: [0] is the dump as loaded
  at: 0,  // the entry that is the loaded dump
  saved: 0,  // the entry last saved (the loaded dump counts as saved)
};

const listeners = [];

export function onHistoryChange(fn) {
  listeners.push(fn);
}

function changed() {
  for (const fn of listeners) fn(history);
}

export function isEdited() {
  return history.at !== history.saved;
}

export function markSaved() {
  history.saved = history.at;
  changed();
}

onDumpLoaded(({ bytes, edit }) => {
  if (edit) return;
  history.entries = [{ bytes, description: '' }];
  history.at = 0;
  history.saved = 0;
  changed();
});

addReplaceGuard({
  async mayReplace(what) {
    if (!isEdited()) return true;
    return ask('The edited dump is not saved', [
      `The edits of ${state.name} have not been saved: ${what} would lose them.`,
    ], 'Lose the edits', 'Keep them');
  },
  forget() {
    history.saved = history.at;
  },
});

async function goTo(at) {
  history.at = at;
  await takeBytes(history.entries[at].bytes, state.name, { edit: true });
  changed();
}

export async function applyEdit(bytes, description) {
  history.entries.length = history.at + 1;  // an edit after Undo drops the redo steps
  if (history.saved > history.at) history.saved = -1;
  history.entries.push({ bytes, description });
  await goTo(history.at + 1);
}

export async function undo() {
  if (history.at > 0) await goTo(history.at - 1);
}

export async function redo() {
  if (history.at + 1 < history.entries.length) await goTo(history.at + 1);
}

export async function revert() {
  if (history.at !== 0) await goTo(0);
}

/// The current dump's document, parsed.
export async function currentDocument() {
  const result = await runFor('j');
  if (result.status !== 0) throw new Error(text(result.err).trim() || 'the dump has no JSON document');
  return JSON.parse(text(result.out));
}

export async function writeDocument(documentBytes, description) {
  const written = await runOn(documentBytes, state.stem + '.json', 'w');
  if (written.status !== 0) {
    // The library's message, without its leading "ERROR : " line break.
    const message = text(written.err).replace(/^\s*ERROR : /m, '').trim();
    return { ok: false, message };
  }
  // Another way of writing the same values ("1-4 4/4, 5-8 4/4" for "1-8
  // 4/4") gives the same dump: that is no step to undo.
  if (sameBytes(written.out, state.bytes)) return { ok: true, description, same: true };
  await applyEdit(written.out, description);
  return { ok: true, description };
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

export async function editDocument(change) {
  const doc = await currentDocument();
  const description = change(doc);
  if (!description) return { ok: true, description: '', same: true };
  return writeDocument(new TextEncoder().encode(JSON.stringify(doc) + '\n'), description);
}

// Leaving the page loses an edit not saved: the browser asks first.
window.addEventListener('beforeunload', (e) => {
  if (isEdited()) {
    e.preventDefault();
    e.returnValue = '';
  }
});
