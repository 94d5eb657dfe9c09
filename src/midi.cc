// The MIDI export's builder: which file and which track each dump event
// belongs to (songs, patterns, their track starts and ends, the events
// outside any track), and the dump events as the track's events.
#include "midi.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>
#include <vector>

#include "layout.h"
#include "midi_file.h"
#include "midi_files.h"
#include "midi_tables.h"
#include "midi_track.h"
#include "sequence.h"

namespace vek {

using namespace midi;

namespace {

constexpr int kSongs = 16;
// The header counts chunks in 16 bits and the conductor is one of them.
constexpr size_t kMaxTracks = 65534;

std::string_view trimmed(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return {text, n};
}

}  // namespace

class MidiBuilder {
 public:
  MidiBuilder(const std::string& input_name, const std::string& dir, FileStore& files)
      : stem_(midi_stem(input_name)), dir_(dir), files_(files) {
    for (int s = 0; s < kSongs; ++s) {
      songs_[s].is_song = true;
      songs_[s].song = s;
      songs_[s].name = song_file_name(stem_, s);
    }
  }

  /// A note (C0-DF), the commonest event after the deltas. Not inlined into
  /// the framing loop, which the listings share: there it would crowd the
  /// loop's registers in every mode.
  [[gnu::noinline]] void note(const RunState& rs) {
    if (!track_.is_open()) {
      ++outside_;
      return;
    }
    const uint8_t* e = rs.evt_buf;
    const bool long_note = (e[0] & 0x10) != 0;
    const int gate = long_note ? (e[0] & 0x0F) * 128 + (e[1] & 0x7F) : e[0] & 0x0F;
    track_.note(rs.ticks, gate, e[1 + long_note] & 0x7F, e[2 + long_note] & 0x7F);
  }
  void song_header(const RunState& rs) {
    if (rs.block_no < 1 || rs.block_no > kSongs) return;  // no song track can name it
    headers_[rs.block_no - 1].read(rs.blk_buf);
  }
  /// Every event but the deltas and notes, which midi_event passes on itself.
  [[gnu::noinline]] void event(RunState& rs);
  /// Writes every file once; false after a file could not be written.
  bool write_all(RunState& rs);
  bool written() const { return written_; }
  int32_t outside() const { return outside_; }

 private:
  void pattern_header(RunState& rs);
  void track_start(RunState& rs);
  void song_track_start(RunState& rs);
  void musical(RunState& rs);
  /// Closes the open track; false when the file holds all the tracks it can.
  bool room_for_track(const FileOut& file) {
    track_.close();
    return file.tracks.size() < kMaxTracks;  // else its events count as outside any track
  }

  std::string stem_;
  std::string dir_;
  FileStore& files_;

  SongHeader headers_[kSongs];
  FileOut songs_[kSongs];
  bool song_used_[kSongs] = {};
  std::deque<FileOut> patterns_;  // references stay valid as patterns are added
  PatternNames pattern_names_;
  FileOut* pattern_ = nullptr;  ///< the pattern being read
  TrackBuilder track_;

  int32_t outside_ = 0;
  bool written_ = false;
};

void MidiBuilder::pattern_header(RunState& rs) {
  track_.close();
  rs.in_pattern = 1;
  // The same track table as the listing's, so the same track starts match.
  rs.pattern_base = rs.stream_pos;
  for (int t = 0; t < 4; ++t) {
    const int at = layout::kPatternPointersAt + 2 * t;
    const int v = rs.evt_buf[at] * 256 + rs.evt_buf[at + 1];
    rs.track_start[t] = v == NIBBLE_EMPTY ? NIBBLE_EMPTY : add_pos(rs.pattern_base, 2 * v);
  }
  FileOut& f = patterns_.emplace_back();
  std::memcpy(f.header, rs.evt_buf, kPatternHeaderLength);
  f.name = pattern_names_.next(stem_, rs.evt_buf[1]);
  pattern_ = &f;
}

void MidiBuilder::track_start(RunState& rs) {
  if (rs.in_pattern != 1) {
    song_track_start(rs);
    return;
  }
  for (int t = 0; t < 4; ++t) {
    if (rs.stream_pos != rs.track_start[t]) continue;
    rs.ticks = 0;
    if (!room_for_track(*pattern_)) return;
    // Only RT is a drum track from its start, whatever the voices.
    track_.set_drums(t == kRhythmPatternTrack);
    track_.open_with_start(*pattern_, kPatternChannels[t], kPatternTrackLabels[t],
                           pattern_->header[layout::kPatternVoicesAt + t], -1, -1);
    return;
  }
  // As in the listing, the time runs on and the drum flag stays.
  if (!room_for_track(*pattern_)) return;
  track_.open_plain(*pattern_, kAbnormalChannel, "UNKNOWN");
  track_.meta(rs.ticks, 0x01, "ABNORMAL TRACK START");
}

void MidiBuilder::song_track_start(RunState& rs) {
  rs.ticks = 0;
  const SongTrack st = split_nibbles(rs.evt_buf[1]);
  const SongHeader& h = headers_[st.song];
  song_used_[st.song] = true;
  if (!room_for_track(songs_[st.song])) return;
  // The header read before the track start gives its voice, volume and pan.
  const bool set_up = st.track < 8 && h.present;
  track_.set_drums(set_up && h.voices[st.track] == kDrumVoice);
  char label[24];
  if (st.track < 8) {
    std::snprintf(label, sizeof label, "%s", kSongTrackLabels[st.track]);
  } else {
    std::snprintf(label, sizeof label, "TRACK %d", st.track + 1);
  }
  if (set_up) {
    track_.open_with_start(songs_[st.song], kSongChannels[st.track], label, h.voices[st.track],
                           h.volume(st.track), h.pan(st.track));
  } else {
    track_.open_with_start(songs_[st.song], kSongChannels[st.track], label, -1, -1, -1);
  }
}

void MidiBuilder::event(RunState& rs) {
  switch (rs.evt_buf[0]) {
    case 0xF8:
      return;
    case 0xF3:
      pattern_header(rs);
      return;
    case 0xF1:
      if (rs.in_pattern == 1) {
        track_.close();
        pattern_ = nullptr;
      }
      rs.in_pattern = 0;
      return;
    case 0xF0:
      track_start(rs);
      return;
    case 0xF2:
      track_.close();
      track_.set_drums(false);
      return;
    default:
      musical(rs);
  }
}

void MidiBuilder::musical(RunState& rs) {
  const uint8_t* e = rs.evt_buf;
  const uint8_t b0 = e[0];
  const int64_t t = rs.ticks;
  if (b0 == 0xFA) {  // a chord the listing cannot name ends the run wherever it stands
    const int root = e[1] & 0x0F;
    const int type = e[2] & 0x1F;
    if (root > 11) fatal(rs, -1, "\nKEY DATA ERROR ( r = %d )\n", root);
    if (type > 19) fatal(rs, -1, "\nKEY DATA ERROR ( c = %d )\n", type);
  }
  if (!track_.is_open()) {
    if (b0 == 0xFC) track_.set_drums((e[1] & 0x7F) == kDrumVoice);
    ++outside_;
    return;
  }
  char text[24];
  if ((b0 & 0xF0) == 0xE0) {
    std::snprintf(text, sizeof text, "@CH %d", b0 & 0x0F);
    track_.meta(t, 0x01, text);
    return;
  }
  switch (b0) {
    case 0xFC:
      track_.program(t, e[1] & 0x7F);
      break;
    case 0xFB:
      track_.channel_message(t, 0xB0, e[1] & 0x7F, e[2] & 0x7F, 3);
      break;
    case 0xFE:  // the 14-bit bend has the tilde value in its high seven bits
      track_.channel_message(t, 0xE0, 0, e[1] & 0x7F, 3);
      break;
    case 0xFA: {  // "ROOT TYPE", each without the blanks that pad it in the listing
      const std::string_view root = trimmed(kChordRoots[e[1] & 0x0F], 4);
      const std::string_view type = trimmed(kChordTypes[e[2] & 0x1F], 6);
      char* end = text;
      if (!track_.file()->is_song) {  // a pattern's markers say whose chord it is
        end = std::copy(track_.label(), track_.label() + std::strlen(track_.label()), end);
        *end++ = ' ';
      }
      end = std::copy(root.begin(), root.end(), end);
      *end++ = ' ';
      end = std::copy(type.begin(), type.end(), end);
      track_.marker(t, {text, static_cast<size_t>(end - text)});
      break;
    }
    case 0xF5:
      std::snprintf(text, sizeof text, "@OFS %d", e[1] & 0x7F);
      track_.meta(t, 0x01, text);
      break;
    case 0xF9:
      std::snprintf(text, sizeof text, "P%02d", e[1] & 0x7F);
      track_.meta(t, 0x01, text);
      break;
    case 0xFD:
      std::snprintf(text, sizeof text, "VELO_OFF %d", (e[1] & 0x7F) * 128 + (e[2] & 0x7F));
      track_.meta(t, 0x01, text);
      break;
    default:
      break;  // framing delivers no other status
  }
}

bool MidiBuilder::write_all(RunState& rs) {
  if (written_) return true;
  written_ = true;
  track_.close();
  std::vector<const FileOut*> order;
  std::vector<const SongHeader*> headers;
  for (int s = 0; s < kSongs; ++s) {
    if (!song_used_[s]) continue;
    order.push_back(&songs_[s]);
    headers.push_back(headers_[s].present ? &headers_[s] : nullptr);
  }
  for (const FileOut& p : patterns_) {
    order.push_back(&p);
    headers.push_back(nullptr);
  }
  return write_files(rs, dir_, files_, order, headers);
}

std::string midi_stem(const std::string& input_name) {
  if (input_name == "-") return "stdin";
  return std::filesystem::path(input_name).stem().string();
}

void run_midi_export(RunState& rs, Source& in, void (*read_blocks)(RunState&, Source&)) {
  DirectoryFileStore directory;
  MidiBuilder builder(rs.input_name, rs.out_dir, rs.files != nullptr ? *rs.files : directory);
  rs.midi = &builder;
  try {
    read_blocks(rs, in);
  } catch (const RunEnd&) {
    // A damaged dump still gives the music read before the damage; the
    // status stays that of the error.
    if (!builder.written()) builder.write_all(rs);
    rs.midi = nullptr;
    throw;
  }
  rs.midi = nullptr;
  throw RunEnd{0};  // not reached: the block loop ends by throwing
}

void midi_block(RunState& rs) {
  // The listing's dispatch: song headers, the setup block (which holds
  // nothing a MIDI file plays), then sequence data.
  if (rs.data_type == DT_ALL && rs.block_no <= 9) {
    if (rs.block_no < 9) rs.midi->song_header(rs);
  } else if (rs.data_type == DT_SONG) {
    rs.midi->song_header(rs);
  } else {
    decode_sequence_block(rs);
    return;
  }
  rs.stream_pos = add_pos(rs.stream_pos, rs.block_size);
}

void midi_event(RunState& rs) {
  const uint8_t b0 = rs.evt_buf[0];
  if ((b0 & 0xC0) == 0x80) {  // deltas (80-BF), the commonest event: only the time grows
    rs.ticks += (b0 & 0xE0) == 0x80 ? b0 & 0x1F : (b0 & 0x1F) * 128 + (rs.evt_buf[1] & 0x7F);
    return;
  }
  if ((b0 & 0xE0) == 0xC0) {
    rs.midi->note(rs);
    return;
  }
  rs.midi->event(rs);
}

void finish_midi_export(RunState& rs) {
  if (!rs.midi->write_all(rs)) throw RunEnd{-1};
  if (rs.midi->outside() > 0) {
    rs.err.printf("\n%d EVENTS OUTSIDE ANY TRACK\n", rs.midi->outside());
  }
}

}  // namespace vek
