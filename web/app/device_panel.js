// The device panel (../device.js) joined to the page: what it receives
// becomes the loaded dump, Send sends the loaded one after the library's
// check, and a received dump not saved yet is never dropped without asking.

import { $, download } from './dom.js';
import { latin1, terminalText, errorOf } from './text.js';
import { createDevicePanel } from '../device.js';
import { ask } from './dialogs.js';
import { playing, stopPlaying } from './playing.js';
import { state, runFor, takeBytes, mayReplace, addReplaceGuard, onDumpLoaded } from './dump.js';

/// The panel once the page has started: output(), sending, receiving, panel.
export let device = null;

const receivedListeners = [];

/// fn(bytes, name) whenever a dump has been received, before it is loaded.
export function onReceived(fn) {
  receivedListeners.push(fn);
}

/// A received dump not saved yet is never dropped without asking.
async function mayDropReceived(what) {
  const unsaved = device && device.panel.unsaved;
  if (!unsaved) return true;
  const ok = await ask(
    `${unsaved.name} is not saved`,
    [`The dump received from the device is not saved yet; ${what} replaces it.`],
    'Replace it',
    'Keep it',
  );
  if (ok) device.panel.unsaved = null;
  device.update();
  return ok;
}

export function initDevicePanel() {
  addReplaceGuard({
    mayReplace: mayDropReceived,
    // Another file was chosen over it.
    forget: () => {
      if (device) device.panel.unsaved = null;
    },
  });
  device = createDevicePanel({
    dump: () => (state.name ? { bytes: state.bytes, name: state.name } : null),
    loadBytes: (bytes, name) => {
      $('notice').hidden = true;
      for (const fn of receivedListeners) fn(bytes, name);
      return takeBytes(bytes, name);
    },
    // The output takes one thing at a time: music stops for a dump.
    onSendStart: stopPlaying,
    mayReplace,
    ask,
    save: (name, bytes) => download(name, bytes, 'application/octet-stream'),
    check: async () => {
      const r = await runFor('c');
      const err = terminalText(r.err);
      const ended = err.includes('*** VEK NORMAL END ***');
      return { status: r.status, out: latin1(r.out), err, error: ended ? '' : errorOf(err) };
    },
    onOutputsChanged: () => {
      const port = playing.sink && playing.sink.port;
      if (playing.player && port && (port.state === 'disconnected' || device.output() !== port)) stopPlaying();
    },
  });
  onDumpLoaded(() => device.update());
  window.addEventListener('beforeunload', (e) => {
    if (device.panel.unsaved || device.receiving) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
}
