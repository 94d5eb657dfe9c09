// The MIDI tab: the library's MIDI export as a list of files, each with its
// piano roll (drawn when first opened), Play, Download and Import .mid (a
// MIDI file back into that song or pattern, midi_import.js), and all of them
// in one ZIP archive.

import { $, download } from './dom.js';
import { text } from './text.js';
import { parseSmf, parseSmfInSlices } from '../smf.js';
import { makeZip } from '../zip.js';
import { layOutTracks, createFileRoll } from '../roll.js';
import { playing, play, stopPlaying } from './playing.js';
import { state, registerTab, onDumpLoaded } from './dump.js';
import { importButton, initMidiImport } from './midi_import.js';

function describeTrack(track) {
  const parts = [];
  if (track.instrument) parts.push(track.instrument);
  if (track.channels.length) parts.push('channel ' + track.channels.map((c) => c + 1).join(', '));
  parts.push(track.notes.length + (track.notes.length === 1 ? ' note' : ' notes'));
  return parts.join(' · ');
}

const rolls = new Set();

/// Parses the file a slice at a time and draws its roll; once per section.
async function drawFile(section, file) {
  if (section.dataset.drawn) {
    if (section.roll) section.roll.redraw();
    return;
  }
  section.dataset.drawn = 'true';
  const body = section.body;
  const wait = document.createElement('p');
  wait.className = 'empty';
  wait.textContent = 'Reading the file…';
  body.appendChild(wait);
  let smf;
  try {
    smf = await parseSmfInSlices(file.data);
    await layOutTracks(smf);
  } catch (e) {
    wait.className = 'midi-error';
    wait.textContent = e.message;
    return;
  }
  if (!section.isConnected) return;
  wait.remove();
  section.roll = createFileRoll(body, smf, describeTrack);
  rolls.add(section.roll);
  section.dataset.ready = 'true';
}

/// Opens or closes a file's piano roll; the first opening draws it.
function openFile(section, file, open) {
  section.body.hidden = !open;
  section.querySelector('.file-toggle').setAttribute('aria-expanded', String(open));
  section.dataset.open = String(open);
  if (open) drawFile(section, file);
}

function dropRolls() {
  for (const r of rolls) r.destroy();
  rolls.clear();
}

/// Lists the run's files, a slice at a time (a dump can have a hundred), and
/// draws the first ones. Resolves false when a newer dump came meanwhile.
async function showMidi(result, generation) {
  $('midi-empty').hidden = true;
  $('midi').hidden = false;
  $('midi-summary').textContent = text(result.out);
  const list = $('midi-files');
  dropRolls();
  list.textContent = '';
  $('save-zip').disabled = result.files.length === 0;
  if (!result.files.length) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'The run wrote no MIDI files.';
    list.appendChild(p);
    return true;
  }
  // Open the first files up to a few dozen tracks; the rest draw when opened.
  let openTracks = 0;
  let since = performance.now();
  for (const [index, file] of result.files.entries()) {
    if (performance.now() - since > 6) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (generation !== state.generation) return false;
      since = performance.now();
    }
    // A file's row: its name and facts as the button that opens its piano
    // roll, and Play and Download beside it (no control inside another).
    const section = document.createElement('div');
    section.className = 'midi-file';
    section.dataset.file = file.name;
    const head = document.createElement('div');
    head.className = 'file-head';
    const heading = document.createElement('h2');
    heading.className = 'file-title';
    const toggle = document.createElement('button');
    toggle.className = 'file-toggle';
    toggle.setAttribute('aria-expanded', 'false');
    const body = document.createElement('div');
    body.className = 'roll-file';
    body.id = `roll-${state.generation}-${index}`;
    body.hidden = true;
    toggle.setAttribute('aria-controls', body.id);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = file.name;
    const facts = document.createElement('span');
    facts.className = 'facts';
    let trackCount = 0;
    try {
      // The conductor alone: the title and the track count, at once.
      const smf = parseSmf(file.data, 1);
      trackCount = smf.trackCount - 1;
      const title = smf.tracks[0] && smf.tracks[0].name ? smf.tracks[0].name + ' · ' : '';
      facts.textContent = `${title}${trackCount} track${trackCount === 1 ? '' : 's'} · ${file.data.length.toLocaleString('en')} bytes`;
    } catch (e) {
      facts.textContent = e.message;
    }
    toggle.append(name, ' ', facts);
    heading.appendChild(toggle);
    const save = document.createElement('button');
    save.className = 'button small';
    save.textContent = 'Download';
    save.dataset.download = file.name;
    save.addEventListener('click', () => download(file.name, file.data, 'audio/midi'));
    const playButton = document.createElement('button');
    playButton.className = 'button small play';
    playButton.textContent = 'Play';
    playButton.dataset.play = file.name;
    playButton.setAttribute('aria-pressed', 'false');
    playButton.addEventListener('click', () => {
      if (playing.file === file.name) stopPlaying();
      else play(file, playButton);
    });
    // Why Play gave no sound, said beside it.
    const note = document.createElement('span');
    note.className = 'play-note';
    note.setAttribute('role', 'status');
    head.append(heading, playButton, save, importButton(file.name), note);
    section.append(head, body);
    section.body = body;
    section.note = note;
    toggle.addEventListener('click', () => openFile(section, file, body.hidden));
    list.appendChild(section);
    if (index === 0 || openTracks + trackCount <= 24) {
      openTracks += trackCount;
      // Drawn after this slice, once the row is in the document.
      setTimeout(() => openFile(section, file, true), 0);
    }
  }
  return true;
}

// The dump whose files are listed: they are listed once per dump.
let shownGeneration = -1;

export function initMidi() {
  initMidiImport();
  registerTab({
    option: 'm',
    button: 'tab-midi',
    panel: 'midi-panel',
    file: 'midi',
    title: 'MIDI export',
    busy: 'Making the MIDI files…',
    render(result, generation) {
      if (shownGeneration === generation) return undefined;
      shownGeneration = generation;
      return showMidi(result, generation);
    },
  });
  onDumpLoaded(() => {
    dropRolls();
    $('midi-files').textContent = '';
  });
  $('save-zip').addEventListener('click', () => {
    const r = state.rendered;
    if (r && r.files.length) download(`${state.stem}-midi.zip`, makeZip(r.files), 'application/zip');
  });
}
