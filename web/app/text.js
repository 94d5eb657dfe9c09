// The library's output as text for the page: listings are bytes, and the
// messages are what a terminal would show.

// Each byte as one character: the listings are bytes (the hex dump's
// character column passes some through raw), and this keeps every one visible.
export function latin1(bytes, from = 0, to = bytes.length) {
  let s = '';
  for (let i = from; i < to; i += 8192) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(to, i + 8192)));
  }
  return s;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

/// Bytes as text: UTF-8 where they are valid UTF-8 (file names are), else
/// each byte as one character, so that every byte stays visible.
export function text(bytes, from = 0, to = bytes.length) {
  const part = bytes.subarray(from, to);
  let ascii = true;
  for (let i = 0; i < part.length; ++i) {
    if (part[i] >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return latin1(part);
  try {
    return utf8.decode(part);
  } catch (e) {
    return latin1(part);
  }
}

/// A control character as something that can be seen: C0 and DEL as their
/// Unicode pictures (one column wide, so the lines of a block header error
/// still line up), C1 as its code.
function visibleControls(line) {
  return line.replace(/[\x00-\x09\x0b-\x1f\x7f-\x9f]/g, (c) => {
    const code = c.charCodeAt(0);
    if (code < 0x20) return String.fromCharCode(0x2400 + code);
    if (code === 0x7f) return '\u2421';
    return `<${code.toString(16).toUpperCase()}>`;
  });
}

/// Standard error as a terminal shows it: each progress counter (a carriage
/// return, then "input = N") overwrites the one before. Every other control
/// byte comes from the dump itself (a damaged block header is written out as
/// characters) and is shown as a picture of itself, never acted on.
export function terminalText(bytes) {
  return text(bytes)
    .split('\n')
    .map((line) => {
      const progress = /^(?:\rinput = \d+)+/.exec(line);
      if (!progress) return visibleControls(line);
      const last = progress[0].slice(progress[0].lastIndexOf('\r') + 1);
      const rest = line.slice(progress[0].length);
      // A message written right after the progress counter is no part of it:
      // it starts its own line.
      return rest ? last + '\n' + visibleControls(rest) : last;
    })
    .join('\n');
}

/// The run's error: the lines after its last progress line, as the terminal
/// shows them (a block header error is two lines).
export function errorOf(messages) {
  const lines = messages.split('\n');
  let from = 0;
  lines.forEach((l, i) => {
    if (/^input = \d+$/.test(l) || l === '*** VEK START ***') from = i + 1;
  });
  const tail = lines.slice(from).filter((l) => l.trim() !== '');
  // Progress overwritten by the error itself stays the error.
  return tail.join('\n');
}
