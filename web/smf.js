// Reads a Standard MIDI File far enough to draw it: track names, notes with
// their lengths, time signatures and markers. Display only: the files come
// from the library's own export.

/// The whole file at once.
export function parseSmf(bytes, maxTracks = Infinity) {
  const steps = smfSteps(bytes, maxTracks);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/// The file a few tracks at a time, giving the window back between them, so
/// that a song of thousands of tracks never stops it for long.
export async function parseSmfInSlices(bytes, sliceMs = 6) {
  const steps = smfSteps(bytes, Infinity);
  let since = performance.now();
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
    if (performance.now() - since > sliceMs) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      since = performance.now();
    }
  }
}

/// Reads the header and then one track per step; the result is the value of
/// the last step. With maxTracks, stops after that many (the conductor alone
/// names a file).
function* smfSteps(bytes, maxTracks) {
  let pos = 0;
  const fail = (why) => {
    throw new Error('not a readable MIDI file: ' + why);
  };
  const need = (n) => {
    if (pos + n > bytes.length) fail('cut short');
  };
  const u32 = () => {
    need(4);
    const v = ((bytes[pos] << 24) | (bytes[pos + 1] << 16) | (bytes[pos + 2] << 8) | bytes[pos + 3]) >>> 0;
    pos += 4;
    return v;
  };
  const u16 = () => {
    need(2);
    const v = (bytes[pos] << 8) | bytes[pos + 1];
    pos += 2;
    return v;
  };
  const vlq = (end) => {
    let v = 0;
    for (let i = 0; i < 4; ++i) {
      if (pos >= end) fail('cut short');
      const b = bytes[pos++];
      v = v * 128 + (b & 0x7f);
      if (!(b & 0x80)) return v;
    }
    fail('bad length');
  };
  const text = (a, b) => {
    let s = '';
    for (let i = a; i < b; ++i) s += String.fromCharCode(bytes[i]);
    return s;
  };
  const chunkId = () => {
    need(4);
    const id = text(pos, pos + 4);
    pos += 4;
    return id;
  };

  if (chunkId() !== 'MThd') fail('no header');
  const headerLength = u32();
  if (headerLength < 6) fail('short header');
  const headerEnd = pos + headerLength;
  const format = u16();
  const trackCount = u16();
  const division = u16();
  if (division & 0x8000 || division === 0) fail('unsupported time division');
  pos = headerEnd;

  const tracks = [];
  while (tracks.length < Math.min(trackCount, maxTracks) && pos + 8 <= bytes.length) {
    const id = chunkId();
    const length = u32();
    const end = pos + length;
    if (end > bytes.length) fail('track cut short');
    if (id !== 'MTrk') {
      pos = end;
      continue;
    }
    tracks.push(parseTrack(end));
    pos = end;
    yield tracks.length;
  }
  if (tracks.length < Math.min(trackCount, maxTracks)) fail('missing tracks');

  function parseTrack(end) {
    const track = {
      name: '',
      instrument: '',
      notes: [],
      timeSignatures: [],
      tempos: [],
      markers: [],
      texts: [],
      channels: [],
      endTick: 0,
    };
    const sounding = new Map();  // channel * 128 + key -> notes still on, oldest first
    const channels = new Set();
    let tick = 0;
    let running = 0;
    const noteOff = (ch, key) => {
      const open = sounding.get(ch * 128 + key);
      if (open && open.length) open.shift().end = tick;
    };
    while (pos < end) {
      tick += vlq(end);
      let status = bytes[pos];
      if (status & 0x80) {
        ++pos;
      } else {
        if (!running) fail('data byte without a status');
        status = running;
      }
      if (status === 0xff) {
        if (pos >= end) fail('cut short');
        const type = bytes[pos++];
        const len = vlq(end);
        if (pos + len > end) fail('cut short');
        const a = pos;
        pos += len;
        if (type === 0x03) track.name = text(a, pos);
        else if (type === 0x04) track.instrument = text(a, pos);
        else if (type === 0x06) track.markers.push({ tick, text: text(a, pos) });
        else if (type === 0x01) track.texts.push({ tick, text: text(a, pos) });
        else if (type === 0x51 && len === 3) {
          track.tempos.push({ tick, usPerQuarter: (bytes[a] << 16) | (bytes[a + 1] << 8) | bytes[a + 2] });
        } else if (type === 0x58 && len >= 2) {
          track.timeSignatures.push({ tick, numerator: bytes[a], denominator: 2 ** bytes[a + 1] });
        } else if (type === 0x2f) {
          break;
        }
        running = 0;
        continue;
      }
      if (status === 0xf0 || status === 0xf7) {
        const len = vlq(end);
        pos += len;
        running = 0;
        continue;
      }
      if (status >= 0xf0) fail('unexpected system message');
      running = status;
      const kind = status & 0xf0;
      const ch = status & 0x0f;
      const size = kind === 0xc0 || kind === 0xd0 ? 1 : 2;
      if (pos + size > end) fail('cut short');
      const d1 = bytes[pos];
      const d2 = size === 2 ? bytes[pos + 1] : 0;
      pos += size;
      if (kind === 0x90 && d2 > 0) {
        const note = { tick, end: -1, key: d1, velocity: d2, channel: ch };
        const k = ch * 128 + d1;
        if (!sounding.has(k)) sounding.set(k, []);
        sounding.get(k).push(note);
        track.notes.push(note);
        channels.add(ch);
      } else if (kind === 0x80 || kind === 0x90) {
        noteOff(ch, d1);
      }
    }
    track.endTick = tick;
    for (const note of track.notes) if (note.end < 0) note.end = tick;
    track.channels = [...channels].sort((a, b) => a - b);
    return track;
  }

  let length = 0;
  for (const t of tracks) length = Math.max(length, t.endTick);
  return { format, division, tracks, length, trackCount };
}
