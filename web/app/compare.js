// The Compare tab: the loaded dump compared with a second one (a file, or the
// dump received from the device) by the library's `v`, as `vek A v B` does
// with the loaded dump as A. Its lines are told in words (compare_words.js),
// grouped by song and pattern, each a link to its song's, pattern's or
// track's row in the Edit tab: the element there whose data-path is the
// value's pointer, else its row's, else the nearest one above that.
//
// The second dump stays chosen while the loaded one changes (an edit, Undo,
// another file): the list is made again for the dump loaded when the tab
// shows. The bar under the tabs shows the run as for the listings, and
// Download listing gives v's lines as the command writes them.

import { $ } from './dom.js';
import { state, registerTab, onDumpLoaded, runFor, runOn, show } from './dump.js';
import { showBusy, showStatus } from './status.js';
import { text } from './text.js';
import { describe, namesAsked } from './compare_words.js';
import { onReceived } from './device_panel.js';

const OPTION = 'v';
// More sentences than this make a page no one reads through; the download
// has every line.
const SHOWN_LINES = 5000;

const compare = {
  other: null,  // the second dump: { bytes, name, document (a promise, once asked) }
  received: null,  // the last dump received from the device: { bytes, name }
  shown: null,  // { generation, other } of the list on screen
};

function say(textContent, kind = '') {
  const line = $('compare-status');
  line.textContent = textContent;
  line.dataset.kind = kind;
}

function updateControls() {
  const loaded = Boolean(state.name);
  $('compare-file').disabled = !loaded;
  const button = $('compare-received');
  button.disabled = !loaded || !compare.received;
  button.textContent = compare.received ? `Compare with the received dump, ${compare.received.name}` : 'Compare with the received dump';
}

/// The parsed document of `j` of a run's output, or null with the reason.
function documentOf(result) {
  if (result.status !== 0) return null;
  try {
    return JSON.parse(text(result.out));
  } catch (e) {
    return null;
  }
}

async function choose(other) {
  compare.other = other;
  compare.shown = null;
  await show(OPTION);
}

function clearList() {
  $('compare-list').textContent = '';
  $('compare-summary').textContent = '';
  $('compare-summary').hidden = true;
}

/// The library's names of every value the sentences show, asked at once.
async function namesFor(lines, a, b) {
  const asks = namesAsked(lines, a, b);
  const reply = await state.engine.request({ type: 'names', asks });
  const known = new Map(asks.map(([kind, value], i) => [`${kind} ${value}`, reply.names[i]]));
  return (kind, value) => known.get(`${kind} ${value}`) || '';
}

async function render(_result, generation) {
  updateControls();
  const other = compare.other;
  if (!other) {
    clearList();
    state.rendered = null;
    showBusy('');
    say('Choose a second dump to compare the loaded one with: a file, or the dump received from the device.');
    return true;
  }
  if (compare.shown && compare.shown.generation === generation && compare.shown.other === other) return true;
  clearList();
  state.rendered = null;
  showBusy('Comparing…');
  say(`Comparing ${state.name} with ${other.name}…`);
  const reply = await state.engine.request({ type: 'compare', bytes: other.bytes.slice().buffer, name: other.name });
  if (generation !== state.generation || other !== compare.other) return false;
  const result = reply.result;
  result.generation = generation;
  const aName = state.name;
  if (result.status !== 0 && result.status !== 1) {
    // Which of the two could not be read: A is read first.
    const aRun = await runFor('j');
    if (generation !== state.generation || other !== compare.other) return false;
    const failed = aRun.status !== 0 ? { name: aName, bytes: state.bytes } : other;
    finish(result, other, failed.bytes);
    say(`The comparison stopped: ${failed.name} cannot be read as a dump. The messages say why.`, 'bad');
    compare.shown = { generation, other };
    return true;
  }
  if (result.status === 0) {
    finish(result, other, state.bytes);
    say(`There is no difference between ${aName} and ${other.name}.`, 'ok');
    compare.shown = { generation, other };
    return true;
  }
  if (!other.document) other.document = runOn(other.bytes, other.name, 'j').then(documentOf);
  const [a, b] = await Promise.all([runFor('j').then(documentOf), other.document]);
  const lines = text(result.out).split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const name = await namesFor(lines, a, b);
  if (generation !== state.generation || other !== compare.other) return false;
  finish(result, other, state.bytes);
  showList(describe(lines, a, b, name), lines.length, aName, other.name);
  say('');
  compare.shown = { generation, other };
  return true;
}

function finish(result, other, bytes) {
  state.rendered = result;
  showStatus(result, `comparison with ${other.name}`, bytes);
}

function showList(groups, count, aName, bName) {
  const summary = $('compare-summary');
  summary.textContent =
    `${count.toLocaleString('en')} difference${count === 1 ? '' : 's'} from ${aName}, the loaded dump, to ${bName}: ` +
    `“added” is what only ${bName} has, “removed” what only ${aName} has, and “a -> b” goes from ` +
    `${aName}'s value to ${bName}'s. Each links to its place in the Edit tab.`;
  summary.hidden = false;
  const list = $('compare-list');
  let left = SHOWN_LINES;
  groups.forEach((group, g) => {
    if (left <= 0) return;
    const section = document.createElement('section');
    section.className = 'compare-group';
    const heading = document.createElement('h2');
    heading.id = `compare-group-${g}`;
    heading.textContent = group.title;
    section.setAttribute('aria-labelledby', heading.id);
    const ul = document.createElement('ul');
    for (const item of group.items.slice(0, left)) {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = '#edit';
      a.textContent = item.text;
      a.dataset.line = item.line;
      a.dataset.editTarget = item.target;
      a.dataset.editRow = item.row;
      li.appendChild(a);
      ul.appendChild(li);
    }
    left -= group.items.length;
    section.append(heading, ul);
    list.appendChild(section);
  });
  if (left < 0) {
    const more = document.createElement('p');
    more.className = 'compare-more';
    more.textContent = `… and ${(-left).toLocaleString('en')} more: Download listing has every line.`;
    list.appendChild(more);
  }
}

// --- The links into the Edit tab.

/// The pointer and every one above it, nearest first ("" last).
function upFrom(pointer) {
  const list = [];
  for (let p = pointer; ; p = p.slice(0, p.lastIndexOf('/'))) {
    list.push(p);
    if (p === '') return list;
  }
}

function inEdit(panel, pointer) {
  return panel.querySelector(`[data-path="${CSS.escape(pointer)}"]`);
}

function focusable(el) {
  return el.matches('a[href], button, input, select, textarea, summary, [tabindex]') && !el.disabled;
}

async function goToEdit(link) {
  const button = document.querySelector('#tabs [role=tab][aria-controls="edit"]');
  const panel = $('edit');
  if (!panel) {
    say('The Edit tab is not in this page yet: the link has nowhere to go.', 'bad');
    return;
  }
  if (button) {
    button.click();
  } else {
    // A panel without its tab: shown in place of the others.
    for (const p of document.querySelectorAll('[role=tabpanel]')) p.hidden = p !== panel;
  }
  const { editTarget: target, editRow: row } = link.dataset;
  const wanted = [target, row].filter((p, i) => p !== '' || i === 1);
  const ready = () =>
    !button || !button.dataset.option ||
    (document.body.dataset.shown === button.dataset.option && document.body.dataset.busy === 'false');
  const deadline = performance.now() + 10000;
  let el = null;
  for (;;) {
    el = wanted.map((p) => inEdit(panel, p)).find(Boolean);
    if (el || ready() || performance.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  if (!el) el = upFrom(row).map((p) => inEdit(panel, p)).find(Boolean);
  if (!el) return;
  el.scrollIntoView({ block: 'center' });
  if (!focusable(el)) el.tabIndex = -1;
  el.focus({ preventScroll: true });
}

export function initCompare() {
  registerTab({
    option: OPTION,
    button: 'tab-compare',
    panel: 'compare-panel',
    file: 'compare',
    title: 'comparison',
    run: false,
    render,
  });
  onDumpLoaded(() => {
    compare.shown = null;
    updateControls();
  });
  onReceived((bytes, name) => {
    compare.received = { bytes: bytes.slice(), name };
    updateControls();
  });
  $('compare-file').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    e.target.value = '';  // the same file chosen again is a new choice
    if (!file || !state.name) return;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (err) {
      say(`Cannot read ${file.name}: ${err.message}`, 'bad');
      return;
    }
    await choose({ bytes, name: file.name });
  });
  $('compare-received').addEventListener('click', () => {
    if (compare.received && state.name) choose({ ...compare.received });
  });
  // A dump dropped on this panel is the second dump, not a new loaded one.
  const panel = $('compare-panel');
  panel.addEventListener('drop', async (e) => {
    const file = e.dataTransfer.files[0];
    if (!file || !state.name) return;  // with nothing loaded, it is the loaded dump
    e.preventDefault();
    e.stopPropagation();
    $('drop').classList.remove('over');
    await choose({ bytes: new Uint8Array(await file.arrayBuffer()), name: file.name });
  });
  $('compare-list').addEventListener('click', (e) => {
    const link = e.target.closest('a[data-line]');
    if (!link) return;
    e.preventDefault();
    goToEdit(link);
  });
  updateControls();
}
