// The dump as a JSON document: the JSON tab shows the library's document of
// the loaded dump (option j) in the listing's view, with its search, and
// downloads it; a .json file chosen or dropped is written as a dump by the
// library (option w) and then loaded like any dump, every tab, Send and Save
// on it. A document that w refuses replaces nothing: w's message is shown
// where the page shows the library's errors.

import { $, download } from './dom.js';
import { showBusy, showStatus } from './status.js';
import { registerListingTab } from './listing.js';
import { state, addOpener, onDumpLoaded, runOn, stemOf } from './dump.js';
import { history, markSaved, onHistoryChange } from './edits.js';

const isDocument = (name) => /\.json$/i.test(name);

/// The dump that w wrote from the document `bytes`, or null after showing
/// why there is none.
async function writeDump(bytes, name) {
  showBusy(`Writing the dump from ${name}…`);
  let result;
  try {
    result = await runOn(bytes, name, 'w');
  } catch (e) {
    showBusy('');
    $('status').className = 'status bad';
    $('status').textContent = 'The page could not run the library: ' + e.message;
    return null;
  }
  if (result.status === 0) return { bytes: result.out, name: (stemOf(name) || 'dump') + '.syx' };
  showStatus(result, `the dump from ${name}`, bytes);
  // Nothing was listed, and the downloads are of the loaded dump's tab.
  $('save-listing').disabled = true;
  $('save-messages').disabled = true;
  const notice = $('notice');
  notice.textContent = state.name
    ? `${name} was not opened: no dump could be written from it. ${state.name} stays loaded.`
    : `${name} was not opened: no dump could be written from it.`;
  notice.hidden = false;
  return null;
}

/// Save: the loaded dump as a file, shown while it is one that exists as no
/// file yet (written from a document, or edited).
function updateSave() {
  $('save-dump').hidden = !state.name || (!state.from && history.at === 0);
}

export function initJson() {
  registerListingTab({
    option: 'j',
    button: 'tab-json',
    file: 'json',
    title: 'JSON document',
    busy: 'Making the JSON document…',
    // A document to edit and open again, under the dump's own name.
    download: { label: 'Download JSON', name: (stem) => `${stem}.json`, type: 'application/json' },
  });
  addOpener({ accepts: isDocument, open: writeDump });
  onDumpLoaded(updateSave);
  onHistoryChange(updateSave);
  $('save-dump').addEventListener('click', () => {
    // An edited dump is saved under the name the Edit tab's Save gives it.
    const name = history.at === 0 ? `${state.stem}.syx` : `${state.stem}-edited.syx`;
    download(name, state.bytes, 'application/octet-stream');
    markSaved();
  });
}
