// One framed event into listing text: the musical kinds here, the structure of
// patterns and song tracks (headers, track starts and ends) below them.
#include <cstring>

#include "driver.h"
#include "dump.h"
#include "layout.h"
#include "sequence.h"
#include "sequence_framing.h"
#include "song.h"

namespace vek {

template <int16_t Mode>
[[gnu::always_inline]] inline char* put_event_head_as(RunState& rs, char* p, int16_t length);

namespace {

const char* const kPointerLabels[4] = {"POINTER C1", "POINTER C2", "POINTER BS", "POINTER RT"};
const char* const kTrackStartTexts[4] = {"TRACK C1 START", "TRACK C2 START", "TRACK BS START",
                                         "TRACK RT START"};
const char* const kQytTrackTexts[4] = {"@PATrk 5", "@PATrk 6", "@PATrk 7", "@PATrk 8"};

constexpr int kRhythmTrack = 3;

bool shows_hex(const RunState& rs) {
  return rs.list_mode == LIST_DUMP || rs.list_mode == LIST_ALL;
}

/// Sets one track's start from its pointer and returns the pointer.
int set_track_start(RunState& rs, int track, int offset) {
  const int v = rs.evt_buf[offset] * 256 + rs.evt_buf[offset + 1];
  rs.track_start[track] = v == NIBBLE_EMPTY ? NIBBLE_EMPTY : add_pos(rs.pattern_base, 2 * v);
  return v;
}

void set_track_table(RunState& rs) {
  rs.pattern_base = rs.stream_pos;
  for (int t = 0; t < 4; ++t) set_track_start(rs, t, layout::kPatternPointersAt + 2 * t);
}

void render_pattern_header(RunState& rs) {
  rs.in_pattern = 1;
  if (rs.list_mode == LIST_QYT) {
    write_qyt_pattern_header(rs);
  } else if (rs.out_on == 1) {
    list_pattern_header(rs);
  } else {
    // Nothing is written yet, but the track starts that follow must still
    // be recognised, or each would be reported as abnormal.
    set_track_table(rs);
  }
}

void render_pattern_end(RunState& rs, int16_t length) {
  hex_column(rs, 0, length);
  if (rs.list_mode == LIST_QYT) {
    rs.out.text("@END\n");
  } else {
    print_if_on(rs, " *** PATTERN END ***\n");
  }
  rs.in_pattern = 0;
}

int render_pattern_track_start(RunState& rs) {
  for (int t = 0; t < 4; ++t) {
    if (rs.stream_pos == rs.track_start[t]) {
      announce_pattern_track(rs, t);
      rs.ticks = 0;
      return 0;
    }
  }
  rs.out.printf("ABNOMAL TRACK START( %04X )", static_cast<unsigned>(rs.stream_pos) & 0xFFFF);
  return 1;
}

void render_song_track_start(RunState& rs) {
  rs.ticks = 0;
  const SongTrack st = split_nibbles(rs.evt_buf[1]);
  Writer& w = rs.out;
  if (rs.list_mode == LIST_QYT && st.song > 0) normal_end(rs);  // QYT holds the first song only
  switch (rs.list_mode) {
    case LIST_SC:
      rs.out_on = 1;
      w.text(kCommentRule);
      w.text(";   <MTrk>  Header Info.\n");
      w.text(";     Track No.    : ");
      w.dec(st.track + 2);
      w.text("\n;     Orignal      : SONG ");
      w.dec(st.song + 1);
      w.text(" TRACK ");
      w.dec(st.track + 1);
      w.text("\n;     Block Length : ???? (byte)\n");
      w.text(kCommentRule);
      w.text("@MTrk ");
      w.dec(st.track + 2);
      w.put('\n');
      print_time_position(rs);
      w.text("@CH ");
      w.dec(st.track + 2);
      break;
    case LIST_QYT:
      rs.out_on = 1;
      w.text(kCommentRule);
      w.text(";   <STrk>  Header Info.\n");
      w.text(";     Track No.    : ");
      w.dec(st.track + 1);
      w.text("\n;     Orignal      : SONG ");
      w.dec(st.song + 1);
      w.text(" TRACK ");
      w.dec(st.track + 1);
      w.put('\n');
      w.text(kCommentRule);
      w.text("@STrk ");
      w.dec(st.track + 1);
      w.put('\n');
      break;
    default:
      w.text("SONG ");
      w.dec(st.song + 1);
      w.text(" TRACK ");
      w.dec(st.track + 1);
      w.text(" START\n");
  }
}

int render_track_start(RunState& rs, int16_t length) {
  hex_column(rs, 0, length);  // before a song track start turns output on
  if (rs.in_pattern == 1) return render_pattern_track_start(rs);
  render_song_track_start(rs);
  return 0;
}

void render_track_end(RunState& rs, int16_t length) {
  hex_column(rs, 0, length);
  switch (rs.list_mode) {
    case LIST_NONE:
    case LIST_ALL:
      rs.out.text("TRACK END");
      break;
    case LIST_QYT:
      if (rs.in_pattern != 1) rs.out.text("@END");
      break;
    case LIST_SC:
      if (rs.out_on == 1) rs.out.text("@END");
      break;
    default:
      break;
  }
  rs.rhythm_track = 0;
  print_if_on(rs, "\n");
  if (rs.list_mode == LIST_ALL) rs.out.text("                      |");
  if (rs.list_mode == LIST_NONE || rs.list_mode == LIST_ALL) {
    rs.out.text("==========================");
  }
}

struct Beats {
  int beats;
  int rest;
};
// A gate in beats and ticks; the device's timebase divided as a constant.
Beats in_beats(const RunState& rs, int gate) {
  if (rs.timebase == 24) return {gate / 24, gate % 24};
  return {gate / rs.timebase, gate % rs.timebase};
}

// The duration column, " %d|%03d ", of every gate a note can have (a long
// note's is at most 2047 ticks) in the SC and QYT texts for the usual
// timebase of 24, eight bytes each, stored in one move; the SC text counts
// 48 ticks per beat.
constexpr int kNoteGates = 2048;
template <int16_t Mode>
struct DurationCells {
  uint64_t text[kNoteGates];
  constexpr DurationCells() : text() {
    for (int g = 0; g < kNoteGates; ++g) {
      char c[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
      int at = 1;  // the blank in front
      auto digits = [&](int v, int width) {
        char d[4] = {};
        int n = 0;
        for (; v > 0 || n < width; v /= 10) d[n++] = static_cast<char>('0' + v % 10);
        while (n > 0) c[at++] = d[--n];
      };
      digits(g / 24, 1);
      c[at++] = '|';
      digits((Mode == LIST_SC ? 2 : 1) * (g % 24), 3);
      uint64_t word = 0;
      for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<uint8_t>(c[i]);
      text[g] = word;
    }
  }
};
template <int16_t Mode>
inline constexpr DurationCells<Mode> kDurationCells{};

// The duration column at p of a note's gate in the SC or QYT text.
template <int16_t Mode>
[[gnu::always_inline]] inline char* put_note_duration(const RunState& rs, char* p, int gate) {
  if (rs.timebase == 24 && static_cast<unsigned>(gate) < kNoteGates) {
    std::memcpy(p, &kDurationCells<Mode>.text[gate], 8);
    return p + 7 + (gate >= 240);  // two digits of beats from ten on
  }
  const Beats d = in_beats(rs, gate);
  return put_duration(p, d.beats, (Mode == LIST_SC ? 2 : 1) * d.rest);
}

// A note line, put together in one reservation (the commonest line there is).
template <int16_t Mode>
[[gnu::always_inline]] inline void render_note_as(RunState& rs, int16_t length, int gate, int note,
                                                  int velocity) {
  char* p = rs.out.reserve(kEventHeadRoom + 4 * kCellRoom);
  p = put_event_head_as<Mode>(rs, p, length);
  if (Mode != LIST_SC && rs.rhythm_track == 1) {
    p = put_drum_name(p, note);
  } else {
    p = put_note_name(p, note);
  }
  if constexpr (Mode == LIST_SC) {
    // A short note's velocity stands one further right; the SC text counts
    // 48 ticks per beat.
    p[0] = ' ';
    p[1] = ' ';
    p += 1 + (length == 3);
    p = Writer::put_digits(p, velocity, 1);
    std::memcpy(p, "   ", 3);
    p = put_note_duration<Mode>(rs, p + 3, gate);
  } else if constexpr (Mode == LIST_QYT) {
    std::memcpy(p, "  ", 2);
    p = Writer::put_digits(p + 2, velocity, 3);
    std::memcpy(p, "   ", 3);
    p = put_note_duration<Mode>(rs, p + 3, gate);
  } else {
    p = put_gate(p, gate);
    std::memcpy(p, "    V", 5);
    p = Writer::put_digits(p + 5, velocity, 3);  // 7-bit, so three digits
  }
  rs.out.commit(p);
}

void render_note(RunState& rs, int16_t length, int gate, int note, int velocity) {
  switch (rs.list_mode) {
    case LIST_SC:
      return render_note_as<LIST_SC>(rs, length, gate, note, velocity);
    case LIST_QYT:
      return render_note_as<LIST_QYT>(rs, length, gate, note, velocity);
    case LIST_ALL:
      return render_note_as<LIST_ALL>(rs, length, gate, note, velocity);
    case LIST_DUMP:
      return render_note_as<LIST_DUMP>(rs, length, gate, note, velocity);
    default:
      return render_note_as<LIST_NONE>(rs, length, gate, note, velocity);
  }
}

// Musical events. Nothing is written while output is off: in the SC text every
// writer is gated anyway, and in the QYT text an event before the first
// pattern or song track would otherwise leave stray columns. Deltas and
// programs still change the track state.
void render_musical_event(RunState& rs, int16_t length) {
  const uint8_t* e = rs.evt_buf;
  const uint8_t b0 = e[0];
  const bool write = rs.out_on == 1;
  Writer& w = rs.out;

  if ((b0 & 0xE0) == 0x80 || (b0 & 0xE0) == 0xA0) {
    const int delta = (b0 & 0xE0) == 0x80 ? b0 & 0x1F : (b0 & 0x1F) * 128 + (e[1] & 0x7F);
    if (write && rs.list_mode == LIST_ALL) {
      char* p = put_event_head(rs, w.reserve(kEventHeadRoom + 16 + kCellRoom), length);
      std::memcpy(p, "* DELTA_T ", 10);
      w.commit(put_gate(p + 10, delta));  // the head shows the time before the delta
    }
    rs.ticks += delta;
    return;
  }
  if ((b0 & 0xF0) == 0xC0) {
    if (write) render_note(rs, length, b0 & 0x0F, e[1] & 0x7F, e[2] & 0x7F);
    return;
  }
  if ((b0 & 0xF0) == 0xD0) {
    if (write) render_note(rs, length, (b0 & 0x0F) * 128 + (e[1] & 0x7F), e[2] & 0x7F, e[3] & 0x7F);
    return;
  }
  if (b0 == 0xFC) {
    const int program = e[1] & 0x7F;
    if (write) {
      print_event_head(rs, length);
      w.text("PROG ");
      w.dec(program);
    }
    rs.rhythm_track = program == 30 && rs.list_mode != LIST_SC ? 1 : 0;  // 30 is "Drums"
    return;
  }
  if (!write) return;

  if ((b0 & 0xF0) == 0xE0) {
    print_event_head(rs, length);
    w.text("@CH ");
    w.dec(b0 & 0x0F);
    return;
  }
  switch (b0) {
    case 0xFB:
      print_event_head(rs, length);
      w.text("CONT ");
      w.dec(e[1] & 0x7F);
      w.put(' ');
      w.dec(e[2] & 0x7F);
      break;
    case 0xFE:
      print_event_head(rs, length);
      w.text("~ ");
      w.dec((e[1] & 0x7F) - 64);
      break;
    case 0xFD:
      print_event_head(rs, length);
      w.text("VELO_OFF ");
      w.dec((e[1] & 0x7F) * 128 + (e[2] & 0x7F));
      break;
    case 0xF5:
      print_event_head(rs, length);
      w.text("@OFS ");
      w.dec(e[1] & 0x7F);
      break;
    case 0xF9:
      print_event_head(rs, length);
      w.put('P');
      w.dec_zero(e[1] & 0x7F, 2);
      break;
    case 0xFA:
      print_event_head(rs, length);
      print_chord_name(rs, e[1] & 0x0F, e[2] & 0x1F);
      break;
    default:
      // Bytes that framing never delivers as a status; keep an outcome for each.
      hex_column(rs, 0, length);
  }
}

}  // namespace

// Room that put_short_hex_column needs at its pointer.
constexpr size_t kShortHexRoom = 3 * 4 + 16;

// The hex column of up to four event bytes: "%02X " cells, blank slots up
// to four, and the bar. All four cells are written and the blanks laid over
// those past `count`: the length changes from event to event, and a branch
// on it is a guess the processor often gets wrong. Reads four bytes at bytes;
// needs kShortHexRoom bytes of room.
char* put_short_hex_column(char* p, const uint8_t* bytes, int count) {
  put_hex_cells(p, bytes, 4);
  std::memcpy(p + 3 * count, "                ", 16);
  p[12] = '!';
  return p + 13;
}

void hex_column(RunState& rs, int16_t offset, int count) {
  if (!shows_hex(rs)) {
    line_prefix(rs, offset);
    return;
  }
  if (offset < 0 || count < 0 || offset + count > kEventBufferSize) count = 0;  // stay in the event
  char* p = rs.out.reserve(kPrefixRoom + kShortHexRoom + 3 * static_cast<size_t>(count));
  p = put_numbered_prefix(rs, p, offset);
  if (count <= 4) {
    uint8_t cells[4] = {};  // the four bytes read, none of them past the event
    if (count > 0) std::memcpy(cells, rs.evt_buf + offset, static_cast<size_t>(count));
    p = put_short_hex_column(p, cells, count);
  } else {  // wider than the slots: no blanks
    p = put_hex_cells(p, rs.evt_buf + offset, count);
    *p++ = '!';
  }
  rs.out.commit(p);
}

// Only musical events come here, and only while output is on; their length
// is at most four.
static_assert(kEventHeadRoom >= kPrefixRoom + kShortHexRoom + kCellRoom);
template <int16_t Mode>
inline char* put_event_head_as(RunState& rs, char* p, int16_t length) {
  if constexpr (Mode == LIST_DUMP || Mode == LIST_ALL) {
    p = put_short_hex_column(put_numbered_prefix(rs, p, 0), rs.evt_buf, length);
  } else {
    *p++ = '\n';
  }
  return put_time_position_as<Mode>(rs, p);
}

char* put_event_head(RunState& rs, char* p, int16_t length) {
  switch (rs.list_mode) {
    case LIST_SC:
      return put_event_head_as<LIST_SC>(rs, p, length);
    case LIST_QYT:
      return put_event_head_as<LIST_QYT>(rs, p, length);
    case LIST_ALL:
      return put_event_head_as<LIST_ALL>(rs, p, length);
    case LIST_DUMP:
      return put_event_head_as<LIST_DUMP>(rs, p, length);
    default:
      return put_event_head_as<LIST_NONE>(rs, p, length);
  }
}

void print_event_head(RunState& rs, int16_t length) {
  if (rs.out_on != 1) {  // as the prefix and the time position would each decide
    hex_column(rs, 0, length);
    print_time_position(rs);
    return;
  }
  rs.out.commit(put_event_head(rs, rs.out.reserve(kEventHeadRoom), length));
}

int render_event(RunState& rs, int16_t length) {
  switch (rs.evt_buf[0]) {
    case 0xF8:
      return 0;  // framed like any event, but leaves no trace
    case 0xF3:
      render_pattern_header(rs);
      return 0;
    case 0xF1:
      render_pattern_end(rs, length);
      return 0;
    case 0xF0:
      return render_track_start(rs, length);
    case 0xF2:
      render_track_end(rs, length);
      return 0;
    default:
      render_musical_event(rs, length);
      return 0;
  }
}

void list_track_pointer(RunState& rs, int track, int offset) {
  const int v = rs.evt_buf[offset] * 256 + rs.evt_buf[offset + 1];
  if (rs.out_on == 1) {  // "%s = %04Xh "
    rs.out.puts(kPointerLabels[track]);
    rs.out.text(" = ");
    rs.out.hex4(static_cast<unsigned>(v));
    rs.out.text("h ");
  }
  set_track_start(rs, track, offset);
  if (v == NIBBLE_EMPTY) {
    print_if_on(rs, "( DATA EMPTY )");
  } else if (rs.out_on == 1) {  // "(   %04Xh    )"
    rs.out.text("(   ");
    rs.out.hex4(static_cast<unsigned>(rs.track_start[track]) & 0xFFFF);
    rs.out.text("h    )");
  }
}

void list_pattern_voice(RunState& rs, const char* label, int offset) {
  if (rs.out_on == 1) {  // "%s = %d    ( "
    rs.out.puts(label);
    rs.out.text(" = ");
    rs.out.dec(rs.evt_buf[offset]);
    rs.out.text("    ( ");
  }
  print_voice_name(rs, rs.evt_buf[offset]);
  print_if_on(rs, ")");
}

void list_pattern_header(RunState& rs) {
  const uint8_t* e = rs.evt_buf;
  Writer& w = rs.out;
  rs.pattern_base = rs.stream_pos;
  for (int32_t& start : rs.track_start) start = NIBBLE_EMPTY;

  hex_column(rs, 0, 2);
  w.text(" *** PATTERN HEADER ");
  w.dec_zero(e[1], 2);
  w.text(" ***");
  hex_column(rs, 2, 2);
  w.text("BEAT = ");
  w.dec(e[2]);
  w.text(" / ");
  w.dec(e[3]);
  hex_column(rs, 4, 1);
  w.text("BARS = ");
  w.dec(e[4]);
  hex_column(rs, 5, 4);
  w.text("NAME = ");
  w.input_text(e + 5, 8);
  hex_column(rs, 9, 4);  // the rest of the name's hex, on a line of its own
  for (int t = 0; t < 4; ++t) {
    hex_column(rs, static_cast<int16_t>(layout::kPatternPointersAt + 2 * t), 2);
    list_track_pointer(rs, t, layout::kPatternPointersAt + 2 * t);
  }
  static const char* const kVoiceLabels[4] = {"VOICE C1", "VOICE C2", "VOICE BS", "VOICE RT"};
  for (int t = 0; t < 4; ++t) {
    hex_column(rs, static_cast<int16_t>(layout::kPatternVoicesAt + t), 1);
    list_pattern_voice(rs, kVoiceLabels[t], layout::kPatternVoicesAt + t);
  }
  if (rs.list_mode == LIST_ALL) {
    for (int16_t offset = 25; offset <= 29; offset += 2) {
      hex_column(rs, offset, 2);
      w.text(" ( Unknown )");
    }
  }
  hex_column(rs, layout::kPatternTempoAt, 1);
  w.text("TEMPO = ");
  w.dec(e[layout::kPatternTempoAt]);
  w.put('\n');
}

void write_qyt_pattern_header(RunState& rs) {
  const uint8_t* e = rs.evt_buf;
  Writer& w = rs.out;
  rs.pattern_base = rs.stream_pos;
  for (int32_t& start : rs.track_start) start = NIBBLE_EMPTY;

  w.text(kCommentRule);
  w.text(";   <PAThd>  Header Info.\n");
  w.text(";     Pattern No.  : ");
  w.dec(e[1]);
  w.text("\n;     Block Length : ???? (byte)\n");
  w.text(kCommentRule);
  w.text("\n@PAThd ");
  w.dec(e[1]);
  w.text("\n@BEAT ");
  w.dec(e[2]);
  w.text(" / ");
  w.dec(e[3]);
  w.text("\n@BARS ");
  w.dec(e[4]);
  w.put('\n');
  w.text("@PAT_NAME  \"");
  w.input_text(e + 5, 8);
  w.text("\"\n");
  set_track_table(rs);
  for (int t = 0; t < 4; ++t) {
    w.text("@VOICE ");
    w.dec(5 + t);
    w.put(' ');
    w.dec(e[layout::kPatternVoicesAt + t] + 1);
    w.put('\n');
  }
  w.text("@TEMPO ");
  w.dec(e[layout::kPatternTempoAt]);
  w.put('\n');
  rs.out_on = 1;
}

void announce_pattern_track(RunState& rs, int track) {
  if (rs.list_mode == LIST_QYT) {
    rs.out.puts(kQytTrackTexts[track]);
  } else {
    print_if_on(rs, kTrackStartTexts[track]);
  }
  rs.rhythm_track = track == kRhythmTrack && rs.list_mode != LIST_SC ? 1 : 0;
}

namespace {

// render_event for a listing in `Mode`, of the event at e (evt_buf, or
// where the framing found it whole; then at least four bytes can be read).
// evt_buf holds the event afterwards only where the listing needs it.
template <int16_t Mode>
[[gnu::always_inline]] inline void render_listed_event(RunState& rs, int16_t length,
                                                       const uint8_t* e) {
  // The all-information listing shows the bytes from evt_buf.
  if (Mode == LIST_ALL && e != rs.evt_buf) std::memcpy(rs.evt_buf, e, 4);
  const uint8_t b0 = e[0];
  // Deltas and notes, nearly every event there is, without the dispatch of
  // render_event below; the same texts. Short and long ones mix at random:
  // told apart by arithmetic, not a branch (the long ones have a second
  // byte of delta or gate in front).
  if (b0 < 0xC0) {  // framing delivers only status bytes, 80 and up
    const int delta = b0 < 0xA0 ? b0 & 0x1F : (b0 & 0x1F) * 128 + (e[1] & 0x7F);
    if (Mode == LIST_ALL && rs.out_on == 1) {
      Writer& w = rs.out;
      char* p = put_event_head_as<Mode>(rs, w.reserve(kEventHeadRoom + 16 + kCellRoom), length);
      std::memcpy(p, "* DELTA_T ", 10);
      w.commit(put_gate(p + 10, delta));  // the head shows the time before the delta
    }
    rs.ticks += delta;
    return;
  }
  if (b0 < 0xE0) {
    if (rs.out_on != 1) return;
    const int is_long = b0 >> 4 & 1;
    const int gate = (b0 & 0x0F) << (7 * is_long) | (e[1] & 0x7F & -is_long);
    render_note_as<Mode>(rs, length, gate, e[1 + is_long] & 0x7F, e[2 + is_long] & 0x7F);
    return;
  }
  if (e != rs.evt_buf) std::memcpy(rs.evt_buf, e, 4);
  render_event(rs, length);
}

// A listing copies the bytes to evt_buf only for the events that need them there.
template <int16_t Mode>
struct ToListing {
  static void event(RunState& rs, int16_t length, const uint8_t* e) {
    render_listed_event<Mode>(rs, length, e);
  }
};

}  // namespace

template <int16_t Mode>
void frame_listing_block(RunState& rs) {
  framing::frame_block<ToListing<Mode>>(rs);
}

template void frame_listing_block<LIST_NONE>(RunState&);
template void frame_listing_block<LIST_ALL>(RunState&);
template void frame_listing_block<LIST_SC>(RunState&);
template void frame_listing_block<LIST_QYT>(RunState&);

}  // namespace vek
