// The page: takes a dump from the file picker, a drop or the device, has the
// library list it in the chosen mode, and shows the listing, the messages,
// the status and the exported MIDI files. Every text shown comes from the
// library's run. esbuild bundles this module and those it imports into one
// plain script, app.js, so that the page opens from disk (a page from disk
// may load no module script); vek-engine.js stays a script of its own (it is
// also the worker's text), and synth-lib.js and gm-bank.js are added on the
// first Play.
//
// The parts, each a module of its own: dump.js owns the loaded dump, the
// tabs and the library's runs; listing.js the six listing tabs and their
// search; midi.js the MIDI tab; edit_tab.js the Edit tab and edits.js the
// history of edits; playing.js Play and the synthesizer panel;
// device_panel.js the device panel; dialogs.js the modal question; status.js
// the status line; library.js the worker; compare.js the Compare tab; json.js
// the JSON tab and the dumps opened from documents; midi_import.js a MIDI
// file imported into a song or pattern.
//
// A new tab: a button in #tabs (role="tab", its data-option) and a
// role="tabpanel" section in index.html, and a module whose init function
// calls registerTab() from dump.js (see the comment there) and is called
// below. A part that must follow the loaded dump uses onDumpLoaded(fn); one
// that holds something the user would lose with it uses addReplaceGuard().

import { $, download } from './dom.js';
import { startEngine } from './library.js';
import { state, tabOf, takeFiles } from './dump.js';
import { initListing } from './listing.js';
import { initMidi } from './midi.js';
import { initEditTab } from './edit_tab.js';
import { initJson } from './json.js';
import { initPlaying, synthAudio } from './playing.js';
import { initDevicePanel, device } from './device_panel.js';
import { initCompare } from './compare.js';
import { wireMs } from '../device.js';
import { createPlayer, PLAYER } from '../player.js';

function init() {
  state.engine = startEngine();
  initPlaying();
  initListing();
  initMidi();
  initEditTab();
  initJson();
  initDevicePanel();
  initCompare();
  $('file').addEventListener('change', (e) => {
    const files = [...e.target.files];
    // The same file chosen again is a new choice.
    e.target.value = '';
    if (files.length) takeFiles(files);
  });
  const drop = $('drop');
  // A drop anywhere takes the file, rather than the browser opening it.
  window.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  window.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) drop.classList.remove('over');
  });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) takeFiles(e.dataTransfer.files);
  });
  $('save-listing').addEventListener('click', () => {
    const r = state.rendered;
    const own = r && tabOf(r.option).download;
    if (own) download(own.name(state.stem), r.out, own.type);
    else if (r) download(`${state.stem}-${tabOf(r.option).file}.txt`, r.out, 'text/plain');
  });
  $('save-messages').addEventListener('click', () => {
    const r = state.rendered;
    if (r) download(`${state.stem}-${tabOf(r.option).file}-messages.txt`, r.err, 'text/plain');
  });
  synthAudio.init();
  // What the browser tests (and a developer at the console) reach in the
  // page; nothing in the page itself uses these names.
  Object.assign(window, { state, synthAudio, wireMs, createPlayer, PLAYER });
  Object.defineProperty(window, 'device', { get: () => device, configurable: true });
  document.body.dataset.ready = 'true';
}

init();
