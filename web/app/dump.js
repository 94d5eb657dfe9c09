// The loaded dump and the tabs that show it: the one place that knows which
// dump is loaded, which tab is shown, and the library's runs on the dump.
//
// A tab plugs in with registerTab({ option, button, panel, title, busy, file,
// begin, render }):
//   option  the key of the tab: the library's option for its run (the
//           `data-option` of its button, '' for the plain listing), or, with
//           run: false, any key of its own;
//   button, panel  the ids of its tab button in #tabs and of its tab panel;
//   title   the run's name in the status line; busy: the status while it runs;
//   file    the run's part of the names of the downloaded listing and messages;
//   run     false for a tab that shows the dump without a run of the library:
//           render is then called with no result and the status line is left;
//   begin() called when the tab starts to show the dump, before the run;
//   render(result, generation)  shows the run's result; it may return a
//           promise, resolving false when a newer dump came meanwhile;
//   download  { label, name(stem), type } for a tab whose output is a file
//           of its own kind rather than a listing (the JSON document).
// onDumpLoaded(fn) calls fn({ bytes, name, generation, edit }) whenever a new dump
// becomes the loaded one, before any tab runs on it; addReplaceGuard() lets a
// part of the page that holds something unsaved be asked before the loaded
// dump is replaced. addOpener() takes files of another kind than a dump (a
// JSON document) that the library turns into one.

import { $ } from './dom.js';
import { showBusy, showStatus } from './status.js';

export const state = {
  engine: null,
  generation: 0,  // a new dump makes older results stale
  name: '',
  stem: '',
  size: 0,
  results: new Map(),  // option -> Promise of the run's result
  active: 'm',
  rendered: null,  // the result the status line and the downloads are of
  bytes: new Uint8Array(0),  // the loaded dump, for Send
  from: '',  // the file the loaded dump was written from ('' for a dump as opened)
};

const tabs = new Map();  // option -> the registered tab
const loadedListeners = [];
const guards = [];
const openers = [];

export function registerTab(tab) {
  tabs.set(tab.option, { run: true, ...tab });
  const button = $(tab.button);
  button.addEventListener('click', () => show(tab.option));
  // The arrow keys, Home and End move along the tab list, as in any tab list.
  button.addEventListener('keydown', (e) => {
    const list = [...$('tabs').querySelectorAll('[role=tab]')].filter((b) => tabs.has(b.dataset.option));
    const i = list.indexOf(button);
    const to = {
      ArrowRight: (i + 1) % list.length,
      ArrowDown: (i + 1) % list.length,
      ArrowLeft: (i - 1 + list.length) % list.length,
      ArrowUp: (i - 1 + list.length) % list.length,
      Home: 0,
      End: list.length - 1,
    }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    list[to].focus();
    show(list[to].dataset.option);
  });
}

export function tabOf(option) {
  return tabs.get(option);
}

export function onDumpLoaded(fn) {
  loadedListeners.push(fn);
}

/// guard: { mayReplace(what) -> Promise of true when the dump may go,
/// forget() when the user has chosen another file }.
export function addReplaceGuard(guard) {
  guards.push(guard);
}

/// Asks every guard in turn; `what` says what would replace the dump
/// ("opening NAME", "receiving again").
export async function mayReplace(what) {
  for (const g of guards) if (!(await g.mayReplace(what))) return false;
  return true;
}

/// opener: { accepts(name) -> true for the files it opens, open(bytes, name)
/// -> Promise of { bytes, name } of the dump, or null when there is none (it
/// has said why) }. The dump it gives replaces the loaded one as a file would.
export function addOpener(opener) {
  openers.push(opener);
}

export function stemOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/// While a tab is being made, nothing of the previous one stays.
function busy(text) {
  showBusy(text);
  state.rendered = null;
}

/// The library's run of `option` on the loaded dump, made once per dump.
export function runFor(option) {
  if (!state.results.has(option)) {
    const generation = state.generation;
    const started = performance.now();
    const p = state.engine.request({ type: 'run', option }).then((reply) => {
      reply.result.seconds = (performance.now() - started) / 1000;
      reply.result.generation = generation;
      p.size = reply.result.out.length;
      return reply.result;
    });
    p.size = 0;
    state.results.set(option, p);
  }
  return state.results.get(option);
}

export async function show(option) {
  const tab = tabs.get(option);
  state.active = option;
  for (const b of document.querySelectorAll('#tabs button')) {
    const selected = b.dataset.option === option;
    b.setAttribute('aria-selected', String(selected));
    // One Tab stop for the tab list: the selected tab.
    b.tabIndex = selected ? 0 : -1;
    if (selected) $(tab.panel).setAttribute('aria-labelledby', b.id);
  }
  $('save-listing').textContent = tab.download ? tab.download.label : 'Download listing';
  const panels = new Set([...tabs.values()].map((t) => t.panel));
  for (const p of panels) $(p).hidden = p !== tab.panel;
  if (!state.name) return;
  const generation = state.generation;
  let result = null;
  if (tab.run) {
    busy(tab.busy);
    document.body.dataset.busy = 'true';
    if (tab.begin) tab.begin();
    try {
      result = await runFor(option);
    } catch (e) {
      busy('');
      $('status').className = 'status bad';
      $('status').textContent = 'The page could not run the library: ' + e.message;
      return;
    }
    if (generation !== state.generation || state.active !== option) return;
    // Long listings are made again when their tab comes back rather than kept:
    // a few of them would hold hundreds of megabytes.
    for (const [other, p] of state.results) {
      if (other !== option && p.size > 16e6) state.results.delete(other);
    }
    state.rendered = result;
    showStatus(result, tab.title, state.bytes);
  } else {
    document.body.dataset.busy = 'true';
    if (tab.begin) tab.begin();
  }
  const drawn = tab.render(result, generation);
  if (drawn && typeof drawn.then === 'function') {
    if (!(await drawn)) return;
    if (generation !== state.generation || state.active !== option) return;
  }
  document.body.dataset.busy = 'false';
  document.body.dataset.shown = option;
}

/// Several files at once: the first is opened, and the page says so.
export function takeFiles(files) {
  const notice = $('notice');
  if (files.length > 1) {
    notice.textContent = `${files.length} files were given: only the first, ${files[0].name}, is opened. Give the others one at a time.`;
    notice.hidden = false;
  } else {
    notice.textContent = '';
    notice.hidden = true;
  }
  return takeFile(files[0]);
}

async function takeFile(file) {
  // A file to be made into a dump is asked about once there is one.
  const opener = openers.find((o) => o.accepts(file.name));
  if (!opener && !(await mayReplace('opening ' + file.name))) return;
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (e) {
    busy('');
    $('status').className = 'status bad';
    $('status').textContent = `Cannot read ${file.name}: ${e.message}`;
    return;
  }
  if (!opener) {
    for (const g of guards) g.forget();
    await takeBytes(new Uint8Array(bytes), file.name);
    return;
  }
  const made = await opener.open(new Uint8Array(bytes), file.name);
  if (!made) return;
  if (!(await mayReplace('opening ' + file.name))) {
    // The status line said the dump was being made: it shows the loaded one's tab again.
    if (state.name) await show(state.active);
    return;
  }
  for (const g of guards) g.forget();
  await takeBytes(made.bytes, made.name, { from: file.name });
}

/// The library's run of `option` on other bytes than the loaded dump (a JSON
/// document for w, say), which stays loaded. Resolves to the run's result.
export async function runOn(bytes, name, option) {
  const copy = bytes.slice().buffer;
  const reply = await state.engine.request({ type: 'runOn', bytes: copy, name, option });
  return reply.result;
}

/// Makes `bytes` the loaded dump under `name`: every tab runs on it. `edit`
/// marks a dump that an edit of the loaded one made (listeners keep what
/// belongs to the dump as loaded, an edit history); `from` names the file
/// the dump was written from, when it was not opened as a dump.
export async function takeBytes(bytes, name, { edit = false, from = '' } = {}) {
  state.generation += 1;
  state.results = new Map();
  state.name = name;
  state.stem = stemOf(name) || 'dump';
  state.size = bytes.length;
  state.bytes = bytes;
  if (!edit) state.from = from;
  $('fileinfo').textContent = `${name} · ${bytes.length.toLocaleString('en')} bytes` +
    (state.from ? ` · written from ${state.from}` : '');
  for (const fn of loadedListeners) fn({ bytes, name, generation: state.generation, edit });
  const copy = bytes.slice().buffer;
  await state.engine.request({ type: 'load', bytes: copy, name });
  await show(state.active);
}
