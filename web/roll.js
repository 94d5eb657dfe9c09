// Piano rolls of the exported MIDI files: time across, pitch up, drum notes
// on named rows. Drawn from the files' notes only.
'use strict';

// General MIDI percussion names, as the drum tracks' notes arrive in the files.
const GM_DRUM_NAMES = {
  35: 'Bass Drum 2', 36: 'Bass Drum 1', 37: 'Side Stick', 38: 'Snare 1', 39: 'Hand Clap',
  40: 'Snare 2', 41: 'Low Floor Tom', 42: 'Closed Hi-Hat', 43: 'High Floor Tom', 44: 'Pedal Hi-Hat',
  45: 'Low Tom', 46: 'Open Hi-Hat', 47: 'Low-Mid Tom', 48: 'Hi-Mid Tom', 49: 'Crash 1',
  50: 'High Tom', 51: 'Ride 1', 52: 'Chinese Cymbal', 53: 'Ride Bell', 54: 'Tambourine',
  55: 'Splash', 56: 'Cowbell', 57: 'Crash 2', 58: 'Vibraslap', 59: 'Ride 2',
  60: 'Hi Bongo', 61: 'Low Bongo', 62: 'Mute Hi Conga', 63: 'Open Hi Conga', 64: 'Low Conga',
  65: 'High Timbale', 66: 'Low Timbale', 67: 'High Agogo', 68: 'Low Agogo', 69: 'Cabasa',
  70: 'Maracas', 71: 'Short Whistle', 72: 'Long Whistle', 73: 'Short Guiro', 74: 'Long Guiro',
  75: 'Claves', 76: 'Hi Wood Block', 77: 'Low Wood Block', 78: 'Mute Cuica', 79: 'Open Cuica',
  80: 'Mute Triangle', 81: 'Open Triangle',
};
const PITCH_CLASSES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const DRUM_CHANNEL = 9;  // channel 10

/// Note 60 is C3, as the listings name notes.
function noteName(key) {
  return PITCH_CLASSES[key % 12] + (Math.floor(key / 12) - 2);
}

const ROLL = {
  labelWidth: 104,
  rulerHeight: 14,
  markerHeight: 14,
  drumRow: 12,
  pxPerQuarter: 24,
  maxWidth: 12000,
  maxPixels: 8e6,
};

/// Bar lines (ticks) from the conductor's time signatures, up to `length`.
function barTicks(timeSignatures, division, length) {
  const sigs = timeSignatures.length ? timeSignatures : [{ tick: 0, numerator: 4, denominator: 4 }];
  const bars = [];
  let sigIndex = 0;
  let tick = 0;
  while (tick <= length && bars.length < 100000) {
    while (sigIndex + 1 < sigs.length && sigs[sigIndex + 1].tick <= tick) ++sigIndex;
    const sig = sigs[sigIndex];
    bars.push({ tick, beats: sig.numerator || 4, beatTicks: (division * 4) / (sig.denominator || 4) });
    const barLength = ((sig.numerator || 4) * division * 4) / (sig.denominator || 4);
    tick += barLength > 0 ? barLength : division * 4;
  }
  return bars;
}

/// The rows of a track, top to bottom: a named row for each drum note used,
/// then the pitch range of its other notes.
function rollRows(track) {
  const drumKeys = new Set();
  let low = 128;
  let high = -1;
  for (const n of track.notes) {
    if (n.channel === DRUM_CHANNEL) {
      drumKeys.add(n.key);
    } else {
      low = Math.min(low, n.key);
      high = Math.max(high, n.key);
    }
  }
  const rows = [];
  for (const key of [...drumKeys].sort((a, b) => b - a)) {
    rows.push({ key, drum: true, label: GM_DRUM_NAMES[key] || noteName(key), height: ROLL.drumRow });
  }
  if (high >= 0) {
    low = Math.max(0, low - 2);
    high = Math.min(127, high + 2);
    const range = high - low + 1;
    const height = Math.max(3, Math.min(10, Math.floor(240 / range)));
    for (let key = high; key >= low; --key) {
      // Every row named where the names fit, else the Cs.
      const label = key % 12 === 0 || height >= 10 ? noteName(key) : '';
      rows.push({ key, drum: false, label, height, black: [1, 3, 6, 8, 10].includes(key % 12) });
    }
  }
  let y = 0;
  for (const r of rows) {
    r.y = y;
    y += r.height;
  }
  return { rows, height: Math.max(y, 24) };
}

function sizeCanvas(canvas, width, height) {
  const ratio = Math.min(window.devicePixelRatio || 1, Math.sqrt(ROLL.maxPixels / Math.max(1, width * height)));
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  canvas.style.width = width + 'px';
  canvas.style.height = height + 'px';
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

/// Draws one track of a parsed file into `host`: a fixed label column and a
/// roll that scrolls across. Returns the roll canvas.
function drawTrackRoll(host, smf, track, conductor) {
  const { rows, height: rowsHeight } = rollRows(track);
  const labelWidth = (host.clientWidth || 600) < 500 ? 78 : ROLL.labelWidth;
  const top = ROLL.rulerHeight + (track.markers.length ? ROLL.markerHeight : 0);
  const height = top + rowsHeight;
  const length = Math.max(smf.length, track.endTick, smf.division);
  // A short track fills the width; a long one scrolls, up to a cap.
  const room = (host.clientWidth || 600) - labelWidth - 2;
  let pxPerTick = Math.max(ROLL.pxPerQuarter / smf.division, room / length);
  if (length * pxPerTick > ROLL.maxWidth) pxPerTick = ROLL.maxWidth / length;
  const width = Math.max(120, Math.floor(length * pxPerTick) + 1);
  const x = (tick) => tick * pxPerTick;
  const style = getComputedStyle(host);
  const colour = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  const c = {
    background: colour('--roll-background', '#fbfbf7'),
    black: colour('--roll-black-key', '#efefe9'),
    bar: colour('--roll-bar', '#a9a99f'),
    beat: colour('--roll-beat', '#deded6'),
    text: colour('--roll-text', '#555'),
    note: colour('--roll-note', '#2f6db5'),
    drum: colour('--roll-drum', '#c2562b'),
  };

  const labels = document.createElement('canvas');
  labels.className = 'roll-labels';
  const lctx = sizeCanvas(labels, labelWidth, height);
  lctx.fillStyle = c.background;
  lctx.fillRect(0, 0, labelWidth, height);
  lctx.font = '10px system-ui, sans-serif';
  lctx.textBaseline = 'middle';
  lctx.fillStyle = c.text;
  for (const r of rows) {
    if (r.black) {
      lctx.fillStyle = c.black;
      lctx.fillRect(0, top + r.y, labelWidth, r.height);
      lctx.fillStyle = c.text;
    }
    if (r.label) lctx.fillText(r.label, 4, top + r.y + r.height / 2, labelWidth - 8);
  }

  const canvas = document.createElement('canvas');
  canvas.className = 'roll';
  const ctx = sizeCanvas(canvas, width, height);
  ctx.fillStyle = c.background;
  ctx.fillRect(0, 0, width, height);
  for (const r of rows) {
    if (!r.black) continue;
    ctx.fillStyle = c.black;
    ctx.fillRect(0, top + r.y, width, r.height);
  }
  const bars = barTicks(conductor ? conductor.timeSignatures : [], smf.division, length);
  ctx.font = '10px system-ui, sans-serif';
  ctx.textBaseline = 'middle';
  let lastLabel = -1e9;
  bars.forEach((bar, i) => {
    for (let b = 1; b < bar.beats; ++b) {
      const bx = Math.round(x(bar.tick + b * bar.beatTicks)) + 0.5;
      if (bx < width) {
        ctx.fillStyle = c.beat;
        ctx.fillRect(bx, top, 1, rowsHeight);
      }
    }
    const bx = Math.round(x(bar.tick));
    ctx.fillStyle = c.bar;
    ctx.fillRect(bx, top, 1, rowsHeight);
    if (bx - lastLabel >= 22) {
      ctx.fillStyle = c.text;
      ctx.fillText(String(i + 1), bx + 2, ROLL.rulerHeight / 2);
      lastLabel = bx;
    }
  });
  ctx.fillStyle = c.text;
  for (const m of track.markers) ctx.fillText(m.text, x(m.tick) + 2, ROLL.rulerHeight + ROLL.markerHeight / 2);

  const rowOf = new Map(rows.map((r) => [(r.drum ? 1000 : 0) + r.key, r]));
  for (const n of track.notes) {
    const drum = n.channel === DRUM_CHANNEL;
    const r = rowOf.get((drum ? 1000 : 0) + n.key);
    ctx.globalAlpha = 0.4 + (0.6 * n.velocity) / 127;
    ctx.fillStyle = drum ? c.drum : c.note;
    const w = Math.max(drum ? 3 : 2, x(n.end) - x(n.tick) - 0.5);
    ctx.fillRect(x(n.tick), top + r.y + 0.5, w, Math.max(1, r.height - 1));
  }
  ctx.globalAlpha = 1;
  if (!track.notes.length) {
    ctx.fillStyle = c.text;
    ctx.fillText('no notes', 6, top + rowsHeight / 2);
  }

  const scroller = document.createElement('div');
  scroller.className = 'roll-scroll';
  const cursor = document.createElement('div');
  cursor.className = 'roll-cursor';
  cursor.hidden = true;
  cursor.dataset.pxPerTick = String(pxPerTick);
  scroller.append(canvas, cursor);
  host.append(labels, scroller);
  return canvas;
}

if (typeof module === 'object' && module.exports) module.exports = { noteName, barTicks, GM_DRUM_NAMES };
