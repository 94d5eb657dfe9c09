// The page's MIDI file reader and archive writer on hand-made files, and the
// name a received dump gets.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { parseSmf } = require('../../web/smf.js');
const { makeZip, crc32 } = require('../../web/zip.js');
const { noteName, barTicks } = require('../../web/roll.js');
const { receivedName } = require('../../web/device.js');

const chunk = (id, bytes) => {
  const len = bytes.length;
  return [...Buffer.from(id), len >>> 24, (len >> 16) & 255, (len >> 8) & 255, len & 255, ...bytes];
};
const header = (tracks, division) => chunk('MThd', [0, 1, 0, tracks, division >> 8, division & 255]);
const file = (...parts) => Uint8Array.from(parts.flat());

let passed = 0;
function test(name, body) {
  body();
  ++passed;
}

test('notes pair up by channel and key, with running status and note-on velocity 0 as note off', () => {
  const conductor = chunk('MTrk', [
    0x00, 0xff, 0x03, 0x04, ...Buffer.from('SONG'),
    0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,
    0x00, 0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4
    0x00, 0xff, 0x2f, 0x00]);
  const track = chunk('MTrk', [
    0x00, 0xff, 0x03, 0x05, ...Buffer.from('TRK 1'),
    0x00, 0xff, 0x04, 0x05, ...Buffer.from('Organ'),
    0x00, 0x90, 0x3c, 0x64,  // C3 on
    0x00, 0x40, 0x50,  // running status: E3 on
    0x83, 0x60, 0x3c, 0x00,  // 480 later: C3 off by velocity 0
    0x00, 0x80, 0x40, 0x00,  // E3 off
    0x00, 0x99, 0x24, 0x7f,  // a drum note on channel 10
    0x3c, 0x89, 0x24, 0x00,
    0x00, 0xff, 0x06, 0x08, ...Buffer.from('C Major7'),
    0x81, 0x70, 0xff, 0x2f, 0x00]);  // ends at 480 + 60 + 240
  const smf = parseSmf(file(header(2, 480), conductor, track));
  assert.strictEqual(smf.division, 480);
  assert.strictEqual(smf.tracks.length, 2);
  assert.deepStrictEqual(smf.tracks[0].timeSignatures, [{ tick: 0, numerator: 3, denominator: 4 }]);
  assert.strictEqual(smf.tracks[0].tempos[0].usPerQuarter, 500000);
  const t = smf.tracks[1];
  assert.strictEqual(t.name, 'TRK 1');
  assert.strictEqual(t.instrument, 'Organ');
  assert.deepStrictEqual(t.notes.map((n) => [n.tick, n.end, n.key, n.velocity, n.channel]),
    [[0, 480, 60, 100, 0], [0, 480, 64, 80, 0], [480, 540, 36, 127, 9]]);
  assert.deepStrictEqual(t.channels, [0, 9]);
  assert.deepStrictEqual(t.markers, [{ tick: 540, text: 'C Major7' }]);
  assert.strictEqual(t.endTick, 780);
  assert.strictEqual(smf.length, 780);
});

test('a repeated note on one key ends the oldest first; an unended note lasts to the track end', () => {
  const track = chunk('MTrk', [
    0x00, 0x90, 0x30, 0x40, 0x0a, 0x90, 0x30, 0x41, 0x0a, 0x80, 0x30, 0x00,
    0x0a, 0x90, 0x31, 0x40, 0x14, 0xff, 0x2f, 0x00]);
  const smf = parseSmf(file(header(1, 96), track));
  assert.deepStrictEqual(smf.tracks[0].notes.map((n) => [n.tick, n.end, n.key]), [[0, 20, 48], [10, 50, 48], [30, 50, 49]]);
});

test('damaged files are refused with a reason, not read past their end', () => {
  const good = file(header(1, 96), chunk('MTrk', [0x00, 0x90, 0x30, 0x40, 0x10, 0x80, 0x30, 0x00, 0x00, 0xff, 0x2f, 0x00]));
  const cases = [
    ['no header', Uint8Array.from(Buffer.from('RIFF....'))],
    ['missing tracks', good.subarray(0, 20)],
    ['track cut short', good.subarray(0, good.length - 1)],
    ['missing tracks', file(header(2, 96), chunk('MTrk', [0x00, 0xff, 0x2f, 0x00]))],
    ['data byte without a status', file(header(1, 96), chunk('MTrk', [0x00, 0x30, 0x40]))],
    ['cut short', file(header(1, 96), chunk('MTrk', [0x00, 0xff, 0x03, 0x09, 0x41]))],
    ['bad length', file(header(1, 96), chunk('MTrk', [0xff, 0xff, 0xff, 0xff, 0x00]))],
    ['unsupported time division', file(chunk('MThd', [0, 1, 0, 1, 0xe7, 0x28]))],
  ];
  for (const [why, bytes] of cases) {
    assert.throws(() => parseSmf(bytes), (e) => e.message.endsWith(why), why);
  }
});

test('note names put note 60 at C3, as the listings do; bar lines follow the signatures', () => {
  assert.deepStrictEqual([0, 23, 24, 60, 61, 127].map(noteName), ['C-2', 'B-1', 'C0', 'C3', 'C#3', 'G8']);
  const sigs = [{ tick: 0, numerator: 4, denominator: 4 }, { tick: 3840, numerator: 3, denominator: 4 }, { tick: 5280, numerator: 6, denominator: 8 }];
  assert.deepStrictEqual(barTicks(sigs, 480, 7000).map((b) => b.tick), [0, 1920, 3840, 5280, 6720]);
  assert.deepStrictEqual(barTicks([], 480, 3000).map((b) => b.tick), [0, 1920]);
});

test('the archive of all files unpacks to the same files', () => {
  assert.strictEqual(crc32(Buffer.from('123456789')), 0xcbf43926);
  const files = [
    { name: 'a-song1.mid', data: Uint8Array.from([0x4d, 0x54, 0x68, 0x64, 0, 1, 2, 255]) },
    { name: 'a-pattern01.mid', data: new Uint8Array(0) },
    { name: 'ä-pattern01-2.mid', data: Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) & 255) },
  ];
  const zip = makeZip(files);
  const p = path.join(os.tmpdir(), `vek-zip-${process.pid}.zip`);
  fs.writeFileSync(p, zip);
  const py = spawnSync('python3', ['-c', `
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist(): print(i.filename, hashlib.sha256(z.read(i)).hexdigest())`, p], { encoding: 'utf8' });
  fs.rmSync(p);
  if (py.error) {
    console.log('python3 not found: the archive is not unpacked');
    return;
  }
  assert.strictEqual(py.status, 0, py.stderr);
  const crypto = require('crypto');
  const want = files.map((f) => `${f.name} ${crypto.createHash('sha256').update(f.data).digest('hex')}`).join('\n') + '\n';
  assert.strictEqual(py.stdout, want);
});

test('a received dump is named qy10-YYYYMMDD-HHMMSS.syx in local time, every month as 01 to 12', () => {
  // Months as Date counts them, from 0; the name counts from 1.
  for (const [date, name] of [
    [new Date(2025, 11, 31, 23, 59, 58), 'qy10-20251231-235958.syx'],
    [new Date(2026, 0, 1, 0, 0, 0), 'qy10-20260101-000000.syx'],
    [new Date(2026, 8, 5, 7, 3, 9), 'qy10-20260905-070309.syx'],
  ]) {
    assert.strictEqual(receivedName(date), name);
  }
});

console.log(`${passed} page helper tests passed`);
