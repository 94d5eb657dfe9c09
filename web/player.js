// Plays an exported Standard MIDI File through a sink: anything with
//   now()             the sink's clock in milliseconds,
//   send(data, atMs)  one channel message (Uint8Array) at that time,
//   clear()           optional: drops what is scheduled and not yet sent,
//   close()           optional: called once the player is done with it.
// A Web MIDI output is such a sink; so is a synthesizer in the page. Events
// are handed over a short window ahead of their time, so that Stop is heard
// at once, and every channel the file used gets All Notes Off and Reset All
// Controllers when playing ends for whatever reason.
'use strict';

const PLAYER = {
  windowMs: 120,  // how far ahead events are handed to the sink
  tickMs: 25,  // how often the window moves on
  leadMs: 60,  // the first event's distance from Play, so that none is late
};

/// The file's channel messages on one time line: each with its tick, its time
/// in milliseconds from the file's start (tempo changes honoured) and its
/// bytes; the file's length in ticks and milliseconds; the channels used; and
/// the tempo and time signature maps for the cursor.
function playableEvents(bytes) {
  const fail = (why) => {
    throw new Error('not a playable MIDI file: ' + why);
  };
  const u32 = (p) => ((bytes[p] << 24) | (bytes[p + 1] << 16) | (bytes[p + 2] << 8) | bytes[p + 3]) >>> 0;
  const id = (p) => String.fromCharCode(bytes[p], bytes[p + 1], bytes[p + 2], bytes[p + 3]);
  if (bytes.length < 14 || id(0) !== 'MThd') fail('no header');
  const headerEnd = 8 + u32(4);
  const trackCount = (bytes[10] << 8) | bytes[11];
  const division = (bytes[12] << 8) | bytes[13];
  if (division & 0x8000 || division === 0) fail('unsupported time division');

  const events = [];  // { tick, order, data }
  const tempos = [];
  const timeSignatures = [];
  let lengthTick = 0;
  let order = 0;
  let pos = headerEnd;
  for (let t = 0; t < trackCount && pos + 8 <= bytes.length; ) {
    const chunkEnd = pos + 8 + u32(pos + 4);
    if (chunkEnd > bytes.length) fail('track cut short');
    if (id(pos) !== 'MTrk') {
      pos = chunkEnd;
      continue;
    }
    ++t;
    let p = pos + 8;
    let tick = 0;
    let running = 0;
    const vlq = () => {
      let v = 0;
      for (let i = 0; i < 4; ++i) {
        if (p >= chunkEnd) fail('cut short');
        const b = bytes[p++];
        v = v * 128 + (b & 0x7f);
        if (!(b & 0x80)) return v;
      }
      fail('bad length');
    };
    while (p < chunkEnd) {
      tick += vlq();
      let status = bytes[p];
      if (status & 0x80) ++p;
      else if (running) status = running;
      else fail('data byte without a status');
      if (status === 0xff) {
        const type = bytes[p++];
        const len = vlq();
        if (type === 0x51 && len === 3) {
          tempos.push({ tick, usPerQuarter: (bytes[p] << 16) | (bytes[p + 1] << 8) | bytes[p + 2], order: order++ });
        } else if (type === 0x58 && len >= 2) {
          timeSignatures.push({ tick, numerator: bytes[p], denominator: 2 ** bytes[p + 1] });
        }
        p += len;
        running = 0;
        if (type === 0x2f) break;
        continue;
      }
      if (status === 0xf0 || status === 0xf7) {
        // System Exclusive is not a channel message: not played.
        p += vlq();
        running = 0;
        continue;
      }
      if (status > 0xf0) fail('unexpected system message');
      running = status;
      const size = (status & 0xe0) === 0xc0 ? 2 : 3;
      if (p + size - 1 > chunkEnd) fail('cut short');
      const data = new Uint8Array(size);
      data[0] = status;
      for (let i = 1; i < size; ++i) data[i] = bytes[p++];
      events.push({ tick, order: order++, data });
    }
    lengthTick = Math.max(lengthTick, tick);
    pos = chunkEnd;
  }
  // Stable by tick: at the same tick, the earlier track first, each track's
  // events in their own order.
  events.sort((a, b) => a.tick - b.tick || a.order - b.order);
  tempos.sort((a, b) => a.tick - b.tick || a.order - b.order);
  timeSignatures.sort((a, b) => a.tick - b.tick);

  // The tempo map as segments: from each change on, milliseconds per tick.
  const segments = [{ tick: 0, ms: 0, msPerTick: 500 / division }];
  for (const t of tempos) {
    const last = segments[segments.length - 1];
    const ms = last.ms + (t.tick - last.tick) * last.msPerTick;
    const seg = { tick: t.tick, ms, msPerTick: t.usPerQuarter / 1000 / division };
    if (t.tick === last.tick) segments[segments.length - 1] = seg;
    else segments.push(seg);
  }
  const msAt = (tick) => {
    let lo = 0;
    for (let hi = segments.length - 1; lo < hi; ) {
      const mid = (lo + hi + 1) >> 1;
      if (segments[mid].tick <= tick) lo = mid;
      else hi = mid - 1;
    }
    const s = segments[lo];
    return s.ms + (tick - s.tick) * s.msPerTick;
  };
  const tickAt = (ms) => {
    let lo = 0;
    for (let hi = segments.length - 1; lo < hi; ) {
      const mid = (lo + hi + 1) >> 1;
      if (segments[mid].ms <= ms) lo = mid;
      else hi = mid - 1;
    }
    const s = segments[lo];
    return s.tick + (ms - s.ms) / s.msPerTick;
  };
  const channels = new Set();
  for (const e of events) {
    e.ms = msAt(e.tick);
    channels.add(e.data[0] & 0x0f);
  }
  return {
    division,
    events,
    lengthTick,
    lengthMs: msAt(lengthTick),
    channels: [...channels].sort((a, b) => a - b),
    timeSignatures,
    msAt,
    tickAt,
  };
}

/// Starts playing `bytes` (an exported MIDI file) through `sink` at once.
/// options.loop: start over at the file's end until stopped.
/// callbacks.onPosition(seconds, tick): the position being heard, about every
/// frame; callbacks.onEnd(reason): once, when playing ended ('end' or 'stop').
/// Returns { stop(), playing, channels, lengthMs, setLoop(bool) }.
function createPlayer(bytes, sink, options = {}, callbacks = {}) {
  const song = playableEvents(bytes);
  let loop = Boolean(options.loop) && song.lengthMs > 0;
  const start = sink.now() + PLAYER.leadMs;
  let next = 0;  // the next event to hand over
  let offset = 0;  // milliseconds added to the file's times on this pass
  let lastAt = start;  // the latest time handed to the sink
  let finished = false;
  let timer = null;
  let frame = null;

  function pump() {
    const horizon = sink.now() + PLAYER.windowMs;
    for (;;) {
      if (next >= song.events.length) {
        if (!loop) break;
        // The next pass starts at the file's length, not at its last event.
        offset += song.lengthMs;
        next = 0;
        if (!song.events.length) break;
      }
      const e = song.events[next];
      const at = start + offset + e.ms;
      if (at > horizon) break;
      sink.send(e.data, at);
      lastAt = Math.max(lastAt, at);
      ++next;
    }
    if (!loop && next >= song.events.length && sink.now() >= start + offset + song.lengthMs) finish('end');
  }

  function position() {
    if (finished) return;
    let ms = sink.now() - start;
    if (ms < 0) ms = 0;
    if (loop || ms > song.lengthMs) ms = song.lengthMs > 0 ? (loop ? ms % song.lengthMs : song.lengthMs) : 0;
    if (callbacks.onPosition) callbacks.onPosition(ms / 1000, song.tickAt(ms));
    frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(position) : setTimeout(position, 16);
  }

  function silence() {
    // What is already scheduled would sound after the resets: dropped where
    // the sink can, else the resets come after it.
    let at = sink.now();
    if (typeof sink.clear === 'function') sink.clear();
    else at = Math.max(at, lastAt);
    for (const ch of song.channels) {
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
    channels: song.channels,
    lengthMs: song.lengthMs,
    setLoop(on) {
      loop = Boolean(on) && song.lengthMs > 0;
    },
  };
}

/// A Web MIDI output as a sink.
function webMidiSink(output) {
  return {
    now: () => performance.now(),
    send: (data, atMs) => output.send(data, atMs),
    clear: typeof output.clear === 'function' ? () => output.clear() : undefined,
  };
}

if (typeof module === 'object' && module.exports) module.exports = { playableEvents, createPlayer, webMidiSink, PLAYER };
