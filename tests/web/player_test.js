// The page's player (web/player.js) under Node with a sink that records what
// it is given, on small MIDI files written out byte by byte here, so that
// every expected time is worked out by hand from the tempo.
//   node player_test.js
'use strict';
const assert = require('assert');
const { createPlayer, PLAYER } = require('../../web/player.js');

// Division 480 throughout: a quarter note is 480 ticks.
const vlq = (n) => {
  const out = [n & 0x7f];
  for (n = Math.floor(n / 128); n > 0; n = Math.floor(n / 128)) out.unshift((n & 0x7f) | 0x80);
  return out;
};
function smf(tracks) {
  const bytes = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, tracks.length, 0x01, 0xe0];
  for (const events of tracks) {
    const body = [];
    for (const [delta, ...data] of events) body.push(...vlq(delta), ...data);
    const n = body.length;
    bytes.push(0x4d, 0x54, 0x72, 0x6b, (n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255, ...body);
  }
  return Uint8Array.from(bytes);
}
const tempo = (us) => [0xff, 0x51, 0x03, (us >> 16) & 255, (us >> 8) & 255, us & 255];
const end = [0xff, 0x2f, 0x00];

/// A sink on a clock that runs `speed` times faster than the real one, so a
/// test of seconds of music takes a fraction of that.
function recordingSink(speed = 20) {
  const t0 = Date.now();
  const sent = [];
  return {
    sent,
    now: () => (Date.now() - t0) * speed,
    send: (data, at) => sent.push({ data: [...data], at }),
  };
}
function play(bytes, options, ms, speed = 20) {
  return new Promise((resolve) => {
    const sink = recordingSink(speed);
    let ended = null;
    const p = createPlayer(bytes, sink, options, { onEnd: (why) => { ended = why; } });
    setTimeout(() => {
      if (p.playing) p.stop();
      resolve({ sent: sink.sent, ended });
    }, ms / speed);
  });
}
const hex = (d) => Buffer.from(d).toString('hex');
const isReset = (d) => (d[0] & 0xf0) === 0xb0 && (d[1] === 123 || d[1] === 121);

const tests = [];
const test = (name, f) => tests.push({ name, f });

test('tempo changes: times from each change on', async () => {
  // 120 bpm (500,000 us a quarter) to 60 bpm at tick 960: a quarter takes
  // 500 ms, then 1000 ms. Running status on the second and fourth notes.
  const file = smf([
    [[0, ...tempo(500000)], [960, ...tempo(1000000)], [0, ...end]],
    [[0, 0x90, 60, 100], [480, 62, 100], [480, 0x90, 64, 100], [480, 65, 100], [480, 0x80, 65, 0], [0, ...end]],
  ]);
  const { sent, ended } = await play(file, {}, 4000);
  const notes = sent.filter((s) => !isReset(s.data));
  assert.deepStrictEqual(notes.map((s) => hex(s.data)), ['903c64', '903e64', '904064', '904164', '804100']);
  const t0 = notes[0].at;
  assert.deepStrictEqual(notes.map((s) => Math.round((s.at - t0) * 1000) / 1000), [0, 500, 1000, 2000, 3000]);
  assert.strictEqual(ended, 'end');
  // The end: 123 and 121 on channel 1, the only one used, after the last note.
  const resets = sent.slice(notes.length);
  assert.deepStrictEqual(resets.map((s) => hex(s.data)), ['b07b00', 'b07900']);
  assert.ok(resets[0].at >= notes[notes.length - 1].at);
});

test('tracks merged by tick, the earlier track first at the same tick', async () => {
  const file = smf([
    [[0, ...tempo(500000)], [0, ...end]],
    [[240, 0x91, 50, 90], [240, 0x81, 50, 0], [0, ...end]],
    [[0, 0x99, 36, 100], [240, 0x89, 36, 0], [0, 0x99, 38, 100], [240, 0x89, 38, 0], [0, ...end]],
  ]);
  const { sent } = await play(file, {}, 2000);
  const notes = sent.filter((s) => !isReset(s.data));
  assert.deepStrictEqual(notes.map((s) => hex(s.data)),
    ['992464', '91325a', '892400', '992664', '813200', '892600']);
  const t0 = notes[0].at;
  assert.deepStrictEqual(notes.map((s) => Math.round((s.at - t0) * 1000) / 1000), [0, 250, 250, 250, 500, 500]);
  // Both channels used get the resets.
  assert.deepStrictEqual(sent.slice(notes.length).map((s) => hex(s.data)).sort(),
    ['b17900', 'b17b00', 'b97900', 'b97b00']);
});

test('a loop starts over at the file\'s length, not at its last event', async () => {
  // One bar of 4/4 at 120 bpm (2000 ms) ending at its end-of-track; the last
  // note is off at tick 960 (1000 ms).
  const file = smf([
    [[0, ...tempo(500000)], [0, 0xff, 0x58, 4, 4, 2, 24, 8], [1920, ...end]],
    [[0, 0x92, 48, 80], [960, 0x82, 48, 0], [960, ...end]],
  ]);
  const { sent, ended } = await play(file, { loop: true }, 5500);
  const notes = sent.filter((s) => !isReset(s.data));
  assert.ok(notes.length >= 6, `${notes.length} events in 5.5 s of a 2 s loop`);
  const t0 = notes[0].at;
  assert.deepStrictEqual(notes.slice(0, 6).map((s) => [hex(s.data), Math.round((s.at - t0) * 1000) / 1000]),
    [['923050', 0], ['823000', 1000], ['923050', 2000], ['823000', 3000], ['923050', 4000], ['823000', 5000]]);
  assert.strictEqual(ended, 'stop');
  assert.deepStrictEqual(sent.slice(notes.length).map((s) => hex(s.data)), ['b27b00', 'b27900']);
});

test('Stop: nothing more than the window ahead, then the resets', async () => {
  // A note every quarter at 120 bpm for a minute.
  const events = [];
  for (let i = 0; i < 120; ++i) events.push([i === 0 ? 0 : 480, 0x93, 60, 100]);
  const file = smf([[[0, ...tempo(500000)], [0, ...end]], [...events, [0, ...end]]]);
  const speed = 1;
  const sink = recordingSink(speed);
  const p = createPlayer(file, sink, {}, {});
  await new Promise((r) => setTimeout(r, 1300));
  const stopAt = sink.now();
  p.stop();
  const notes = sink.sent.filter((s) => !isReset(s.data));
  // Notes at 0, 500, 1000 ms (and 1500 only if the window reached it).
  assert.ok(notes.every((s) => s.at <= stopAt + PLAYER.windowMs + PLAYER.leadMs), 'a note handed over beyond the window');
  assert.ok(notes.length >= 3 && notes.length <= 4, `${notes.length} notes before Stop at ${stopAt.toFixed(0)} ms`);
  const resets = sink.sent.slice(notes.length);
  assert.deepStrictEqual(resets.map((s) => hex(s.data)), ['b37b00', 'b37900']);
  assert.ok(resets[0].at - stopAt < 200, 'the resets come more than 200 ms after Stop');
  assert.ok(!p.playing);
});

test('a sink that can drop what it holds gets the resets at once', async () => {
  const file = smf([[[0, ...tempo(500000)], [0, ...end]], [[0, 0x90, 60, 100], [100, 0x90, 61, 100], [4000, 0x80, 60, 0], [0, ...end]]]);
  const sink = recordingSink(1);
  let cleared = 0;
  let closed = 0;
  sink.clear = () => { ++cleared; };
  sink.close = () => { ++closed; };
  const p = createPlayer(file, sink, {}, {});
  await new Promise((r) => setTimeout(r, 50));
  const stopAt = sink.now();
  p.stop();
  p.stop();
  const resets = sink.sent.filter((s) => isReset(s.data));
  assert.strictEqual(cleared, 1);
  assert.strictEqual(closed, 1);
  assert.strictEqual(resets.length, 2);
  assert.ok(resets.every((s) => s.at - stopAt < 5), 'resets not sent at once');
});

test('files the player cannot read are refused before anything is sent', async () => {
  for (const [bytes, why] of [
    [Uint8Array.from([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xe0]), /no header/],
    [Uint8Array.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0xe7, 0x28]), /time division/],
  ]) {
    const sink = recordingSink();
    assert.throws(() => createPlayer(bytes, sink, {}, {}), why);
    assert.strictEqual(sink.sent.length, 0);
  }
});

(async () => {
  let failed = 0;
  for (const t of tests) {
    try {
      await t.f();
    } catch (e) {
      ++failed;
      console.error(`FAIL ${t.name}: ${e.message}`);
    }
  }
  console.log(`${tests.length - failed} of ${tests.length} player tests passed`);
  process.exit(failed ? 1 : 0);
})();
