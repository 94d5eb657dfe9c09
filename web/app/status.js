// The status line under the tabs: how the library's run ended, its error,
// a plain explanation of the common faults, and the run's messages beside it.

import { $ } from './dom.js';
import { latin1, terminalText, errorOf } from './text.js';

// A comparison that ran to its end says whether the dumps differ (status 1).
const compared = (result) => result.option === 'v' && (result.status === 0 || result.status === 1);

function statusText(result, ended) {
  if (compared(result)) return result.status === 0 ? 'No difference' : 'The dumps differ';
  if (result.status === 0) return 'Done';
  if (ended) return result.option === 'c' ? 'The check found problems' : 'Ended with problems';
  return 'Stopped by an error';
}

function startsWith(bytes, ...sig) {
  return sig.every((b, i) => bytes[i] === b);
}

/// A plain explanation beside the library's exact message for the common
/// cases; '' where the message says it best.
function explain(result, error, bytes) {
  if (result.option === 'w') {
    return 'No dump could be written from this JSON document: the message says what in it is wrong. ' +
      'The document the JSON tab downloads is one that can be.';
  }
  if (bytes.length === 0) return 'The file is empty: there is nothing in it to list.';
  const noBlock = !/\ninput = \d+/.test(terminalText(result.err));
  if (/QY10 (HEADER|DATA) ERROR/.test(error) && noBlock && bytes[0] !== 0xf0) {
    let what = 'a file of some other kind';
    if (startsWith(bytes, 0x4d, 0x54, 0x68, 0x64)) {
      return 'This is a Standard MIDI File (.mid), not a bulk dump. The page reads the System Exclusive ' +
        'bulk dump the QY10 sends (a .syx file, or Receive above) and writes MIDI files from it, not the other way round.';
    }
    if (startsWith(bytes, 0x89, 0x50, 0x4e, 0x47) || startsWith(bytes, 0xff, 0xd8, 0xff) || startsWith(bytes, 0x47, 0x49, 0x46)) what = 'a picture';
    else if (startsWith(bytes, 0x25, 0x50, 0x44, 0x46)) what = 'a PDF document';
    else if (startsWith(bytes, 0x50, 0x4b, 0x03, 0x04)) what = 'a ZIP archive';
    else {
      const head = bytes.subarray(0, 512);
      if (head.every((b) => b === 9 || b === 10 || b === 13 || (b >= 32 && b !== 127))) what = 'a text file';
    }
    return `This is ${what}, not a QY10 bulk dump: a dump is a file of System Exclusive messages, each starting with the byte F0.`;
  }
  if (/QY10 HEADER ERROR/.test(error) && noBlock) {
    return 'The file holds System Exclusive messages, but its first one is not a QY10 bulk dump message.';
  }
  if (/SIZE ERROR|EOF/.test(error)) {
    return 'The dump is cut short: it ends inside a block. The transfer stopped early or the file is incomplete; ' +
      'the listing shows everything before the cut. Receive or copy the dump again.';
  }
  if (/BLOCK \d+ HEADER ERROR/.test(error)) {
    return 'A block\'s header is damaged: the listing stops there. The dump was changed on the way; receive it again.';
  }
  if (result.option === 'c' && /^BLOCK \d+ CHECK SUM ERROR/m.test(latin1(result.out))) {
    return 'Blocks that fail their checksum hold bytes that changed on the way from the device. Receive the dump ' +
      'again rather than send this one back: the device would take wrong data.';
  }
  if (result.option === 'c' && /^0 BLOCKS : /m.test(latin1(result.out))) {
    return 'The dump holds no block of data: there is nothing in it to check or to send back.';
  }
  if (error) return 'The dump is damaged at this point: the listing shows everything before it.';
  return '';
}

/// `title`: the tab's name for the run; `bytes`: the dump it ran on.
export function showStatus(result, title, bytes) {
  const status = $('status');
  const error = $('error');
  const messages = terminalText(result.err);
  // A run that ended early: its last messages say why.
  const ended = messages.includes('*** VEK NORMAL END ***');
  status.dataset.status = String(result.status);
  status.textContent = statusText(result, ended) + ' · ' + title;
  status.title = `status ${result.status}`;
  status.className = 'status ' + (result.status === 0 || compared(result) ? 'ok' : 'bad');
  const last = ended ? '' : errorOf(messages);
  error.textContent = last;
  error.hidden = !last;
  // A check of a dump without blocks is a problem whatever its status.
  const noBlocks = result.option === 'c' && /^0 BLOCKS : /m.test(latin1(result.out));
  const why = (result.status === 0 || compared(result)) && !noBlocks ? '' : explain(result, last, bytes);
  $('explain').textContent = why;
  $('explain').hidden = !why;
  const pre = $('messages');
  pre.textContent = messages;
  pre.classList.toggle('bad', result.status !== 0 && !compared(result));
  $('save-listing').disabled = false;
  $('save-messages').disabled = false;
}

/// While a tab is being made, nothing of the previous one stays.
export function showBusy(text) {
  const status = $('status');
  status.dataset.status = '';
  status.textContent = text;
  status.title = '';
  status.className = 'status busy';
  $('error').hidden = true;
  $('error').textContent = '';
  $('explain').hidden = true;
  $('messages').textContent = '';
  $('save-listing').disabled = true;
  $('save-messages').disabled = true;
}
