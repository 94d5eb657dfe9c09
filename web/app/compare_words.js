// The lines of a comparison (`vek A v B`: "PATH: OLD -> NEW", "- PATH VALUE",
// "+ PATH VALUE") told in words, grouped by song and pattern: "Pattern 03 C2:
// note E4 at 002-3-00 added". PATH points into A's document, or into B's for
// a "+" line, so both documents are at hand to say what the path is. Note,
// drum, chord and voice names and time positions are the listing's own
// texts, which the library gives (vek_name): describe() takes them through
// name(kind, value), and namesAsked() says which it will want, so that the
// page asks the library once for all of them.
//
// No module imports: the page bundles it, and the tests load it as it is.

const PATTERN_TRACKS = ['C1', 'C2', 'BS', 'RT'];
const DRUMS = 30;  // the program that makes the listing name notes as drums

const SETUP_FIELDS = {
  click: 'click condition',
  clock: 'clock condition',
  song_rec_type: 'song record type',
  pattern_rec_type: 'pattern record type',
  midi_control: 'MIDI control',
  transpose: 'transpose',
  song_rec_channel: 'song record channel',
  pattern_rec_channel: 'pattern record channel',
  current_track: 'current track',
  pattern_number: 'pattern number',
  end_marker: 'end marker',
  rest: 'the bytes after the end marker',
};

/// One line of v's output: { sign: '' | '-' | '+', path, tokens, old, value }
/// (value is NEW for a value line); null for a line that is none of these.
export function parseLine(line) {
  const sign = line.startsWith('- ') ? '-' : line.startsWith('+ ') ? '+' : '';
  if (sign) {
    const rest = line.slice(2);
    const blank = rest.indexOf(' ');
    if (blank < 0) return null;
    const value = parseJson(rest.slice(blank + 1));
    if (value === undefined) return null;
    const path = rest.slice(0, blank);
    return { sign, path, tokens: pointerTokens(path), old: undefined, value };
  }
  const colon = line.indexOf(': ');
  if (colon < 0) return null;
  const path = line.slice(0, colon);
  const rest = line.slice(colon + 2);
  // A string may hold " -> " itself: the split is where both sides are JSON.
  for (let at = rest.indexOf(' -> '); at >= 0; at = rest.indexOf(' -> ', at + 1)) {
    const old = parseJson(rest.slice(0, at));
    const value = parseJson(rest.slice(at + 4));
    if (old !== undefined && value !== undefined) return { sign, path, tokens: pointerTokens(path), old, value };
  }
  return null;
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch (e) {
    return undefined;
  }
}

/// The reference tokens of an RFC 6901 pointer ("" is the whole document).
export function pointerTokens(path) {
  if (path === '') return [];
  return path
    .slice(1)
    .split('/')
    .map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
}

/// "WHAT changed" (or removed, added), for a value too long to show.
function changed(p, what) {
  return `${what} ${p.sign === '-' ? 'removed' : p.sign === '+' ? 'added' : 'changed'}`;
}

const pad2 = (n) => String(n).padStart(2, '0');
const hex2 = (n) => Number(n).toString(16).toUpperCase().padStart(2, '0');
const plural = (n, one, many = one + 's') => `${n} ${n === 1 ? one : many}`;

/// A value as the sentence shows it: strings in quotes, null as "none",
/// lists and objects in the one-line form v wrote them in.
function shown(value) {
  if (value === null) return 'none';
  if (typeof value === 'string') return `"${value}"`;
  if (typeof value === 'object') return oneLine(value);
  return String(value);
}

function oneLine(value) {
  if (Array.isArray(value)) return '[' + value.map(oneLine).join(', ') + ']';
  if (value && typeof value === 'object') {
    return '{' + Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}: ${oneLine(v)}`).join(', ') + '}';
  }
  return JSON.stringify(value);
}

/// What the item of the sequence is: its group and the prefix of its lines.
function itemIdentity(item, index) {
  if (item && typeof item === 'object' && 'pattern' in item) {
    return { kind: 'pattern', key: `pattern ${item.pattern}`, label: `Pattern ${pad2(item.pattern)}` };
  }
  if (item && typeof item === 'object' && 'song' in item) {
    return { kind: 'song', key: `song ${item.song}/${item.track}`, group: `song ${item.song}`, song: item.song };
  }
  if (item && typeof item === 'object' && 'raw' in item) {
    return { kind: 'raw', key: 'raw', label: `Raw stretch at item ${index + 1}` };
  }
  return { kind: 'other', key: 'other', label: `Item ${index + 1}` };
}

/// The index in `to`'s sequence of the item at index k of `from`'s: the one
/// with the same pattern number (or song and track; or the raw stretch),
/// counted in order; -1 when there is none.
function itemIn(from, to, k) {
  const f = itemKeys(from);
  const key = f.keys[k];
  if (key === undefined || key === 'other') return -1;
  const at = itemKeys(to).index.get(`${f.nth[k]} ${key}`);
  return at === undefined ? -1 : at;
}

// Made once per document, as a long comparison asks line after line: each
// item's key, its count among the items of that key, and the index of each.
const keysOf = new WeakMap();
function itemKeys(doc) {
  const items = (doc && Array.isArray(doc.sequence) && doc.sequence) || [];
  if (!keysOf.has(items)) {
    const keys = items.map((item, i) => itemIdentity(item, i).key);
    const seen = new Map();
    const nth = keys.map((key) => {
      const n = seen.get(key) || 0;
      seen.set(key, n + 1);
      return n;
    });
    const index = new Map(keys.map((key, i) => [`${nth[i]} ${key}`, i]));
    keysOf.set(items, { keys, nth, index });
  }
  return keysOf.get(items);
}

// Whether the listing names the notes at each index of an event list as
// drums: from `start` (an RT track), after a program 30, until another
// program. Made once per list.
const drumsOf = new WeakMap();
function drumsBefore(events, start, e) {
  const key = events;
  let byStart = drumsOf.get(key);
  if (!byStart) drumsOf.set(key, (byStart = new Map()));
  let states = byStart.get(start);
  if (!states) {
    states = new Uint8Array(events.length + 1);
    let drums = start;
    for (let i = 0; i < events.length; ++i) {
      states[i] = drums ? 1 : 0;
      if (events[i] && typeof events[i] === 'object' && 'program' in events[i]) drums = events[i].program === DRUMS;
    }
    states[events.length] = drums ? 1 : 0;
    byStart.set(start, states);
  }
  return states[Math.min(e, events.length)] === 1;
}

/// Every [kind, value] that describe() will look up for these lines.
export function namesAsked(lines, a, b) {
  const asks = new Map();
  describe(lines, a, b, (kind, value) => {
    asks.set(`${kind} ${value}`, [kind, value]);
    return '';
  });
  return [...asks.values()];
}

/// Groups of sentences in the order v wrote their first lines:
/// [{ key, title, items: [{ line, text, target, row }] }]. `target` is the
/// pointer of the value in A's document where there is one, `row` that of
/// its song, setup, pattern, track or item in A's (for a "+" line, the A
/// counterpart of B's; "" or a list's pointer when A has none).
export function describe(lines, a, b, name) {
  const groups = new Map();
  const say = new Words(a, b, name);
  for (const line of lines) {
    if (line === '') continue;
    let told = null;
    const parsed = parseLine(line);
    if (parsed) {
      try {
        told = say.line(parsed);
      } catch (e) {
        told = null;  // a path this page does not know: said as it stands
      }
    }
    if (!told) told = { group: 'other', title: 'Other differences', text: line, target: '', row: '' };
    if (!groups.has(told.group)) groups.set(told.group, { key: told.group, title: told.title, items: [] });
    groups.get(told.group).items.push({ line, text: told.text, target: told.target, row: told.row });
  }
  return [...groups.values()];
}

class Words {
  constructor(a, b, name) {
    this.a = a || {};
    this.b = b || {};
    this.name = name;
  }

  named(kind, value, fallback = String(value)) {
    return this.name(kind, value) || fallback;
  }

  time(ticks) {
    return this.named('time', ticks, `${ticks} ticks`);
  }

  voice(v) {
    const n = this.name('voice', v);
    return n ? `${v} (${n})` : String(v);
  }

  pan(v) {
    const letter = this.name('pan', v);
    if (!letter) return String(v);
    return v > 2 ? `${letter} (${v})` : letter;
  }

  songTrack(k) {
    return this.named('song_track', k, `track ${k}`);
  }

  /// What changed, was removed or added: "OLD -> NEW", "VALUE removed".
  change(p, what, form = shown) {
    const lead = what ? what + ' ' : '';
    if (p.sign === '-') return `${lead}${form(p.value)} removed`;
    if (p.sign === '+') return `${lead}${form(p.value)} added`;
    return `${lead}${form(p.old)} -> ${form(p.value)}`;
  }

  line(p) {
    const t = p.tokens;
    const doc = p.sign === '+' ? this.b : this.a;
    const target = p.sign === '+' ? '' : p.path;
    switch (t[0]) {
      case 'songs':
        return this.song(p, doc, target);
      case 'setup':
        return this.setup(p, target);
      case 'sequence':
        return this.sequence(p, doc, target);
      default:
        return this.dump(p);
    }
  }

  dump(p) {
    const field = p.tokens[0];
    const kinds = { all: 'a full dump', song: 'a song data dump' };
    let text;
    if (p.tokens.length !== 1) text = `${p.path.slice(1)}: ${this.change(p, '')}`;
    else if (field === 'kind') text = this.change(p, '', (v) => kinds[v] || shown(v));
    else if (field === 'device') text = this.change(p, 'device number');
    else if (field === 'format') text = this.change(p, 'format byte', (v) => (typeof v === 'number' ? hex2(v) : shown(v)));
    else if (field === 'vek_dump') text = this.change(p, 'document version');
    else text = this.change(p, field);
    const row = p.sign === '+' ? '' : p.path;
    return { group: 'dump', title: 'The dump', text: 'The dump: ' + text, target: row, row };
  }

  song(p, doc, target) {
    const t = p.tokens;
    const i = Number(t[1]);
    const title = `Song ${i + 1}`;
    const aSongs = this.a.songs || [];
    const row = Number.isInteger(i) && i < aSongs.length ? `/songs/${i}` : '/songs';
    const out = (text, prefix = title) => ({ group: `song ${i + 1}`, title, text: `${prefix}: ${text}`, target, row });
    if (t.length === 1) return null;
    if (t.length === 2) return out(p.sign === '-' ? 'song header removed' : 'song header added');
    const field = t[2];
    const j = t.length > 3 ? Number(t[3]) : -1;
    const trackOf = (n) => `${title} ${this.songTrack(n + 1)}`;
    if (field === 'tempo' && t.length === 3) return out(this.change(p, 'tempo'));
    if (field === 'voices' && j >= 0 && t.length === 4) return out(this.change(p, 'voice', (v) => this.voice(v)), trackOf(j));
    if (field === 'bend' && j >= 0 && t.length === 4) return out(this.change(p, 'pitch bend'), trackOf(j));
    if (field === 'volume' && j >= 0 && t.length === 4) return out(this.change(p, 'volume'), trackOf(j));
    if (field === 'pan' && j >= 0 && t.length === 4) return out(this.change(p, 'pan', (v) => this.pan(v)), trackOf(j));
    if (field === 'rest' && t.length === 3) return out(changed(p, 'the bytes after the beat/measure map'));
    if (field === 'measures' && j >= 0) {
      const runs = (doc.songs[i] && doc.songs[i].measures) || [];
      const run = runs[j];
      const of = (r) => `measures ${r.from} to ${r.to} ` + ('beat' in r ? `in ${r.beat}` : `with the beat byte ${r.byte}`);
      if (t.length === 4) return out(`${of(p.value)} ${p.sign === '-' ? 'removed' : 'added'}`);
      const member = { from: 'first measure', to: 'last measure', beat: 'beat', byte: 'beat byte' }[t[4]] || t[4];
      const value = (v) => (t[4] === 'beat' && typeof v === 'string' ? v : shown(v));
      return out(`${of(run)}: ${this.change(p, member, value)}`);
    }
    return out(this.change(p, t.slice(2).join(' ')));
  }

  setup(p, target) {
    const t = p.tokens;
    const out = (text) => ({ group: 'setup', title: 'Setup', text: `Setup: ${text}`, target, row: this.a.setup ? '/setup' : '' });
    if (t.length === 1) return out(p.sign === '-' ? 'setup block removed' : 'setup block added');
    if (t[1] === 'pattern_sequence' && t.length === 3) {
      const n = Number(t[2]) + 1;
      if (p.sign) return out(`pattern sequence entry ${n} (${shown(p.value)}) ${p.sign === '-' ? 'removed' : 'added'}`);
      return out(`pattern sequence entry ${n}: ${this.change(p, '')}`);
    }
    if (t[1] === 'rest' && t.length === 2) return out(changed(p, SETUP_FIELDS.rest));
    if (t.length === 2 && SETUP_FIELDS[t[1]]) return out(this.change(p, SETUP_FIELDS[t[1]]));
    return out(this.change(p, t.slice(1).join(' ')));
  }

  sequence(p, doc, target) {
    const t = p.tokens;
    const k = Number(t[1]);
    const items = doc.sequence || [];
    // A whole element added or removed is the line's own value.
    const item = t.length === 2 && p.sign ? p.value : items[k];
    if (t.length < 2 || !item) return null;
    const id = itemIdentity(item, k);
    const kA = p.sign === '+' ? itemIn(this.b, this.a, k) : k;
    const itemRow = kA >= 0 ? `/sequence/${kA}` : '/sequence';
    if (id.kind === 'pattern') return this.pattern(p, item, id, itemRow, kA, target);
    if (id.kind === 'song') {
      const title = `Song ${item.song}`;
      const prefix = `${title} ${this.songTrack(item.track)}`;
      const out = (text) => ({ group: id.group, title, text: `${prefix}: ${text}`, target, row: itemRow });
      if (t.length === 2) return out(`track ${p.sign === '-' ? 'removed' : 'added'} (${this.notes(item.events)})`);
      return out(this.track(p, t.slice(2), item, false));
    }
    const out = (text) => ({ group: id.key, title: id.kind === 'raw' ? 'Raw stretches' : 'Other items', text: `${id.label}: ${text}`, target, row: itemRow });
    if (t.length === 2) {
      const what = id.kind === 'raw' ? `raw stretch of ${plural((item.raw || []).length, 'event')}` : 'item';
      return out(`${what} ${p.sign === '-' ? 'removed' : 'added'}`);
    }
    if (id.kind === 'raw' && t[2] === 'raw' && t.length >= 4) return out(this.event(p, item.raw, Number(t[3]), t.slice(4), false));
    return out(this.change(p, t.slice(2).join(' ')));
  }

  notes(events) {
    return plural((events || []).filter((e) => e && 'note' in e).length, 'note');
  }

  pattern(p, item, id, itemRow, kA, target) {
    const t = p.tokens;
    const patternA = kA >= 0 ? this.a.sequence[kA] : null;
    const named = patternA || item;
    const title = id.label + ('name' in named ? ` "${named.name}"` : '');
    const out = (text, prefix = id.label, row = itemRow) => ({ group: id.key, title, text: `${prefix}: ${text}`, target, row });
    if (t.length === 2) {
      const name = 'name' in item ? `"${item.name}" ` : '';
      return out(`pattern ${name}${p.sign === '-' ? 'removed' : 'added'}`);
    }
    const field = t[2];
    const j = t.length > 3 ? Number(t[3]) : -1;
    if (field === 'tracks' && j >= 0) {
      const track = t.length === 4 && p.sign ? p.value : item.tracks[j];
      const trackName = track && track.track;
      let row = itemRow;
      if (p.sign !== '+') row = `${itemRow}/tracks/${j}`;
      else if (patternA && patternA.tracks) {
        const at = patternA.tracks.findIndex((x) => x && x.track === trackName);
        if (at >= 0) row = `${itemRow}/tracks/${at}`;
      }
      const prefix = `${id.label} ${trackName}`;
      if (t.length === 4) return out(`track ${p.sign === '-' ? 'removed' : 'added'} (${this.notes(track.events)})`, prefix, row);
      return out(this.track(p, t.slice(4), track, trackName === 'RT'), prefix, row);
    }
    if (field === 'pattern' && t.length === 3) return out(this.change(p, 'pattern number'));
    if (field === 'beat' && j >= 0 && t.length === 4 && !p.sign) {
      const beatA = item.beat;
      // The beat as B has it, where B's pattern is known; else A's with this change.
      const kB = itemIn(this.a, this.b, Number(t[1]));
      const other = kB >= 0 ? this.b.sequence[kB] : null;
      const beatB = other && Array.isArray(other.beat) ? [...other.beat] : [...beatA];
      beatB[j] = p.value;
      if (j === 1 && beatA[0] !== beatB[0]) return out(`beat unit ${p.old} -> ${p.value}`);
      return out(`beat ${beatA.join('/')} -> ${beatB.join('/')}`);
    }
    if (field === 'bars' && t.length === 3) return out(this.change(p, 'bars'));
    if (field === 'name' && t.length === 3) return out(this.change(p, 'name'));
    if (field === 'name_bytes' && t.length === 3) return out(this.change(p, 'name bytes', String));
    if (field === 'voices' && j >= 0 && t.length === 4) {
      return out(this.change(p, 'voice', (v) => this.voice(v)), `${id.label} ${PATTERN_TRACKS[j] || j + 1}`);
    }
    if (field === 'unknown' && t.length === 3) return out(this.change(p, 'the six unknown header bytes', String));
    if (field === 'tempo' && t.length === 3) return out(this.change(p, 'tempo'));
    return out(this.change(p, t.slice(2).join(' ')));
  }

  /// A line within a track (`rest` the tokens after the track's pointer).
  track(p, rest, track, drums) {
    const field = rest[0];
    if (field === 'events' && rest.length >= 2) return this.event(p, track.events, Number(rest[1]), rest.slice(2), drums);
    if (field === 'end' && rest.length === 1) {
      if (p.sign) return this.change(p, 'track end at', (v) => this.time(v));
      return `track end moved from ${this.time(p.old)} to ${this.time(p.value)}`;
    }
    if (field === 'code' && rest.length === 1) return this.change(p, 'track start code');
    if (field === 'track' && rest.length === 1) return this.change(p, 'track name', String);
    return this.change(p, rest.join(' '));
  }

  /// A line about event e of a list, or about one of its members (`rest`).
  event(p, events, e, rest, drums) {
    const ev = rest.length === 0 && p.sign ? p.value : events[e];
    drums = drumsBefore(events, drums, e);
    const what = this.eventName(ev, drums);
    const at = typeof ev.at === 'number' ? ` at ${this.time(ev.at)}` : '';
    if (rest.length === 0) return `${what}${at} ${p.sign === '-' ? 'removed' : 'added'}`;
    const member = rest[0];
    if (member === 'at' && rest.length === 1 && !p.sign) {
      return `${what} moved from ${this.time(p.old)} to ${this.time(p.value)}`;
    }
    const noteName = (n) => this.named(drums ? 'drum' : 'note', n);
    const members = {
      note: ['pitch', noteName],
      velocity: ['velocity'],
      gate: ['gate'],
      control: ['controller'],
      value: ['value'],
      bytes: ['bytes', String],
    };
    if (member === 'chord' && rest.length === 2) {
      if (rest[1] === '0') members.chord = ['root', (v) => this.named('chord_root', v)];
      if (rest[1] === '1') members.chord = ['type', (v) => this.named('chord_type', v)];
    }
    if (!p.sign && rest.length === 1 && this.singleValue(ev) === member) {
      // An event of one value: "program 30 at 001-1-00 -> program 31".
      return `${what}${at} -> ${this.eventName({ ...ev, [member]: p.value }, drums)}`;
    }
    const [label, form] = members[member] || [rest.join(' ')];
    return `${what}${at}: ${this.change(p, label, form || shown)}`;
  }

  /// The member of an event that is its one value ("program" of a program).
  singleValue(ev) {
    const keys = Object.keys(ev).filter((k) => k !== 'at' && k !== 'bytes');
    return keys.length === 1 ? keys[0] : null;
  }

  eventName(ev, drums) {
    if (!ev || typeof ev !== 'object') return 'event';
    if ('note' in ev) return drums ? `drum ${this.named('drum', ev.note)}` : `note ${this.named('note', ev.note)}`;
    if ('chord' in ev && Array.isArray(ev.chord)) {
      const [root, type] = ev.chord;
      const r = this.name('chord_root', root);
      const c = this.name('chord_type', type);
      return r && c ? `chord ${r} ${c}` : `chord ${root} ${type}`;
    }
    if ('control' in ev) return `control ${ev.control} value ${ev.value}`;
    if ('program' in ev) return `program ${ev.program}`;
    if ('channel' in ev) return `channel ${ev.channel}`;
    if ('tilde' in ev) return `tilde ${ev.tilde}`;
    if ('velo_off' in ev) return `VELO_OFF ${ev.velo_off}`;
    if ('offset' in ev) return `offset ${ev.offset}`;
    if ('p' in ev) return `P${pad2(ev.p)}`;
    if ('f8' in ev) return `${plural(ev.f8, 'F8 byte')}`;
    if ('delta' in ev) return `delta ${ev.delta}`;
    if ('pattern_header' in ev) return 'pattern header';
    if ('track_start' in ev) return `track start ${ev.track_start}`;
    if ('track_end' in ev) return 'track end';
    if ('pattern_end' in ev) return 'pattern end';
    if ('unfinished' in ev) return 'unfinished event';
    return `event ${oneLine(ev)}`;
  }
}
