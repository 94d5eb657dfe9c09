// Piano rolls of the exported MIDI files: time across, pitch up, drum notes
// on named rows. Drawn from the files' notes only.

// General MIDI percussion names, as the drum tracks' notes arrive in the files.
export const GM_DRUM_NAMES = {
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
export function noteName(key) {
  return PITCH_CLASSES[key % 12] + (Math.floor(key / 12) - 2);
}

const ROLL = {
  labelWidth: 104,
  rulerHeight: 14,
  markerHeight: 14,
  drumRow: 12,
  pxPerQuarter: 24,
  maxExtent: 1e7,  // the widest scroll extent, in pixels
  maxPixels: 8e6,
};

/// Bar lines (ticks) from the conductor's time signatures, up to `length`.
export function barTicks(timeSignatures, division, length) {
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

function rollColours(host) {
  const style = getComputedStyle(host);
  const colour = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  return {
    background: colour('--roll-background', '#fbfbf7'),
    black: colour('--roll-black-key', '#efefe9'),
    bar: colour('--roll-bar', '#a9a99f'),
    beat: colour('--roll-beat', '#deded6'),
    text: colour('--roll-text', '#555'),
    note: colour('--roll-note', '#2f6db5'),
    drum: colour('--roll-drum', '#c2562b'),
  };
}

/// The first index in the sorted `list` whose key is at least `value`.
function lowerBound(list, value, key) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (key(list[mid]) < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/// A track's rows and its longest note, which the roll needs before drawing.
function trackLayout(track) {
  const layout = rollRows(track);
  layout.maxLength = 0;
  for (const n of track.notes) layout.maxLength = Math.max(layout.maxLength, n.end - n.tick);
  return layout;
}

/// How many lines words of WIDTHS (pixels) take, wrapped at LINE pixels with
/// a space of SPACE between them, as the browser wraps a heading: words kept
/// whole where they fit, a word wider than a line broken anywhere.
export function wrappedLines(widths, space, line) {
  let lines = 1;
  let x = 0;  // the width used on the current line
  for (let w of widths) {
    if (x > 0 && x + space + w <= line) {
      x += space + w;
      continue;
    }
    if (x > 0) ++lines;
    for (; w > line; w -= line) ++lines;
    x = w;
  }
  return lines;
}

/// The layout of every track worked out ahead, a slice at a time.
export async function layOutTracks(smf, sliceMs = 6) {
  let since = performance.now();
  for (const track of smf.tracks) {
    track.rollLayout = trackLayout(track);
    if (performance.now() - since > sliceMs) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      since = performance.now();
    }
  }
}

/// The piano roll of one parsed file in `host`: its tracks one under the
/// other, one sideways scroll and one zoom for all of them, the whole file
/// reachable. Only the tracks on screen exist as canvases, each as wide as
/// the window onto the roll, so memory stays bounded however long the song.
/// Returns { setCursor(tick), redraw(), destroy() }.
export function createFileRoll(host, smf, describe) {
  const [conductor, ...tracks] = smf.tracks;
  const length = Math.max(smf.length, smf.division);
  const narrow = (host.clientWidth || 600) < 500;
  const labelWidth = narrow ? 78 : ROLL.labelWidth;
  const headLine = 18;  // a heading's line height and padding, as in style.css
  const headPadding = 6;
  const gap = 10;
  const bars = barTicks(conductor ? conductor.timeSignatures : [], smf.division, length);
  const c = rollColours(host);

  const tools = document.createElement('div');
  tools.className = 'roll-tools';
  const zoomOut = document.createElement('button');
  zoomOut.className = 'button small';
  zoomOut.textContent = '−';
  zoomOut.setAttribute('aria-label', 'Zoom out');
  const zoomIn = document.createElement('button');
  zoomIn.className = 'button small';
  zoomIn.textContent = '+';
  zoomIn.setAttribute('aria-label', 'Zoom in');
  const whole = document.createElement('button');
  whole.className = 'button small';
  whole.textContent = 'Whole file';
  const where = document.createElement('span');
  where.className = 'roll-where';
  tools.append(zoomOut, zoomIn, whole, where);

  const area = document.createElement('div');
  area.className = 'roll-tracks';
  const cursor = document.createElement('div');
  cursor.className = 'roll-cursor';
  cursor.hidden = true;
  const scroller = document.createElement('div');
  scroller.className = 'roll-scroll';
  // The scroll bar under the tracks takes the keyboard: arrows move the
  // roll sideways.
  scroller.setAttribute('role', 'group');
  scroller.setAttribute('aria-label', 'Time across the piano roll');
  scroller.tabIndex = 0;
  const extent = document.createElement('div');
  extent.className = 'roll-extent';
  scroller.appendChild(extent);
  host.append(tools, area, scroller);

  // The layout of every track, drawn or not.
  const layout = [];
  for (const track of tracks) {
    const { rows, height: rowsHeight, maxLength } = track.rollLayout || trackLayout(track);
    const top = ROLL.rulerHeight + (track.markers.length ? ROLL.markerHeight : 0);
    const title = (track.name || 'track') + ' — ' + describe(track);
    layout.push({ track, title, rows, top, height: top + rowsHeight, y: 0, head: headLine + headPadding, maxLength, box: null });
  }
  area.appendChild(cursor);

  // Each heading gets the lines it needs at the area's width, so a narrow
  // window wraps it rather than cutting it; the tracks below move down. The
  // words are measured on a canvas in the heading's fonts, scaled by how the
  // page itself sets the first heading on one line.
  let placedWidth = -1;
  function place() {
    const width = area.clientWidth || host.clientWidth || 600;
    if (width === placedWidth || !layout.length) return;
    placedWidth = width;
    const box = document.createElement('div');
    box.className = 'track';
    box.style.visibility = 'hidden';
    const probe = document.createElement('h3');
    probe.style.whiteSpace = 'nowrap';
    probe.style.display = 'inline-block';
    const first = layout[0];
    const probeFacts = document.createElement('span');
    probe.append(first.track.name || 'track', probeFacts);
    probeFacts.textContent = first.title.slice((first.track.name || 'track').length);
    box.appendChild(probe);
    area.appendChild(box);
    const nameStyle = getComputedStyle(probe);
    const factsStyle = getComputedStyle(probeFacts);
    const font = (st) => `${st.fontStyle} ${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
    const ctx = document.createElement('canvas').getContext('2d');
    const cache = new Map();
    const measure = (f, word) => {
      const key = f + '\u0000' + word;
      let w = cache.get(key);
      if (w === undefined) {
        ctx.font = f;
        w = ctx.measureText(word).width;
        cache.set(key, w);
      }
      return w;
    };
    const nameFont = font(nameStyle);
    const factsFont = font(factsStyle);
    const widthsOf = (l) => {
      const name = l.track.name || 'track';
      return [
        ...name.split(' ').map((w) => measure(nameFont, w)),
        ...l.title.slice(name.length).split(' ').filter((w) => w !== '').map((w) => measure(factsFont, w)),
      ];
    };
    const words = widthsOf(first);
    const canvasWidth = words.reduce((a, w) => a + w, 0) + (words.length - 1) * measure(factsFont, ' ');
    const scale = Math.max(1, probe.getBoundingClientRect().width / Math.max(1, canvasWidth));
    box.remove();
    const space = measure(factsFont, ' ') * scale;
    // A pixel or two spare, for rounding the browser does and a canvas not.
    const line = Math.max(1, width - 2);
    let y = 0;
    for (const l of layout) {
      l.head = wrappedLines(widthsOf(l).map((w) => w * scale), space, line) * headLine + headPadding;
      l.y = y;
      if (l.box) {
        l.box.el.style.top = y + 'px';
        l.box.el.querySelector('h3').style.height = l.head + 'px';
      }
      y += l.head + l.height + gap;
    }
    area.style.height = Math.max(y, 1) + 'px';
  }
  place();

  const room = () => Math.max(120, (area.clientWidth || host.clientWidth || 600) - labelWidth - 2);
  const fit = () => room() / length;
  const widest = ROLL.maxExtent / length;
  let pxPerTick = Math.min(widest, Math.max(ROLL.pxPerQuarter / smf.division, fit()));
  let cursorTick = -1;

  function sizeExtent() {
    extent.style.width = Math.ceil(labelWidth + length * pxPerTick + 2) + 'px';
    zoomOut.disabled = pxPerTick <= fit() * 1.0001;
    zoomIn.disabled = pxPerTick >= Math.min(widest, (16 * ROLL.pxPerQuarter) / smf.division);
  }

  function drawLabels(canvas, l) {
    const ctx = sizeCanvas(canvas, labelWidth, l.height);
    ctx.fillStyle = c.background;
    ctx.fillRect(0, 0, labelWidth, l.height);
    ctx.font = '10px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    for (const r of l.rows) {
      if (r.black) {
        ctx.fillStyle = c.black;
        ctx.fillRect(0, l.top + r.y, labelWidth, r.height);
      }
      ctx.fillStyle = c.text;
      if (r.label) ctx.fillText(r.label, 4, l.top + r.y + r.height / 2, labelWidth - 8);
    }
  }

  function drawRoll(l) {
    const canvas = l.box.roll;
    const width = room();
    const left = scroller.scrollLeft;
    const first = left / pxPerTick;
    const last = (left + width) / pxPerTick;
    const x = (tick) => tick * pxPerTick - left;
    const rowsHeight = l.height - l.top;
    const ctx = sizeCanvas(canvas, width, l.height);
    ctx.fillStyle = c.background;
    ctx.fillRect(0, 0, width, l.height);
    for (const r of l.rows) {
      if (!r.black) continue;
      ctx.fillStyle = c.black;
      ctx.fillRect(0, l.top + r.y, width, r.height);
    }
    ctx.font = '10px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    const from = Math.max(0, lowerBound(bars, first, (b) => b.tick) - 1);
    let lastLabel = -1e9;
    for (let i = from; i < bars.length && bars[i].tick <= last; ++i) {
      const bar = bars[i];
      for (let b = 1; b < bar.beats; ++b) {
        const bx = Math.round(x(bar.tick + b * bar.beatTicks)) + 0.5;
        if (bx >= 0 && bx < width) {
          ctx.fillStyle = c.beat;
          ctx.fillRect(bx, l.top, 1, rowsHeight);
        }
      }
      const bx = Math.round(x(bar.tick));
      ctx.fillStyle = c.bar;
      ctx.fillRect(bx, l.top, 1, rowsHeight);
      if (bx - lastLabel >= 22) {
        ctx.fillStyle = c.text;
        ctx.fillText(String(i + 1), bx + 2, ROLL.rulerHeight / 2);
        lastLabel = bx;
      }
    }
    ctx.fillStyle = c.text;
    for (const m of l.track.markers) {
      if (m.tick >= first - 2000 && m.tick <= last) ctx.fillText(m.text, x(m.tick) + 2, ROLL.rulerHeight + ROLL.markerHeight / 2);
    }
    const rowOf = l.rowOf || (l.rowOf = new Map(l.rows.map((r) => [(r.drum ? 1000 : 0) + r.key, r])));
    const notes = l.track.notes;
    for (let i = lowerBound(notes, first - l.maxLength, (n) => n.tick); i < notes.length && notes[i].tick <= last; ++i) {
      const n = notes[i];
      if (n.end < first) continue;
      const drum = n.channel === DRUM_CHANNEL;
      const r = rowOf.get((drum ? 1000 : 0) + n.key);
      ctx.globalAlpha = 0.4 + (0.6 * n.velocity) / 127;
      ctx.fillStyle = drum ? c.drum : c.note;
      const w = Math.max(drum ? 3 : 2, (n.end - n.tick) * pxPerTick - 0.5);
      ctx.fillRect(x(n.tick), l.top + r.y + 0.5, w, Math.max(1, r.height - 1));
    }
    ctx.globalAlpha = 1;
    if (!notes.length) {
      ctx.fillStyle = c.text;
      ctx.fillText('no notes', 6, l.top + rowsHeight / 2);
    }
  }

  function makeBox(l) {
    const box = document.createElement('div');
    box.className = 'track';
    box.style.top = l.y + 'px';
    const h = document.createElement('h3');
    h.textContent = l.track.name || 'track';
    const facts = document.createElement('span');
    facts.textContent = l.title.slice(h.textContent.length);
    h.appendChild(facts);
    h.style.height = l.head + 'px';
    const row = document.createElement('div');
    row.className = 'roll-host';
    const labels = document.createElement('canvas');
    labels.className = 'roll-labels';
    labels.setAttribute('aria-hidden', 'true');
    const roll = document.createElement('canvas');
    roll.className = 'roll';
    roll.setAttribute('role', 'img');
    const notes = l.track.notes;
    const barOf = (tick) => Math.max(1, lowerBound(bars, tick + 1, (b) => b.tick));
    roll.setAttribute(
      'aria-label',
      `Piano roll of ${l.track.name || 'a track'}: ` +
        (notes.length
          ? `${notes.length} note${notes.length === 1 ? '' : 's'} from bar ${barOf(notes[0].tick)} to bar ${barOf(notes[notes.length - 1].tick)}`
          : 'no notes'),
    );
    row.append(labels, roll);
    box.append(h, row);
    drawLabels(labels, l);
    l.box = { el: box, roll };
    drawRoll(l);
    area.appendChild(box);
  }

  // Which tracks are near the screen: those exist, the rest do not.
  let queued = false;
  function update() {
    queued = false;
    if (!host.isConnected || !area.offsetParent) return;
    const rect = area.getBoundingClientRect();
    const margin = 600;
    const from = -rect.top - margin;
    const to = window.innerHeight - rect.top + margin;
    for (const l of layout) {
      const bottom = l.y + l.head + l.height + gap;
      const near = bottom >= from && l.y <= to;
      if (near && !l.box) makeBox(l);
      else if (!near && l.box) {
        l.box.el.remove();
        l.box = null;
      }
    }
    showWhere();
  }
  function schedule() {
    if (queued) return;
    queued = true;
    requestAnimationFrame(update);
  }
  function redraw() {
    for (const l of layout) if (l.box) drawRoll(l);
    placeCursor();
    showWhere();
  }
  function showWhere() {
    const first = Math.floor(scroller.scrollLeft / pxPerTick);
    const last = Math.min(length, Math.ceil((scroller.scrollLeft + room()) / pxPerTick));
    host.dataset.firstTick = String(first);
    host.dataset.lastTick = String(last);
    host.dataset.drawn = String(layout.filter((l) => l.box).length);
    const bar = (tick) => Math.max(1, lowerBound(bars, tick + 1, (b) => b.tick));
    where.textContent = `bars ${bar(first)}–${bar(Math.max(first, last - 1))} of ${bars.length > 1 ? bar(length - 1) : 1}`;
  }
  function placeCursor() {
    if (cursorTick < 0) {
      cursor.hidden = true;
      return;
    }
    const x = cursorTick * pxPerTick - scroller.scrollLeft;
    cursor.hidden = x < 0 || x > room();
    cursor.style.transform = `translateX(${Math.round(labelWidth + 1 + x)}px)`;
  }
  function zoom(to) {
    const width = room();
    const centre = (scroller.scrollLeft + width / 2) / pxPerTick;
    pxPerTick = Math.min(widest, (16 * ROLL.pxPerQuarter) / smf.division, Math.max(fit(), to));
    sizeExtent();
    scroller.scrollLeft = Math.max(0, centre * pxPerTick - width / 2);
    redraw();
  }

  let scrollQueued = false;
  scroller.addEventListener('scroll', () => {
    if (scrollQueued) return;
    scrollQueued = true;
    requestAnimationFrame(() => {
      scrollQueued = false;
      redraw();
    });
  });
  // A sideways wheel or Shift and the wheel over the tracks moves them all.
  area.addEventListener(
    'wheel',
    (e) => {
      const dx = e.deltaX || (e.shiftKey ? e.deltaY : 0);
      if (!dx) return;
      e.preventDefault();
      scroller.scrollLeft += dx;
    },
    { passive: false },
  );
  zoomIn.addEventListener('click', () => zoom(pxPerTick * 2));
  zoomOut.addEventListener('click', () => zoom(pxPerTick / 2));
  whole.addEventListener('click', () => zoom(fit()));
  window.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', schedule);
  const resize = new ResizeObserver(() => {
    place();
    sizeExtent();
    redraw();
    schedule();
  });
  resize.observe(area);
  sizeExtent();
  update();

  return {
    setCursor(tick) {
      cursorTick = tick;
      if (tick >= 0) {
        // The cursor stays in sight: the roll turns a page when it reaches the edge.
        const x = tick * pxPerTick - scroller.scrollLeft;
        if (x < 0 || x > room() * 0.92) scroller.scrollLeft = Math.max(0, tick * pxPerTick - room() * 0.08);
      }
      placeCursor();
    },
    redraw: () => {
      redraw();
      schedule();
    },
    scroller,
    destroy() {
      window.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      resize.disconnect();
    },
  };
}
