#include "import_round_trip.h"

#include <algorithm>
#include <map>

#include "midi_tables.h"

namespace vekfix {

namespace {

using nlohmann::ordered_json;
using vek::midi_import::Target;

// The dump note that a dump note of a drum track comes back as: the export's
// General MIDI note, then the first dump note that gives it; -1 for none.
int drum_round_trip(int note) {
  const int gm = vek::midi::drum_note(static_cast<uint8_t>(note));
  for (int n = 0; n < 13; ++n) {
    if (vek::midi::kDrumsLow[n] == gm) return 36 + n;
  }
  for (int n = 0; n < 13; ++n) {
    if (vek::midi::kDrumsHigh[n] == gm) return 60 + n;
  }
  return gm < 36 || gm > 72 ? gm : -1;
}

void append(std::vector<std::string>& a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
}

// An event other than a note, program, control or chord, without the bytes
// of its form (the round trip keeps only the fields).
std::string fields(const ordered_json& e) {
  ordered_json f = e;
  f.erase("at");
  f.erase("bytes");
  return f.dump();
}

std::string line(int64_t at, const std::string& what) {
  char t[24];
  std::snprintf(t, sizeof t, "%08lld ", static_cast<long long>(at));
  return t + what;
}

// The events of an imported track, in the form compared.
std::vector<std::string> came_back(const ordered_json& events, bool song) {
  std::vector<std::string> out;
  for (const ordered_json& e : events) {
    const int64_t at = e.at("at").get<int64_t>();
    if (e.contains("note")) {
      out.push_back(line(
          at, "note " + e["note"].dump() + " " + e["velocity"].dump() + " " + e["gate"].dump()));
    } else if (e.contains("control")) {
      const int c = e["control"].get<int>();
      if (c != 7 && c != 10)
        out.push_back(line(at, "control " + e["control"].dump() + " " + e["value"].dump()));
    } else if (e.contains("program")) {
      if (e["program"].get<int>() != 30) out.push_back(line(at, "program " + e["program"].dump()));
    } else if (e.contains("chord")) {
      if (!song) out.push_back(line(at, "chord " + e["chord"].dump()));
    } else {
      out.push_back(line(at, fields(e)));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Note {
  int64_t at;
  int key;       ///< as it comes back; -1 lost
  int file_key;  ///< as the export wrote it, with its channel
  int channel;
  int velocity;
  int64_t gate;
  bool dropped = false;
};

// The events of a dump track as the round trip gives them back. `length`
// is the pattern's length in file ticks (0 for a song), where the export
// cuts the notes that ring past it.
std::vector<std::string> expected(const ordered_json& events, bool drums, int channel, bool song,
                                  int64_t length) {
  std::vector<std::string> out;
  std::vector<Note> notes;
  std::map<std::pair<int, int>, size_t> sounding;
  bool folding = true;
  for (const ordered_json& e : events) {
    const int64_t at = e.at("at").get<int64_t>();
    if (e.contains("delta") || e.contains("f8")) {
      if (at > 0 || e.value("delta", 0) > 0) folding = false;
      continue;
    }
    if (e.contains("note")) {
      folding = false;
      const int note = e["note"].get<int>();
      const int ch = drums ? vek::midi::kDrumChannel : channel;
      const int file_key = drums ? vek::midi::drum_note(static_cast<uint8_t>(note)) : note;
      // A note still sounding on the key ends here; one that would end
      // where it starts is not written.
      const auto it = sounding.find({ch, file_key});
      if (it != sounding.end()) {
        Note& n = notes[it->second];
        const bool rings = n.gate == 0 ? n.at == at : at < n.at + n.gate;
        if (rings) {
          n.gate = at - n.at;
          if (n.gate == 0) n.dropped = true;
        }
      }
      sounding[{ch, file_key}] = notes.size();
      notes.push_back({at, drums ? drum_round_trip(note) : note, file_key, ch,
                       std::max(1, e["velocity"].get<int>()), e["gate"].get<int64_t>()});
    } else if (e.contains("program")) {
      const int p = e["program"].get<int>();
      const bool folded = folding && at == 0;
      drums = p == vek::midi::kDrumVoice;
      if (!folded && p < vek::midi::kDrumVoice)
        out.push_back(line(at, "program " + e["program"].dump()));
    } else if (e.contains("control")) {
      const int c = e["control"].get<int>();
      if (c != 7 && c != 10 && c != 121 && c != 123) {
        out.push_back(line(at, "control " + e["control"].dump() + " " + e["value"].dump()));
      }
    } else if (e.contains("chord")) {
      if (!song) out.push_back(line(at, "chord " + e["chord"].dump()));
    } else {
      out.push_back(line(at, fields(e)));
    }
  }
  for (const Note& n : notes) {
    if (n.dropped || n.key < 0) continue;
    int64_t gate = n.gate;
    // Offs after the pattern's end stand at its end, in file ticks: back as
    // a device tick, halves up.
    if (length > 0 && (n.at + gate) * 20 > length) gate = (length + 10) / 20 - n.at;
    out.push_back(line(n.at, "note " + std::to_string(n.key) + " " + std::to_string(n.velocity) +
                                 " " + std::to_string(gate)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> compare(const std::string& where, const std::vector<std::string>& want,
                                 const std::vector<std::string>& got) {
  if (want == got) return {};
  std::string text = where + ":";
  for (const std::string& w : want) {
    if (std::find(got.begin(), got.end(), w) == got.end()) text += "\n  lost: " + w;
  }
  for (const std::string& g : got) {
    if (std::find(want.begin(), want.end(), g) == want.end()) text += "\n  new:  " + g;
  }
  return {text};
}

// The pattern's length in file ticks as the export makes it: its bars, or
// the bar line after the last event other than a note off at or after them.
int64_t pattern_length(const ordered_json& p) {
  int64_t numerator = p["beat"][0].get<int>();
  int64_t denominator = p["beat"][1].get<int>();
  if (numerator == 0) numerator = 4;
  if (denominator < 1 || denominator > 64 || (denominator & (denominator - 1)) != 0)
    denominator = 4;
  const int64_t measure = numerator * 1920 / denominator;
  const int64_t bars = std::max<int64_t>(1, p["bars"].get<int>());
  int64_t length = bars * measure;
  int64_t last = -1;
  for (const ordered_json& t : p["tracks"]) {
    if (!t.contains("track")) continue;
    for (const ordered_json& e : t["events"]) {
      if (!e.contains("delta") && !e.contains("f8")) last = std::max(last, e["at"].get<int64_t>());
    }
  }
  if (last * 20 >= length) length = (last * 20 / measure + 1) * measure;
  return length;
}

}  // namespace

std::vector<std::string> round_trip_losses(const ordered_json& before, const ordered_json& after,
                                           const Target& target) {
  std::vector<std::string> losses;
  if (target.kind == Target::Kind::kPattern) {
    const int wanted = target.occurrence > 0 ? target.occurrence : 1;
    int seen = 0;
    const ordered_json& items = before["sequence"];
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].contains("pattern") || items[i]["pattern"] != target.number ||
          ++seen != wanted) {
        continue;
      }
      const ordered_json& p = items[i];
      const ordered_json& q = after["sequence"][i];
      const int64_t length = pattern_length(p);
      for (size_t k = 0; k < p["tracks"].size(); ++k) {
        const ordered_json& t = p["tracks"][k];
        if (!t.contains("track")) continue;
        const std::string label = t["track"].get<std::string>();
        const ordered_json* u = nullptr;
        for (const ordered_json& x : q["tracks"]) {
          if (x.contains("track") && x["track"] == label) u = &x;
        }
        if (u == nullptr) {
          losses.push_back("pattern track " + label + " is gone");
          continue;
        }
        int index = 0;
        while (label != vek::midi::kPatternTrackLabels[index]) ++index;
        append(losses, compare("pattern " + std::to_string(target.number) + " " + label,
                               expected(t["events"], index == 3, vek::midi::kPatternChannels[index],
                                        false, length),
                               came_back((*u)["events"], false)));
      }
      return losses;
    }
    return {"no such pattern"};
  }
  const ordered_json* header = nullptr;
  if (before["songs"].size() >= static_cast<size_t>(target.number)) {
    header = &before["songs"][static_cast<size_t>(target.number - 1)];
  }
  bool done[16] = {};
  const ordered_json& items = before["sequence"];
  for (size_t i = 0; i < items.size(); ++i) {
    const ordered_json& item = items[i];
    if (!item.contains("song") || item["song"] != target.number) continue;
    const int k = item["track"].get<int>() - 1;
    if (done[k]) continue;
    done[k] = true;
    const bool drums =
        header != nullptr && k < 8 && (*header)["voices"][static_cast<size_t>(k)] == 30;
    const ordered_json* back = nullptr;
    for (const ordered_json& x : after["sequence"]) {
      if (x.contains("song") && x["song"] == target.number && x["track"] == k + 1) {
        back = &x;
        break;
      }
    }
    if (back == nullptr) {
      losses.push_back("song track " + std::to_string(k + 1) + " is gone");
      continue;
    }
    append(losses,
           compare("song " + std::to_string(target.number) + " track " + std::to_string(k + 1),
                   expected(item["events"], drums, vek::midi::kSongChannels[k], true, 0),
                   came_back((*back)["events"], true)));
  }
  return losses;
}

}  // namespace vekfix
