// Plays an exported Standard MIDI File through a sink: anything with
//   now()             the sink's clock in milliseconds,
//   send(data, atMs)  one channel message (Uint8Array) at that time,
//   clear()           optional: drops what is scheduled and not yet sent,
//   close()           optional: called once the player is done with it.
// A Web MIDI output is such a sink; so is a synthesizer in the page. Events
// are handed over a short window ahead of their time, so that Stop is heard
// at once, and every channel the file used gets All Notes Off and Reset All
// Controllers when playing ends for whatever reason.

export const PLAYER = {
  windowMs: 120,  // how far ahead events are handed to the sink
  mostPerPump: 700,  // events handed over at one time, at most
  tickMs: 20,  // how often the window moves on
  leadMs: 60,  // the first event's distance from Play, so that none is late
};

/// One track of the file, read event by event as playing reaches it: a long
/// song of thousands of tracks starts at once and never holds all its events.
class TrackCursor {
  constructor(bytes, start, end, index) {
    this.bytes = bytes;
    this.pos = start;
    this.end = end;
    this.index = index;
    this.tick = 0;
    this.running = 0;
    this.done = false;
    // The event read last: a channel message (kind 'channel', status, d1,
    // d2, size) or a tempo change (kind 'tempo', usPerQuarter).
    this.kind = '';
  }
  vlq() {
    let v = 0;
    for (let i = 0; i < 4; ++i) {
      if (this.pos >= this.end) throw new Error('not a playable MIDI file: cut short');
      const b = this.bytes[this.pos++];
      v = v * 128 + (b & 0x7f);
      if (!(b & 0x80)) return v;
    }
    throw new Error('not a playable MIDI file: bad length');
  }
  /// Moves to the next channel message or tempo change; false at the end.
  next() {
    const bytes = this.bytes;
    while (!this.done && this.pos < this.end) {
      this.tick += this.vlq();
      let status = bytes[this.pos];
      if (status & 0x80) ++this.pos;
      else if (this.running) status = this.running;
      else throw new Error('not a playable MIDI file: data byte without a status');
      if (status === 0xff) {
        const type = bytes[this.pos++];
        const len = this.vlq();
        const at = this.pos;
        this.pos += len;
        this.running = 0;
        if (type === 0x2f) break;
        if (type === 0x51 && len === 3) {
          this.kind = 'tempo';
          this.usPerQuarter = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
          return true;
        }
        continue;
      }
      if (status === 0xf0 || status === 0xf7) {
        // System Exclusive is not a channel message: not played.
        this.pos += this.vlq();
        this.running = 0;
        continue;
      }
      if (status > 0xf0) throw new Error('not a playable MIDI file: unexpected system message');
      this.running = status;
      this.size = (status & 0xe0) === 0xc0 ? 2 : 3;
      if (this.pos + this.size - 1 > this.end) throw new Error('not a playable MIDI file: cut short');
      this.kind = 'channel';
      this.status = status;
      this.d1 = bytes[this.pos++];
      this.d2 = this.size === 3 ? bytes[this.pos++] : 0;
      return true;
    }
    this.done = true;
    return false;
  }
}

/// The file's tracks, ready to be read from the start: { division, tracks }
/// with each track's byte range.
function smfTracks(bytes) {
  const fail = (why) => {
    throw new Error('not a playable MIDI file: ' + why);
  };
  const u32 = (p) => ((bytes[p] << 24) | (bytes[p + 1] << 16) | (bytes[p + 2] << 8) | bytes[p + 3]) >>> 0;
  const id = (p) => String.fromCharCode(bytes[p], bytes[p + 1], bytes[p + 2], bytes[p + 3]);
  if (bytes.length < 14 || id(0) !== 'MThd') fail('no header');
  const trackCount = (bytes[10] << 8) | bytes[11];
  const division = (bytes[12] << 8) | bytes[13];
  if (division & 0x8000 || division === 0) fail('unsupported time division');
  const tracks = [];
  for (let pos = 8 + u32(4); tracks.length < trackCount && pos + 8 <= bytes.length; ) {
    const end = pos + 8 + u32(pos + 4);
    if (end > bytes.length) fail('track cut short');
    if (id(pos) === 'MTrk') tracks.push({ start: pos + 8, end });
    pos = end;
  }
  return { division, tracks };
}

/// The events of all tracks on one time line, in tick order (at the same
/// tick, the earlier track first, each track in its own order), with their
/// times in milliseconds; tempo changes are taken as the line reaches them,
/// which is the order they take effect in.
export class Timeline {
  constructor(bytes) {
    this.bytes = bytes;
    this.file = smfTracks(bytes);
    this.segments = [{ tick: 0, ms: 0, msPerTick: 500 / this.file.division }];
    this.lengthTick = 0;
    this.restart();
  }
  restart() {
    this.passes = this.heap ? this.passes + 1 : 0;
    this.heap = [];
    for (const [i, t] of this.file.tracks.entries()) {
      const c = new TrackCursor(this.bytes, t.start, t.end, i);
      if (c.next()) this.push(c);
      else this.lengthTick = Math.max(this.lengthTick, c.tick);
    }
  }
  before(a, b) {
    return a.tick < b.tick || (a.tick === b.tick && a.index < b.index);
  }
  push(c) {
    const h = this.heap;
    h.push(c);
    for (let i = h.length - 1; i > 0; ) {
      const up = (i - 1) >> 1;
      if (!this.before(h[i], h[up])) break;
      [h[i], h[up]] = [h[up], h[i]];
      i = up;
    }
  }
  popTop() {
    const h = this.heap;
    const top = h[0];
    const last = h.pop();
    if (h.length) {
      h[0] = last;
      for (let i = 0; ; ) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < h.length && this.before(h[l], h[m])) m = l;
        if (r < h.length && this.before(h[r], h[m])) m = r;
        if (m === i) break;
        [h[i], h[m]] = [h[m], h[i]];
        i = m;
      }
    }
    return top;
  }
  /// The earliest event not yet taken: { tick, ms, data } or null at the end.
  peek() {
    while (this.heap.length) {
      const c = this.heap[0];
      if (c.kind === 'tempo') {
        // Later passes of a loop keep the map of the first.
        if (!this.passes) this.tempo(c.tick, c.usPerQuarter);
        this.advance();
        continue;
      }
      return c;
    }
    return null;
  }
  advance() {
    const c = this.popTop();
    if (c.next()) this.push(c);
    else this.lengthTick = Math.max(this.lengthTick, c.tick);
  }
  tempo(tick, usPerQuarter) {
    const last = this.segments[this.segments.length - 1];
    const seg = { tick, ms: last.ms + (tick - last.tick) * last.msPerTick, msPerTick: usPerQuarter / 1000 / this.file.division };
    if (tick === last.tick) this.segments[this.segments.length - 1] = seg;
    else this.segments.push(seg);
  }
  msAt(tick) {
    const segs = this.segments;
    let lo = 0;
    for (let hi = segs.length - 1; lo < hi; ) {
      const mid = (lo + hi + 1) >> 1;
      if (segs[mid].tick <= tick) lo = mid;
      else hi = mid - 1;
    }
    return segs[lo].ms + (tick - segs[lo].tick) * segs[lo].msPerTick;
  }
  tickAt(ms) {
    const segs = this.segments;
    let lo = 0;
    for (let hi = segs.length - 1; lo < hi; ) {
      const mid = (lo + hi + 1) >> 1;
      if (segs[mid].ms <= ms) lo = mid;
      else hi = mid - 1;
    }
    return segs[lo].tick + (ms - segs[lo].ms) / segs[lo].msPerTick;
  }
  /// The channel of each track's first channel message.
  firstChannels() {
    const channels = new Set();
    for (const [i, t] of this.file.tracks.entries()) {
      const c = new TrackCursor(this.bytes, t.start, t.end, i);
      while (c.next()) {
        if (c.kind === 'channel') {
          channels.add(c.status & 0x0f);
          break;
        }
      }
    }
    return channels;
  }
}

/// Starts playing `bytes` (an exported MIDI file) through `sink` at once.
/// options.loop: start over at the file's end until stopped.
/// callbacks.onPosition(seconds, tick): the position being heard, about every
/// frame; callbacks.onEnd(reason): once, when playing ended ('end' or 'stop').
/// Returns { stop(), playing, setLoop(bool) }.
export function createPlayer(bytes, sink, options = {}, callbacks = {}) {
  const line = new Timeline(bytes);
  // Every channel the file uses gets the resets: those played, and each
  // track's first one, found when playing ends (a long song has thousands
  // of tracks: not worth a wait before the first note).
  const channels = new Set();
  let loop = Boolean(options.loop);
  const start = sink.now() + PLAYER.leadMs;
  let offset = 0;  // milliseconds added to the file's times on this pass
  let lengthMs = -1;  // known once the first pass has been read to its end
  let lastAt = start;  // the latest time handed to the sink
  let finished = false;
  let timer = null;
  let frame = null;

  function pump() {
    if (finished) return;
    const horizon = sink.now() + PLAYER.windowMs;
    // A dense stretch is handed over across a few pumps rather than in one
    // long one; the window's lead absorbs it.
    for (let count = 0; count < PLAYER.mostPerPump; ++count) {
      const e = line.peek();
      if (!e) {
        if (lengthMs < 0) lengthMs = line.msAt(line.lengthTick);
        if (!loop || lengthMs <= 0) break;
        // The next pass starts at the file's length, not at its last event.
        offset += lengthMs;
        line.restart();
        if (!line.peek()) break;
        continue;
      }
      const at = start + offset + line.msAt(e.tick);
      if (at > horizon) break;
      const data = e.size === 3 ? Uint8Array.of(e.status, e.d1, e.d2) : Uint8Array.of(e.status, e.d1);
      channels.add(e.status & 0x0f);
      sink.send(data, at);
      lastAt = Math.max(lastAt, at);
      line.advance();
    }
    if (!line.peek() && !loop && lengthMs >= 0 && sink.now() >= start + offset + lengthMs) finish('end');
  }

  function position() {
    if (finished) return;
    // The pass being heard: the window may have started the next one.
    const heard = sink.now() - start;
    let ms = Math.max(0, heard >= offset || lengthMs <= 0 ? heard - offset : heard - offset + lengthMs);
    if (lengthMs >= 0) ms = Math.min(ms, lengthMs);
    if (callbacks.onPosition) callbacks.onPosition(ms / 1000, line.tickAt(ms));
    frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(position) : setTimeout(position, 16);
  }

  function silence() {
    // What is already scheduled would sound after the resets: dropped where
    // the sink can, else the resets come after it.
    let at = sink.now();
    if (typeof sink.clear === 'function') sink.clear();
    else at = Math.max(at, lastAt);
    for (const ch of line.firstChannels()) channels.add(ch);
    for (const ch of [...channels].sort((a, b) => a - b)) {
      sink.send(Uint8Array.of(0xb0 | ch, 123, 0), at);
      sink.send(Uint8Array.of(0xb0 | ch, 121, 0), at);
    }
  }

  function finish(reason) {
    if (finished) return;
    finished = true;
    clearInterval(timer);
    if (frame !== null) {
      if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
      clearTimeout(frame);
    }
    try {
      silence();
    } finally {
      if (typeof sink.close === 'function') sink.close();
      if (callbacks.onEnd) callbacks.onEnd(reason);
    }
  }

  pump();
  timer = setInterval(pump, PLAYER.tickMs);
  position();
  return {
    stop: () => finish('stop'),
    get playing() {
      return !finished;
    },
    setLoop(on) {
      loop = Boolean(on);
    },
  };
}

/// A Web MIDI output as a sink.
export function webMidiSink(output) {
  return {
    now: () => performance.now(),
    send: (data, atMs) => output.send(data, atMs),
    clear: typeof output.clear === 'function' ? () => output.clear() : undefined,
  };
}
