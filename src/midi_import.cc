#include "midi_import.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "event_forms.h"
#include "midi_tables.h"
#include "sequence.h"
#include "smf_read.h"
#include "writer.h"

namespace vek::midi_import {

using events::Kind;
using nlohmann::ordered_json;

namespace {

constexpr int kMaxGate = 2047;
constexpr int kDrumVoice = midi::kDrumVoice;
constexpr int kVoiceOff = 31;
constexpr int kSongTracks = 16;
constexpr int kHeaderTracks = 8;  ///< the song tracks that the song header has a voice for
constexpr int kPatternTracks = 4;
constexpr int kMeasures = 299;
constexpr int64_t kWholeNote = 96;  ///< device ticks, 24 a beat

bool ends_with_nocase(std::string_view s, std::string_view end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = s[s.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// The digits that end s (at most `most`), taken off it; -1 when there are none.
int take_number(std::string_view& s, size_t most, size_t& digits) {
  digits = 0;
  while (digits < s.size() && s[s.size() - 1 - digits] >= '0' && s[s.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > most) return -1;
  int v = 0;
  for (size_t i = s.size() - digits; i < s.size(); ++i) v = v * 10 + (s[i] - '0');
  s.remove_suffix(digits);
  return v;
}

// Whether `digits` digits are value as "%0*d" writes it with that width.
bool written_as(int value, size_t digits, size_t width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", static_cast<int>(width), value);
  return std::strlen(text) == digits;
}

const char* song_label(int index, char (&buf)[24]) {
  if (index < kHeaderTracks) return midi::kSongTrackLabels[index];
  std::snprintf(buf, sizeof buf, "TRACK %d", index + 1);
  return buf;
}

// The device track that a track name's label names, or -1.
int track_of_name(std::string_view name, bool song) {
  const int count = song ? kSongTracks : kPatternTracks;
  for (int i = 0; i < count; ++i) {
    char buf[24];
    const std::string_view label = song ? song_label(i, buf) : midi::kPatternTrackLabels[i];
    if (name.substr(0, label.size()) == label &&
        (name.size() == label.size() || name[label.size()] == ' ')) {
      return i;
    }
  }
  return -1;
}

// The device track that the export puts on a channel (1 to 16), or -1.
int track_of_channel(int channel, bool song) {
  const uint8_t* channels = song ? midi::kSongChannels : midi::kPatternChannels;
  const int count = song ? kSongTracks : kPatternTracks;
  for (int i = 0; i < count; ++i) {
    if (channels[i] == channel) return i;
  }
  return -1;
}

// The voice whose General MIDI program is the program, else the one nearest
// to it in its family of eight (the lower program on a tie); -1 for none.
int voice_of_program(int program) {
  int best = -1;
  int best_distance = 0;
  for (int v = 0; v < static_cast<int>(sizeof midi::kGmPrograms); ++v) {
    const int gm = midi::kGmPrograms[v];
    if (gm / 8 != program / 8) continue;
    const int distance = std::abs(gm - program);
    if (best < 0 || distance < best_distance ||
        (distance == best_distance && gm < midi::kGmPrograms[best])) {
      best = v;
      best_distance = distance;
    }
  }
  return best;
}

// The dump note of a General MIDI drum note: the first of the drum table that
// the export maps to it; a note the table does not reach keeps its number
// outside 36 to 72 and is -1 (not imported) inside.
int dump_drum_note(int gm) {
  for (int n = 0; n < 13; ++n) {
    if (midi::kDrumsLow[n] == gm) return 36 + n;
  }
  for (int n = 0; n < 13; ++n) {
    if (midi::kDrumsHigh[n] == gm) return 60 + n;
  }
  return gm < 36 || gm > 72 ? gm : -1;
}

std::string_view trimmed(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return {text, n};
}

// A chord as the export writes it, "ROOT TYPE" with the listing's names.
bool parse_chord(std::string_view text, int& root, int& type) {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view r = text.substr(0, blank);
  const std::string_view t = text.substr(blank + 1);
  root = -1;
  type = -1;
  for (int i = 0; i < 12; ++i) {
    if (trimmed(kChordRoots[i], 4) == r) root = i;
  }
  for (int i = 0; i < 20; ++i) {
    if (trimmed(kChordTypes[i], 6) == t) type = i;
  }
  return root >= 0 && type >= 0;
}

// A number as "%d" (or "%02d") writes it after the prefix, at most max.
bool parse_text_number(std::string_view text, std::string_view prefix, size_t width, int max,
                       int& value) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = text.substr(prefix.size());
  if (digits.empty() || digits.size() > 6) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= max && written_as(value, digits.size(), width);
}

// A file tick as a device tick, 24 a beat, halves up.
int64_t device_tick(int64_t tick, int division) {
  return (tick * 48 + division) / (2 * int64_t{division});
}

// What the beat/measure map holds: n/2 (n up to 15), n/4, n/8 and n/16 (n up
// to 16), as the listing's beat names show them.
bool map_holds(int numerator, int log2_denominator) {
  if (log2_denominator < 1 || log2_denominator > 4 || numerator < 1) return false;
  return numerator <= (log2_denominator == 1 ? 15 : 16);
}

struct Signature {
  int64_t at;
  int numerator;
  int log2_denominator;
};

struct Tempo {
  int64_t at;
  uint32_t microseconds;
};

struct Chord {
  int64_t at;
  int track;  ///< the device track it goes into; -1 for the song's chord track
  int root;
  int type;
};

// A device event as the import makes it, before it becomes JSON.
struct Out {
  int64_t at;
  events::Kind kind;
  bool dropped = false;     ///< a drum note the table does not reach
  bool paired = false;      ///< a note whose off was found
  int a = 0, b = 0, c = 0;  ///< the kind's fields, in the order of its members
  int32_t next = -1;        ///< the next note waiting for an off on the same channel and key
};

// One MTrk, or one channel of a Format 0 file's MTrk.
struct Part {
  int number;  ///< in the file, from 1
  std::string name;
  const smf::Track* track;
  int channel;  ///< Format 0: the channel whose messages are the part; else 0
  int device_track = -1;
};

class Importer {
 public:
  Importer(ordered_json& doc, const smf::File& file, const Target& target)
      : doc_(doc), file_(file), song_(target.kind == Target::Kind::kSong), target_(target) {}

  Result run(int pattern_item) {
    pattern_item_ = pattern_item;
    if (song_) {
      ordered_json& songs = doc_["songs"];
      if (songs.is_array() && static_cast<int>(songs.size()) >= target_.number) {
        header_ = &songs[static_cast<size_t>(target_.number - 1)];
      }
      chord_track_ = first_chord_track();
    } else if (pattern_item_ < 0) {
      // A pattern the dump does not hold: what the file does not set.
      new_pattern_ = {{"pattern", target_.number},
                      {"beat", {4, 4}},
                      {"bars", 1},
                      {"name", "        "},
                      {"voices", {kVoiceOff, kVoiceOff, kVoiceOff, kVoiceOff}},
                      {"unknown", "00 00 00 00 00 00"},
                      {"tempo", 120},
                      {"tracks", ordered_json::array()}};
    }
    int64_t end = 0;
    for (const smf::Track& t : file_.tracks) end = std::max(end, t.end);
    end_ = device_tick(end, file_.division);

    conductor();
    match_parts();
    for (Part& p : parts_) {
      if (p.device_track >= 0) build_track(p);
    }
    put_tempo();
    put_signatures();
    place_tracks();
    return result_;
  }

 private:
  int64_t at(const smf::Event& e) const { return device_tick(e.tick, file_.division); }
  Counts& counts() { return result_.counts; }

  ordered_json& pattern() {
    return pattern_item_ >= 0 ? doc_["sequence"][static_cast<size_t>(pattern_item_)] : new_pattern_;
  }

  // The track of the song that held its first chord event: TRK 1 when none did.
  int first_chord_track() {
    for (const ordered_json& item : doc_["sequence"]) {
      if (!item.contains("song") || item.at("song") != target_.number) continue;
      for (const ordered_json& e : item.at("events")) {
        if (e.contains("chord")) return item.at("track").get<int>() - 1;
      }
    }
    return 0;
  }

  // The conductor: a Format 1 file's first MTrk, or whatever of a Format 0
  // file's one MTrk is not on a channel.
  void conductor() {
    if (file_.tracks.empty()) return;
    const smf::Track& t = file_.tracks[0];
    bool named = false;
    for (const smf::Event& e : t.events) {
      if (e.is_channel()) {
        if (file_.format == 1) ++counts().events;  // stands in no device track
        continue;
      }
      if (e.status != 0xFF) {
        ++counts().events;
        continue;
      }
      const std::string_view d = file_.data(e);
      const auto* u = reinterpret_cast<const uint8_t*>(d.data());
      switch (e.d1) {
        case 0x51:
          if (d.size() == 3) {
            tempos_.push_back({at(e), uint32_t{u[0]} << 16 | uint32_t{u[1]} << 8 | u[2]});
          } else {
            ++counts().tempos_or_signatures;
          }
          break;
        case 0x58:
          if (d.size() == 4) {
            signatures_.push_back({at(e), u[0], u[1]});
          } else {
            ++counts().tempos_or_signatures;
          }
          break;
        case 0x06:
          if (!marker(at(e), d)) ++counts().events;
          break;
        case 0x03:
          if (!named) name_ = d;
          named = true;
          break;
        case 0x04:
          break;
        default:
          ++counts().events;
      }
    }
  }

  bool marker(int64_t tick, std::string_view text) {
    int track = -1;
    if (!song_) {
      const size_t blank = text.find(' ');
      if (blank == std::string_view::npos) return false;
      track = track_of_name(text.substr(0, blank), false);
      if (track < 0) return false;
      text.remove_prefix(blank + 1);
    }
    int root, type;
    if (!parse_chord(text, root, type)) return false;
    chords_.push_back({tick, track, root, type});
    return true;
  }

  void match_parts() {
    if (file_.tracks.empty()) return;
    if (file_.format == 0) {
      bool seen[17] = {};
      for (const smf::Event& e : file_.tracks[0].events) {
        if (e.is_channel()) seen[e.channel()] = true;
      }
      for (int ch = 1; ch <= 16; ++ch) {
        if (!seen[ch]) continue;
        char name[16];
        std::snprintf(name, sizeof name, "channel %d", ch);
        parts_.push_back({1, name, &file_.tracks[0], ch, track_of_channel(ch, song_)});
      }
    } else {
      for (size_t i = 1; i < file_.tracks.size(); ++i) {
        const smf::Track& t = file_.tracks[i];
        Part p{static_cast<int>(i + 1), {}, &t, 0, -1};
        bool named = false;
        int channel = 0;
        for (const smf::Event& e : t.events) {
          if (!named && e.is_meta(0x03)) {
            p.name = file_.data(e);
            named = true;
          }
          if (channel == 0 && e.is_channel()) channel = e.channel();
        }
        p.device_track = named ? track_of_name(p.name, song_) : -1;
        if (p.device_track < 0 && channel != 0) p.device_track = track_of_channel(channel, song_);
        parts_.push_back(std::move(p));
      }
    }
    bool taken[kSongTracks] = {};
    for (Part& p : parts_) {
      if (p.device_track >= 0 && !taken[p.device_track]) {
        taken[p.device_track] = true;
        held_[p.device_track] = true;
        continue;
      }
      p.device_track = -1;
      result_.skipped.push_back({p.number, p.name});
    }
  }

  bool in_part(const Part& p, const smf::Event& e) const {
    return p.channel == 0 || (e.is_channel() && e.channel() == p.channel);
  }

  // Where a start voice, volume and pan go: the song header's row of the
  // track, or the pattern's voice.
  bool has_header_voice(int index) const {
    return song_ ? index < kHeaderTracks && header_ != nullptr : true;
  }

  void build_track(const Part& part) {
    const int index = part.device_track;
    // The start: the last program at 0 before the first note that has a
    // voice, and the channel of the first note.
    int start_voice = -1;
    int first_note_channel = 0;
    for (const smf::Event& e : part.track->events) {
      if (!in_part(part, e) || !e.is_channel()) continue;
      if (e.kind() == 0x9 && e.d2 != 0) {
        first_note_channel = e.channel();
        break;
      }
      if (e.kind() == 0xC && at(e) == 0) {
        const int v = voice_of_program(e.d1);
        if (v >= 0) start_voice = v;
      }
    }
    // Start voices, volumes and pans: song tracks 1 to 8 and pattern tracks.
    const bool start_slot = song_ ? index < kHeaderTracks : true;
    std::vector<Out> out;
    bool drums;
    if (!song_) {
      drums = index == midi::kRhythmPatternTrack;
      if (start_voice >= 0) pattern()["voices"][static_cast<size_t>(index)] = start_voice;
    } else if (has_header_voice(index)) {
      ordered_json& voice = (*header_)["voices"][static_cast<size_t>(index)];
      if (start_voice >= 0) {
        voice = start_voice;
      } else if (first_note_channel == midi::kDrumChannel) {
        voice = kDrumVoice;
      }
      drums = voice == kDrumVoice;
    } else {
      drums = false;
      if (start_voice < 0 && first_note_channel == midi::kDrumChannel) {
        out.push_back({0, Kind::kProgram, false, false, kDrumVoice});
        drums = true;
      }
    }

    // Notes wait for their offs in one queue per channel and key, linked
    // through the events themselves.
    std::array<int32_t, 16 * 128> head, tail;
    head.fill(-1);
    tail.fill(-1);
    bool in_start = true;
    for (const smf::Event& e : part.track->events) {
      if (!in_part(part, e)) continue;
      const int64_t t = at(e);
      if (!e.is_channel()) {
        other_event(e, t, out);
        continue;
      }
      const size_t key = static_cast<size_t>((e.channel() - 1) * 128 + e.d1);
      switch (e.kind()) {
        case 0x9:
          if (e.d2 != 0) {
            in_start = false;
            if (e.channel() == midi::kDrumChannel && !drums) {
              out.push_back({t, Kind::kProgram, false, false, kDrumVoice});
              drums = true;
            }
            int note = e.d1;
            bool dropped = false;
            if (drums) {
              note = dump_drum_note(e.d1);
              if (note < 0) {
                dropped = true;
                ++counts().drum_notes;
              }
            }
            out.push_back({t, Kind::kNote, dropped, false, note, e.d2});
            const int32_t i = static_cast<int32_t>(out.size() - 1);
            if (head[key] < 0) {
              head[key] = i;
            } else {
              out[static_cast<size_t>(tail[key])].next = i;
            }
            tail[key] = i;
            break;
          }
          [[fallthrough]];
        case 0x8: {
          if (head[key] < 0) {
            ++counts().events;  // an off without its note
            break;
          }
          Out& note = out[static_cast<size_t>(head[key])];
          head[key] = note.next;
          note.paired = true;
          int64_t gate = t - note.at;
          if (gate > kMaxGate) {
            gate = kMaxGate;
            if (!note.dropped) ++counts().notes_cut;
          }
          note.c = static_cast<int>(gate);
          break;
        }
        case 0xC:
          if (in_start && t == 0 && start_slot) {
            // Part of the start: the voice, when there is a place for it.
            if (!has_header_voice(index) || voice_of_program(e.d1) < 0) ++counts().programs;
            break;
          }
          if (const int v = voice_of_program(e.d1); v >= 0) {
            out.push_back({t, Kind::kProgram, false, false, v});
            drums = false;  // no program reaches the drums' voice
          } else {
            ++counts().programs;
          }
          break;
        case 0xB:
          if (e.d1 == 121 || e.d1 == 123) break;
          if ((e.d1 == 7 || e.d1 == 10) && in_start && t == 0 && song_ && start_slot) {
            if (header_ == nullptr) {
              ++counts().events;
            } else if (e.d1 == 7) {
              (*header_)["volume"][static_cast<size_t>(index)] = e.d2;
            } else {
              (*header_)["pan"][static_cast<size_t>(index)] = e.d2 < 43 ? 0 : e.d2 < 85 ? 1 : 2;
            }
            break;
          }
          out.push_back({t, Kind::kControl, false, false, e.d1, e.d2});
          break;
        case 0xE:
          out.push_back({t, Kind::kTilde, false, false, e.d2 - 64});
          break;
        default:  // aftertouch
          ++counts().events;
      }
    }
    for (const Out& o : out) {
      if (o.kind == Kind::kNote && !o.paired && !o.dropped) ++counts().events;
    }
    tracks_[index] = events_json(out, index);
  }

  // A meta or system exclusive event of a Format 1 track.
  void other_event(const smf::Event& e, int64_t t, std::vector<Out>& out) {
    if (e.status != 0xFF) {
      ++counts().events;
      return;
    }
    const std::string_view d = file_.data(e);
    int v;
    switch (e.d1) {
      case 0x01:
        if (parse_text_number(d, "@CH ", 1, 15, v)) {
          out.push_back({t, Kind::kChannel, false, false, v});
        } else if (parse_text_number(d, "@OFS ", 1, 127, v)) {
          out.push_back({t, Kind::kOffset, false, false, v});
        } else if (parse_text_number(d, "P", 2, 127, v)) {
          out.push_back({t, Kind::kP, false, false, v});
        } else if (parse_text_number(d, "VELO_OFF ", 1, 16383, v)) {
          out.push_back({t, Kind::kVeloOff, false, false, v});
        } else {
          ++counts().events;
        }
        break;
      case 0x03:
      case 0x04:
        break;
      case 0x51:
      case 0x58:
        ++counts().tempos_or_signatures;  // only the conductor's count
        break;
      default:
        ++counts().events;
    }
  }

  // The track's events with the chords meant for it, each chord before the
  // other events of its tick.
  ordered_json events_json(const std::vector<Out>& out, int index) {
    ordered_json events = ordered_json::array();
    auto chord_here = [&](const Chord& c) {
      return c.track == index || (c.track < 0 && song_ && index == chord_track_);
    };
    size_t next_chord = 0;
    auto chords_until = [&](int64_t t) {
      for (; next_chord < chords_.size() && chords_[next_chord].at <= t; ++next_chord) {
        const Chord& c = chords_[next_chord];
        if (chord_here(c)) events.push_back({{"at", c.at}, {"chord", {c.root, c.type}}});
      }
    };
    for (const Out& o : out) {
      chords_until(o.at);
      if (o.kind == Kind::kNote && (o.dropped || !o.paired)) continue;
      ordered_json e = {{"at", o.at}};
      const events::Form& form = events::first_form(o.kind);
      const int values[3] = {o.a, o.b, o.c};
      for (int i = 0; i < form.field_count; ++i) e[form.fields[i].key] = values[i];
      events.push_back(std::move(e));
    }
    chords_until(INT64_MAX);
    return events;
  }

  // Chords whose track the file does not hold go nowhere.
  void count_homeless_chords() {
    for (const Chord& c : chords_) {
      const int track = c.track < 0 ? chord_track_ : c.track;
      if (!held_[track]) ++counts().events;
    }
  }

  void put_tempo() {
    int last = -1;
    for (size_t i = 0; i < tempos_.size(); ++i) {
      if (tempos_[i].at == 0) {
        last = static_cast<int>(i);
      } else {
        ++counts().tempos_or_signatures;
      }
    }
    if (last < 0) return;
    if (song_ && header_ == nullptr) {
      ++counts().tempos_or_signatures;
      return;
    }
    const uint32_t us = tempos_[static_cast<size_t>(last)].microseconds;
    int64_t tempo = us == 0 ? 256 : (int64_t{120000000} + us) / (2 * int64_t{us});
    if (tempo > 255) {
      tempo = 255;
      ++counts().tempos_or_signatures;
    }
    (song_ ? *header_ : pattern())["tempo"] = tempo;
  }

  void put_signatures() {
    if (!song_) {
      int last = -1;
      for (size_t i = 0; i < signatures_.size(); ++i) {
        if (signatures_[i].at == 0) {
          if (last >= 0) ++counts().tempos_or_signatures;
          last = static_cast<int>(i);
        } else {
          ++counts().tempos_or_signatures;
        }
      }
      if (last >= 0) {
        const Signature& s = signatures_[static_cast<size_t>(last)];
        if (s.numerator >= 1 && s.log2_denominator <= 6) {
          pattern()["beat"] = {s.numerator, 1 << s.log2_denominator};
        } else {
          ++counts().tempos_or_signatures;
        }
      }
      return;
    }
    if (header_ == nullptr) {
      counts().tempos_or_signatures += static_cast<int>(signatures_.size());
      return;
    }
    measure_map();
  }

  // Measures 1 to the last that begins before the file's end, each of the
  // signature in force at its bar line; the measures after keep theirs.
  void measure_map() {
    ordered_json& runs = (*header_)["measures"];
    std::vector<ordered_json> measure(kMeasures);
    for (const ordered_json& run : runs) {
      ordered_json value = run;
      value.erase("from");
      value.erase("to");
      const int from = run.at("from").get<int>();
      const int to = run.at("to").get<int>();
      if (from < 1 || to > kMeasures || from > to) throw std::out_of_range("measures");
      for (int m = from; m <= to; ++m) measure[static_cast<size_t>(m - 1)] = value;
    }
    std::vector<bool> in_force(signatures_.size());
    size_t next = 0;
    int current = -1;
    int64_t bar = 0;
    for (int m = 0; m < kMeasures && bar < end_; ++m) {
      while (next < signatures_.size() && signatures_[next].at <= bar) {
        current = static_cast<int>(next++);
      }
      int numerator = 4;
      int log2_denominator = 2;
      if (current >= 0) {
        const Signature& s = signatures_[static_cast<size_t>(current)];
        in_force[static_cast<size_t>(current)] = true;
        if (map_holds(s.numerator, s.log2_denominator)) {
          numerator = s.numerator;
          log2_denominator = s.log2_denominator;
        }
      }
      char beat[8];
      std::snprintf(beat, sizeof beat, "%d/%d", numerator, 1 << log2_denominator);
      measure[static_cast<size_t>(m)] = {{"beat", beat}};
      bar += kWholeNote * numerator >> log2_denominator;
    }
    for (size_t i = 0; i < signatures_.size(); ++i) {
      const Signature& s = signatures_[i];
      const bool replaced = i + 1 < signatures_.size() && signatures_[i + 1].at == s.at;
      if (in_force[i] ? !map_holds(s.numerator, s.log2_denominator) : !replaced) {
        ++counts().tempos_or_signatures;
      }
    }
    ordered_json rebuilt = ordered_json::array();
    for (int m = 0; m < kMeasures;) {
      int to = m;
      while (to + 1 < kMeasures &&
             measure[static_cast<size_t>(to + 1)] == measure[static_cast<size_t>(m)])
        ++to;
      if (measure[static_cast<size_t>(m)].is_null()) throw std::out_of_range("measures");
      ordered_json run = {{"from", m + 1}, {"to", to + 1}};
      run.update(measure[static_cast<size_t>(m)]);
      rebuilt.push_back(std::move(run));
      m = to + 1;
    }
    runs = std::move(rebuilt);
  }

  // The pattern's bars: the file's end in measures of its beat, rounded up.
  void put_bars() {
    ordered_json& p = pattern();
    int numerator = p["beat"][0].get<int>();
    int denominator = p["beat"][1].get<int>();
    if (numerator == 0) numerator = 4;
    if (denominator < 1 || denominator > 64 || (denominator & (denominator - 1)) != 0) {
      denominator = 4;
    }
    const int64_t measure = kWholeNote * numerator;  // over the denominator
    int64_t bars = (end_ * denominator + measure - 1) / measure;
    if (bars < 1) bars = 1;
    if (bars > 255) {
      bars = 255;
      ++counts().tempos_or_signatures;
    }
    p["bars"] = bars;
  }

  void place_tracks() {
    count_homeless_chords();
    if (song_) {
      place_song_tracks();
      return;
    }
    if (pattern_item_ < 0) {
      char name[9] = "        ";
      for (size_t i = 0; i < name_.size() && i < 8; ++i) {
        const char c = name_[i];
        name[i] = c >= 0x20 && c <= 0x7E ? c : ' ';
      }
      new_pattern_["name"] = name;
    }
    put_bars();
    ordered_json& tracks = pattern()["tracks"];
    for (int index = 0; index < kPatternTracks; ++index) {
      if (!held_[index]) continue;
      const char* label = midi::kPatternTrackLabels[index];
      size_t at = tracks.size();
      bool replaced = false;
      for (size_t i = 0; i < tracks.size(); ++i) {
        const ordered_json& t = tracks[i];
        if (!t.contains("track")) continue;
        if (t["track"] == label) {
          tracks[i]["events"] = std::move(tracks_[index]);
          tracks[i]["end"] = end_;
          replaced = true;
          break;
        }
        if (at == tracks.size() && track_of_name(t["track"].get<std::string>(), false) > index) {
          at = i;
        }
      }
      if (replaced) continue;
      ordered_json t = {
          {"track", label}, {"code", index}, {"events", std::move(tracks_[index])}, {"end", end_}};
      tracks.insert(tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(t));
    }
    if (pattern_item_ < 0) {
      ordered_json& sequence = doc_["sequence"];
      size_t at = 0;
      for (size_t i = 0; i < sequence.size(); ++i) {
        if (sequence[i].contains("pattern")) at = i + 1;
      }
      sequence.insert(sequence.begin() + static_cast<std::ptrdiff_t>(at), std::move(new_pattern_));
    }
  }

  void place_song_tracks() {
    ordered_json& sequence = doc_["sequence"];
    for (const Part& part : parts_) {
      const int index = part.device_track;
      if (index < 0) continue;
      size_t last = SIZE_MAX;
      bool replaced = false;
      for (size_t i = 0; i < sequence.size(); ++i) {
        ordered_json& item = sequence[i];
        if (!item.contains("song") || item["song"] != target_.number) continue;
        if (item["track"] == index + 1) {
          item["events"] = std::move(tracks_[index]);
          item["end"] = end_;
          replaced = true;
          break;
        }
        last = i;
      }
      if (replaced) continue;
      ordered_json item = {{"song", target_.number},
                           {"track", index + 1},
                           {"events", std::move(tracks_[index])},
                           {"end", end_}};
      const size_t at = last == SIZE_MAX ? sequence.size() : last + 1;
      sequence.insert(sequence.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    }
  }

  ordered_json& doc_;
  const smf::File& file_;
  const bool song_;
  const Target target_;
  Result result_;

  ordered_json* header_ = nullptr;  ///< the song's header, when the dump has one
  int pattern_item_ = -1;           ///< the pattern's item in the sequence; -1 for a new one
  ordered_json new_pattern_;
  int chord_track_ = 0;
  int64_t end_ = 0;  ///< the file's end as a device tick

  std::string_view name_;  ///< the conductor's
  std::vector<Tempo> tempos_;
  std::vector<Signature> signatures_;
  std::vector<Chord> chords_;
  std::vector<Part> parts_;
  bool held_[kSongTracks] = {};  ///< the device tracks that the file holds
  ordered_json tracks_[kSongTracks];
};

// "05" or "05-2", as the target's file name has it.
std::string pattern_text(const Target& target) {
  char text[32];
  if (target.occurrence > 0) {
    std::snprintf(text, sizeof text, "%02d-%d", target.number, target.occurrence);
  } else {
    std::snprintf(text, sizeof text, "%02d", target.number);
  }
  return text;
}

// The message with its first "%s" replaced by a and the second by b.
std::string message(std::string_view fmt, std::string_view a, std::string_view b = {}) {
  std::string text;
  int filled = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's') {
      text += filled++ == 0 ? a : b;
      ++i;
    } else {
      text += fmt[i];
    }
  }
  return text;
}

// The pattern item that the target names, -1 for a new one; throws when the
// name's pattern is in a raw item or its K is beyond the headers.
int pattern_item(const ordered_json& doc, const Target& target, std::string_view path) {
  const int wanted = target.occurrence > 0 ? target.occurrence : 1;
  int seen = 0;
  const ordered_json& sequence = doc["sequence"];
  for (size_t i = 0; i < sequence.size(); ++i) {
    const ordered_json& item = sequence[i];
    if (item.contains("pattern")) {
      if (item["pattern"] == target.number && ++seen == wanted) return static_cast<int>(i);
    } else if (item.contains("raw")) {
      for (const ordered_json& e : item["raw"]) {
        if (!e.contains("pattern_header")) continue;
        const std::string hex = e["pattern_header"].get<std::string>();
        if (hex.size() < 5 || std::stoi(hex.substr(3, 2), nullptr, 16) != target.number) continue;
        if (++seen == wanted) {
          throw ImportError{message(
              "\nERROR : %s names pattern %s, whose tracks the listing does not recognise\n", path,
              pattern_text(target))};
        }
      }
    }
  }
  if (target.occurrence > 0) throw ImportError{no_target_message(path)};
  return -1;
}

}  // namespace

std::optional<Target> target_from_name(std::string_view path) {
  if (!ends_with_nocase(path, ".mid")) return std::nullopt;
  std::string_view s = path.substr(0, path.size() - 4);
  size_t digits;
  const int last = take_number(s, 9, digits);
  if (last < 0) return std::nullopt;
  const size_t last_digits = digits;
  if (s.ends_with("-song")) {
    if (last < 1 || last > 16 || !written_as(last, last_digits, 2)) return std::nullopt;
    return Target{Target::Kind::kSong, last, 0};
  }
  if (s.ends_with("-pattern")) {
    if (last > 255 || !written_as(last, last_digits, 2)) return std::nullopt;
    return Target{Target::Kind::kPattern, last, 0};
  }
  if (!s.ends_with("-") || last < 2 || !written_as(last, last_digits, 1)) return std::nullopt;
  s.remove_suffix(1);
  const int number = take_number(s, 3, digits);
  if (number < 0 || number > 255 || !written_as(number, digits, 2) || !s.ends_with("-pattern")) {
    return std::nullopt;
  }
  return Target{Target::Kind::kPattern, number, last};
}

std::string no_target_message(std::string_view path) {
  return message(
      "\nERROR : %s does not say which song or pattern it is (a name ending in -song03.mid or "
      "-pattern05.mid)\n",
      path);
}

Result import_file(ordered_json& document, const uint8_t* smf, size_t size, std::string_view path,
                   const Target& target) {
  const bool song = target.kind == Target::Kind::kSong;
  if (song && (target.number < 1 || target.number > kSongTracks)) {
    throw ImportError{no_target_message(path)};
  }
  try {
    if (document.contains("findings") && !document["findings"].empty()) {
      throw ImportError{
          "\nERROR : the dump has check findings (vek DUMP c shows them); mend it first\n"};
    }
    const int item = song ? -1 : pattern_item(document, target, path);
    smf::File file;
    try {
      file = smf::read_file(smf, size);
    } catch (const smf::ReadError& e) {
      throw ImportError{
          message(e.fault == smf::ReadError::Fault::kDamaged
                      ? "\nERROR : %s is not a Standard MIDI File (%s)\n"
                      : "\nERROR : %s is a MIDI file this import does not read (%s)\n",
                  path, e.reason)};
    }
    return Importer(document, file, target).run(item);
  } catch (const std::exception& e) {
    // Not reached with a document of j: a member missing or of another type.
    throw ImportError{message("\nERROR : the document is not as j writes it (%s)\n", e.what())};
  }
}

std::string report(const Result& result, bool terminal) {
  std::string text;
  char line[160];
  for (const SkippedTrack& s : result.skipped) {
    std::string name = s.name;
    if (terminal) Writer::make_terminal_safe(reinterpret_cast<uint8_t*>(name.data()), name.size());
    text += "\nSKIPPED TRACK " + std::to_string(s.number) + " ( " + name + " )\n";
  }
  const Counts& c = result.counts;
  if (c.any()) {
    std::snprintf(line, sizeof line,
                  "\nNOT IMPORTED : %d events, %d notes cut to the longest gate, %d drum notes, %d "
                  "programs, %d tempos or signatures\n",
                  c.events, c.notes_cut, c.drum_notes, c.programs, c.tempos_or_signatures);
    text += line;
  }
  return text;
}

}  // namespace vek::midi_import
