// The schema of the JSON document (doc/dump.schema.json) against what option
// w takes: every integer range of the schema walked at its boundaries on a
// document that holds every place, the string patterns on a table of texts,
// and the event table's field ranges compared with the schema's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "driver.h"
#include "event_forms.h"

using nlohmann::json;

namespace {

// The file is parsed on the first call and kept until the program ends, so references into it that
// resolve returns stay valid. A file that is absent or malformed makes json::parse throw, which
// fails the test instead of letting it run on an empty schema.
const json& schema() {
  static const json s = [] {
    std::ifstream f(VEK_SCHEMA);
    return json::parse(f);
  }();
  return s;
}

// Follows a chain of references until a node has no "$ref". Keywords standing beside a "$ref" are
// ignored, and references that form a circle would never end. The result is either the node passed
// in, which must then outlive it, or a node of the static schema.
const json& resolve(const json& node) {
  const json* n = &node;
  while (n->is_object() && n->contains("$ref")) {
    // Dropping the leading "#" leaves a JSON pointer: "#/$defs/x" becomes "/$defs/x". Only
    // references within the schema itself work, and at() throws if the target does not exist.
    n = &schema().at(json::json_pointer(n->at("$ref").get<std::string>().substr(1)));
  }
  return *n;
}

// A value's own constraints (no object or list below it).
bool is_leaf(const json& node) {
  const json& n = resolve(node);
  if (!n.is_object()) return false;
  // Tested before the keywords below, because a node with members or elements may carry a "type"
  // too and would otherwise pass as a leaf.
  for (const char* k : {"properties", "items", "prefixItems"}) {
    if (n.contains(k)) return false;
  }
  for (const char* k : {"minimum", "maximum", "enum", "const", "pattern", "type"}) {
    if (n.contains(k)) return true;
  }
  // A node that only combines others is a leaf if each alternative is one. A single object or list
  // among them makes walk go into the alternatives instead.
  for (const char* k : {"allOf", "anyOf", "oneOf"}) {
    if (!n.contains(k)) continue;
    for (const json& alt : n[k]) {
      if (!is_leaf(alt)) return false;
    }
    return true;
  }
  return false;
}

// Every leaf of the schema by its place in a document: list elements as "*",
// the positions of a prefixItems list by number. The top level's if/then
// (the song data dump's rules) holds no range of its own and is not walked.
using Leaves = std::map<std::string, json>;

void walk(const json& node, const std::string& path, Leaves& leaves) {
  if (is_leaf(node)) {
    const json& n = resolve(node);
    auto [it, added] = leaves.emplace(path, n);
    // Alternatives of one list element can reach the same place, such as a time that several event
    // forms share. The map keeps the first schema found there, so a differing second one would go
    // untested; it is reported instead. Both are compared after resolve, so a reference equals the
    // same text written out.
    if (!added && it->second != n) ADD_FAILURE() << path << ": two different schemas";
    return;
  }
  const json& n = resolve(node);
  if (!n.is_object()) return;
  if (n.contains("properties")) {
    for (const auto& [k, v] : n["properties"].items()) walk(v, path + "/" + k, leaves);
  }
  // "items" may also be a plain boolean, as in the false that closes a prefixItems list. That has
  // no places below it.
  if (n.contains("items") && n["items"].is_object()) walk(n["items"], path + "/*", leaves);
  if (n.contains("prefixItems")) {
    for (size_t i = 0; i < n["prefixItems"].size(); ++i) {
      walk(n["prefixItems"][i], path + "/" + std::to_string(i), leaves);
    }
  }
  // Alternatives describe the same spot of the document, so the path gets no new part.
  for (const char* k : {"allOf", "anyOf", "oneOf"}) {
    if (n.contains(k)) {
      for (const json& alt : n[k]) walk(alt, path, leaves);
    }
  }
}

// Built once and never changed afterwards, so the pointers to entries that leaf_of returns stay
// valid across the tests.
const Leaves& leaves() {
  static const Leaves l = [] {
    Leaves out;
    walk(schema(), "", out);
    return out;
  }();
  return l;
}

// "type" may be missing, which allows everything, a single name, or a list of names. A single
// "number" covers integers as well.
bool type_allows(const json& n, const char* type) {
  if (!n.contains("type")) return true;
  const json& t = n["type"];
  if (t.is_string()) return t == type || (std::string(type) == "integer" && t == "number");
  for (const json& e : t) {
    if (e == type) return true;
  }
  return false;
}

// Whether the schema of a leaf takes the value (integers and strings only).
bool takes(const json& node, const json& v) {
  const json& n = resolve(node);
  if (v.is_number_integer() && !type_allows(n, "integer")) return false;
  if (v.is_string() && !type_allows(n, "string")) return false;
  // As in JSON Schema, the limits say nothing about a string, and a pattern further down says
  // nothing about a number.
  if (v.is_number_integer()) {
    if (n.contains("minimum") && v.get<int64_t>() < n["minimum"].get<int64_t>()) return false;
    if (n.contains("maximum") && v.get<int64_t>() > n["maximum"].get<int64_t>()) return false;
  }
  if (v.is_string() && n.contains("pattern")) {
    // JSON Schema patterns are ECMAScript expressions and not anchored, hence regex_search: a
    // pattern that means the whole text has to carry its own ^ and $.
    const std::regex re(n["pattern"].get<std::string>(), std::regex::ECMAScript);
    if (!std::regex_search(v.get<std::string>(), re)) return false;
  }
  if (n.contains("enum") && std::find(n["enum"].begin(), n["enum"].end(), v) == n["enum"].end()) {
    return false;
  }
  if (n.contains("const") && n["const"] != v) return false;
  if (n.contains("not") && takes(n["not"], v)) return false;
  if (n.contains("allOf")) {
    for (const json& alt : n["allOf"]) {
      if (!takes(alt, v)) return false;
    }
  }
  if (n.contains("anyOf")) {
    bool any = false;
    for (const json& alt : n["anyOf"]) any = any || takes(alt, v);
    if (!any) return false;
  }
  // Exactly one alternative may match, so a value that two overlapping alternatives both accept is
  // refused.
  if (n.contains("oneOf")) {
    int count = 0;
    for (const json& alt : n["oneOf"]) count += takes(alt, v) ? 1 : 0;
    if (count != 1) return false;
  }
  return true;
}

// Each bound's value and the ones beside it.
void boundaries(const json& node, std::set<int64_t>& out) {
  const json& n = resolve(node);
  if (!n.is_object()) return;
  // A range of 0 to 127 yields -1, 0, 127 and 128. These are only candidates; takes decides which
  // of them the whole leaf accepts. The bounds must leave room for the step of one within int64_t.
  if (n.contains("minimum")) {
    out.insert(n["minimum"].get<int64_t>() - 1);
    out.insert(n["minimum"].get<int64_t>());
  }
  if (n.contains("maximum")) {
    out.insert(n["maximum"].get<int64_t>());
    out.insert(n["maximum"].get<int64_t>() + 1);
  }
  std::vector<json> values;
  if (n.contains("enum")) values.assign(n["enum"].begin(), n["enum"].end());
  if (n.contains("const")) values.push_back(n["const"]);
  // A listed value is a range of its own, so both neighbours are tried: an enum of 1 and 2 yields
  // 0, 1, 2 and 3, the set dropping the repeats.
  for (const json& e : values) {
    if (!e.is_number_integer()) continue;
    for (int d = -1; d <= 1; ++d) out.insert(e.get<int64_t>() + d);
  }
  // An excluded value is an edge as well: with a "not" around the const 5, the candidates are 4, 5
  // and 6.
  if (n.contains("not")) boundaries(n["not"], out);
  for (const char* k : {"allOf", "anyOf", "oneOf"}) {
    if (n.contains(k)) {
      for (const json& alt : n[k]) boundaries(alt, out);
    }
  }
}

// False for strings and for integers without any limit, which the boundary test then has nothing
// to try on.
bool has_integer_bound(const json& node) {
  std::set<int64_t> b;
  boundaries(node, b);
  return !b.empty();
}

// ---- The document: every place the schema has, as j writes them, in a full
// dump (the setup needs it). The events of each track stand in its last
// track, the F8 item after it, so that no time or run moves a track pointer
// past what it holds.

const char* const kEvents = R"([
  {"at": 0, "delta": 24},
  {"at": 24, "note": 60, "velocity": 100, "gate": 20},
  {"at": 24, "channel": 3},
  {"at": 24, "program": 5},
  {"at": 24, "control": 7, "value": 100},
  {"at": 24, "tilde": -3},
  {"at": 24, "velo_off": 300},
  {"at": 24, "offset": 4},
  {"at": 24, "p": 9},
  {"at": 24, "chord": [3, 7]},
  {"at": 24, "f8": 2},
  {"at": 24, "delta": 5, "bytes": "A0 05"},
  {"at": 29, "note": 64, "velocity": 90, "gate": 3, "bytes": "D0 03 40 5A"}
])";

// Items here have no "at", unlike those of kEvents. The pattern test addresses pattern_header as
// element 13 and unfinished as element 15, so an item inserted before them shifts those paths.
const char* const kRaw = R"([
  {"delta": 3},
  {"note": 60, "velocity": 100, "gate": 20},
  {"channel": 3},
  {"program": 5},
  {"control": 7, "value": 100},
  {"tilde": 10},
  {"velo_off": 300},
  {"offset": 4},
  {"p": 9},
  {"chord": [3, 7]},
  {"f8": 2},
  {"track_start": 7, "bytes": "F0 07"},
  {"track_end": true},
  {"pattern_header": "F3 02 10 02 08 41 42 43 44 45 46 47 48 00 20 FE FE FE FE FE FE 00 00 00 00 00 00 00 00 00 00 78"},
  {"pattern_end": true},
  {"unfinished": "D0 05"}
])";

// Must be a document that w accepts, since the tests change one place at a time and blame the
// outcome on that place. The measure runs join up, 1 to 8 and 9 to 299, and each "end" (48 and 40)
// lies after the last event time of 29.
json base_document() {
  json song = json::parse(R"({
    "tempo": 120,
    "voices": [0, 1, 2, 3, 4, 5, 13, 30],
    "bend": [64, 64, 64, 64, 64, 64, 64],
    "volume": [100, 100, 100, 100, 90, 90, 110, 127],
    "pan": [1, 0, 2, 1, 1, 1, 1, 1],
    "measures": [{"from": 1, "to": 8, "beat": "4/4"}, {"from": 9, "to": 299, "byte": 100}],
    "rest": "01 02"
  })");
  // The order of "sequence" matters: the lines below and the paths in the pattern test use its
  // positions. There are two patterns so that one can hold "name" and the other "name_bytes".
  json doc = json::parse(R"({
    "vek_dump": 1, "kind": "all", "device": 0, "format": 126,
    "songs": [],
    "setup": {"click": 513, "clock": 0, "song_rec_type": 1, "pattern_rec_type": 2, "midi_control": 3,
              "transpose": 4, "song_rec_channel": 5, "pattern_rec_channel": 6, "current_track": 7,
              "pattern_number": 8, "pattern_sequence": [0, 1, 2], "end_marker": 70, "rest": "05 06"},
    "sequence": [
      {"f8": 3},
      {"pattern": 1, "beat": [4, 4], "bars": 2, "name": "GROOVE 1", "voices": [1, 2, 3, 4],
       "unknown": "00 01 02 03 04 05", "tempo": 120,
       "tracks": [{"track": "C1", "code": 32, "events": [], "end": 48}, {"f8": 2}]},
      {"pattern": 2, "beat": [3, 4], "bars": 1, "name_bytes": "00 41 42 43 44 45 46 FF",
       "voices": [1, 2, 3, 4], "unknown": "00 00 00 00 00 00", "tempo": 90, "tracks": []},
      {"song": 1, "track": 2, "events": [], "end": 40},
      {"raw": []}
    ],
    "padding": 5,
    "nibbles": "raw"
  })");
  for (int i = 0; i < 8; ++i) doc["songs"].push_back(song);
  // The same events go into a pattern's track and a song's track, because the schema gives these
  // two different places.
  doc["sequence"][1]["tracks"][0]["events"] = json::parse(kEvents);
  doc["sequence"][3]["events"] = json::parse(kEvents);
  doc["sequence"][4]["raw"] = json::parse(kRaw);
  return doc;
}

struct Written {
  int status;
  std::string err;
};

// Runs option w on the document in memory. Each call has a capture of its own, so err holds the
// messages of this run alone, and the text lives until the run has returned.
Written write(const json& doc) {
  const std::string text = doc.dump();
  vekfix::Capture cap;
  vek::MemorySource in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const int status = vek::run_listing_status(cap.rs(), in, "t.json", "w");
  return {status, cap.err()};
}

// The leaf's place in the schema: list positions as "*" unless the schema
// names the position (a chord's [ROOT, TYPE]).
const json* leaf_of(const json::json_pointer& p, std::string* templ) {
  // Must not be called with the pointer to the whole document: the cut at the last "/" below needs
  // at least one part. If nothing matches, the result is null and templ keeps its old value.
  std::vector<std::string> parts;
  for (json::json_pointer q = p; !q.empty(); q = q.parent_pointer())
    parts.insert(parts.begin(), q.back());
  std::string numbered;
  std::string starred;
  for (const std::string& s : parts) {
    // A key made up of digits alone counts as a list position.
    const bool index = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    numbered += "/" + s;
    starred += "/" + (index ? std::string("*") : s);
  }
  // Only the last position may be named: a chord's elements.
  const size_t cut = starred.rfind('/');
  const std::string named = starred.substr(0, cut) + numbered.substr(numbered.rfind('/'));
  for (const std::string& t : {starred, named}) {
    auto it = leaves().find(t);
    if (it != leaves().end()) {
      *templ = t;
      return &it->second;
    }
  }
  return nullptr;
}

// Collects the pointer of each scalar value. An empty object or list adds nothing, so a range is
// tried only where the document holds a value for it.
void leaf_places(const json& v, const json::json_pointer& p, std::vector<json::json_pointer>& out) {
  if (v.is_object()) {
    for (const auto& [k, x] : v.items()) leaf_places(x, p / k, out);
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) leaf_places(v[i], p / i, out);
  } else {
    out.push_back(p);
  }
}

// Puts v at p, with what the rules across values ask of the values around
// it, so that a value in range stands alone in telling whether w takes the
// document: times that do not go back, measure runs that cover 1 to 299, a
// setup whose rest has room. Returns the place that holds v.
json::json_pointer put(json& doc, const json::json_pointer& p, const json& v, bool in_range) {
  const std::string key = p.back();
  const json::json_pointer parent = p.parent_pointer();
  // The whole list of runs is replaced, since changing one edge alone would leave a gap or an
  // overlap. From 5 gives the runs 1 to 4 and 5 to 299, with the value in run 1; to 8 gives 1 to 8
  // and 9 to 299, with it in run 0. This is done for values out of range too, so the place
  // returned can differ from p.
  if ((key == "from" || key == "to") && v.is_number_integer()) {
    const json::json_pointer runs = parent.parent_pointer();
    const int64_t m = v.get<int64_t>();
    json list = json::array();
    if (key == "from") {
      if (m > 1) list.push_back({{"from", 1}, {"to", m - 1}, {"beat", "4/4"}});
      list.push_back({{"from", m}, {"to", 299}, {"beat", "4/4"}});
    } else {
      list.push_back({{"from", 1}, {"to", m}, {"beat", "4/4"}});
      if (m < 299) list.push_back({{"from", m + 1}, {"to", 299}, {"beat", "4/4"}});
    }
    doc[runs] = list;
    return runs / (key == "from" && m > 1 ? 1 : 0) / key;
  }
  doc[p] = v;
  // A value that is to be refused must stand alone. Adjusting the times around an "at" of -1 would
  // copy the -1 into earlier events, and the error could then name one of those.
  if (!in_range) return p;
  if (key == "rest" && parent.back() == "setup") doc[parent / "pattern_sequence"] = json::array();
  if (key == "at" || key == "end") {
    const int64_t t = v.get<int64_t>();
    // An "end" sits directly in its track, while an "at" is two levels further down: from
    // "/sequence/1/tracks/0/events/3" the track is "/sequence/1/tracks/0".
    const json::json_pointer track =
        key == "end" ? parent : parent.parent_pointer().parent_pointer();
    json& events = doc[track / "events"];
    // For "end" the position is one past the last event, so the loop treats all events as earlier
    // and lowers those that lie after the new end.
    const size_t self = key == "end" ? events.size() : std::stoul(parent.back());
    // Earlier events are pulled down to t and later ones pushed up to it. Setting event 8 to 0
    // moves the events before it from 24 to 0 and leaves the later ones, already at 24 or more, as
    // they are.
    for (size_t i = 0; i < events.size(); ++i) {
      if (i < self) events[i]["at"] = std::min(events[i]["at"].get<int64_t>(), t);
      if (i > self) events[i]["at"] = std::max(events[i]["at"].get<int64_t>(), t);
    }
    // A time beyond the end of the track takes the end along with it.
    if (key == "at") doc[track / "end"] = std::max(doc[track / "end"].get<int64_t>(), t);
  }
  return p;
}

TEST(Schema, IsAValidDocumentOfItsOwn) {
  // The draft's own meta-keys and the walk's findings: every leaf is typed.
  EXPECT_EQ(schema()["$schema"], "https://json-schema.org/draft/2020-12/schema");
  // Guards against a walk that finds next to nothing, with which the loops over the leaves would
  // pass without testing much.
  EXPECT_GT(leaves().size(), 60u);
  // If the unchanged document is refused, failures in the other tests say nothing about the values
  // they try.
  const Written w = write(base_document());
  EXPECT_EQ(w.status, 0) << w.err;
}

TEST(Schema, EveryIntegerRangeIsWhatWTakesAtItsBoundaries) {
  const json doc = base_document();
  std::vector<json::json_pointer> places;
  leaf_places(doc, json::json_pointer(), places);
  std::set<std::string> covered;
  int runs = 0;
  for (const json::json_pointer& p : places) {
    std::string templ;
    const json* leaf = leaf_of(p, &templ);
    if (leaf == nullptr) {
      // A scalar the schema does not describe is a failure, so the document cannot drift away from
      // the schema unnoticed. Booleans are exempt, as they have no range to try.
      if (!doc[p].is_boolean()) ADD_FAILURE() << p.to_string() << ": no place in the schema";
      continue;
    }
    if (!doc[p].is_number_integer() || !has_integer_bound(*leaf)) continue;
    covered.insert(templ);
    std::set<int64_t> values;
    boundaries(*leaf, values);
    for (const int64_t v : values) {
      // A fresh copy for each value, because put may also change the neighbours and those changes
      // must not reach the next run.
      json edited = doc;
      // The verdict from the schema is the expectation, and the exit status of w has to agree in
      // both directions.
      const bool in_range = takes(*leaf, v);
      const json::json_pointer at = put(edited, p, v, in_range);
      const Written w = write(edited);
      ++runs;
      EXPECT_EQ(w.status == 0, in_range) << at.to_string() << " = " << v << ": " << w.err;
      if (!in_range) {
        // Being refused is not enough: the message has to name the place that put returned, or the
        // document may have failed for some other reason.
        EXPECT_NE(w.err.find("ERROR : " + at.to_string() + ": "), std::string::npos)
            << at.to_string() << " = " << v << ": " << w.err;
      }
    }
  }
  // The check the other way round: a range in the schema that the document never holds would
  // otherwise go untried. Places under "/normalised" are left out, since base_document has no such
  // key.
  for (const auto& [templ, leaf] : leaves()) {
    if (has_integer_bound(leaf) && templ.find("/normalised") == std::string::npos) {
      EXPECT_TRUE(covered.count(templ)) << templ << ": a range the document does not hold";
    }
  }
  // A floor on the number of runs, so that the test cannot pass by skipping nearly all places.
  EXPECT_GT(runs, 500);
}

// Each text as the schema takes it, at one place of each pattern.
TEST(Schema, EveryStringPatternIsWhatWTakes) {
  // Builds n byte pairs: pairs(3, "F3") is "F3 01 01". With n of 0 the text is empty and first is
  // not used.
  auto pairs = [](int n, const char* first = "00") {
    std::string s = first;
    for (int i = 1; i < n; ++i) s += " 01";
    return n == 0 ? std::string() : s;
  };
  std::vector<std::string> hex = {
      "",       " ",      "00",    "7F", "7f",       "80",          "ff",    "0a 0B",
      "0A0B",   "0A  0B", " 0A ",  "0",  "0A 0",     "GG",          "0A,0B", "0x0A",
      "0A\t0B", "F3",     "f3 00", "D0", "D0 05 40", "D0 05 40 50", "C0 05", "C0 05 40",
      "A0",     "A0 05",  "F0",    "F8", "FA 01",    "FB 01 02",    "FE"};
  // The counts surround the lengths in the base document, 6 for "unknown", 8 for "name_bytes" and
  // 32 for "pattern_header", and also 180 and 500, so a limit there is met from both sides.
  for (const int n : {5, 6, 7, 8, 9, 31, 32, 33, 179, 180, 181, 499, 500, 501}) {
    hex.push_back(pairs(n));
    // The base pattern header starts with F3, so the lengths are tried with that first byte as
    // well as with 00.
    hex.push_back(pairs(n, "F3"));
  }
  std::vector<std::string> beats = {"04/4", "4/04", " 4/4", "4/4 ", "4//4", "4", "", "/4", "4/"};
  // All 324 pairs from 0/0 to 17/17, which shows the accepted numerators and denominators together
  // with their neighbours.
  for (int n = 0; n <= 17; ++n) {
    for (int d = 0; d <= 17; ++d) beats.push_back(std::to_string(n) + "/" + std::to_string(d));
  }
  const std::vector<std::string> names = {"GROOVE 1",   "GROOVE",    "GROOVE 12",       "GROOVE ~",
                                          "GROOVE\x7f", "GROOVE\t1", "GROOV\xc3\x84 1", ""};
  const std::vector<std::string> tracks = {"C1", "C2", "BS", "RT", "c1", "C3", "", "RT "};
  struct Case {
    const char* place;
    // Only refers to the list, which therefore has to be declared before the table and outlive it.
    const std::vector<std::string>& texts;
  };
  // The positions must match base_document. Assigning through a JSON pointer creates a missing
  // key, so a wrong position would add the text to another item instead of failing at once.
  const Case cases[] = {
      {"/songs/0/rest", hex},
      {"/songs/0/measures/0/beat", beats},
      {"/setup/rest", hex},
      {"/sequence/1/name", names},
      {"/sequence/1/unknown", hex},
      {"/sequence/1/tracks/0/track", tracks},
      {"/sequence/2/name_bytes", hex},
      {"/sequence/4/raw/13/pattern_header", hex},
      {"/sequence/4/raw/15/unfinished", hex},
  };
  const json doc = base_document();
  for (const Case& c : cases) {
    const json::json_pointer p(c.place);
    std::string templ;
    const json* leaf = leaf_of(p, &templ);
    ASSERT_NE(leaf, nullptr) << c.place;
    for (const std::string& s : c.texts) {
      json edited = doc;
      const bool taken = takes(*leaf, s);
      // The place returned is not needed, as only the exit status is compared here. The call still
      // matters for "/setup/rest", where put empties the pattern sequence to make room.
      put(edited, p, s, taken);
      const Written w = write(edited);
      EXPECT_EQ(w.status == 0, taken) << c.place << " = \"" << s << "\": " << w.err;
    }
  }
  // Every status byte as an unfinished event of one to four bytes.
  const json::json_pointer unfinished("/sequence/4/raw/15/unfinished");
  std::string templ;
  const json* leaf = leaf_of(unfinished, &templ);
  ASSERT_NE(leaf, nullptr);
  for (int status = 0; status < 256; ++status) {
    // Two hex digits and the terminating zero fill the buffer exactly.
    char first[3];
    std::snprintf(first, sizeof first, "%02X", status);
    for (int n = 1; n <= 4; ++n) {
      json edited = doc;
      const std::string s = pairs(n, first);
      const bool taken = takes(*leaf, s);
      put(edited, unfinished, s, taken);
      const Written w = write(edited);
      EXPECT_EQ(w.status == 0, taken) << "unfinished \"" << s << "\": " << w.err;
    }
  }
}

// The lowest and highest value a leaf takes.
void range_of(const json& leaf, int64_t& lo, int64_t& hi) {
  // Trying the candidates of boundaries is enough, because the ends of a bounded range are among
  // them: for 0 to 127, -1 and 128 drop out and 0 and 127 remain. Holes inside the range do not
  // show. If no candidate is taken, lo stays above hi.
  std::set<int64_t> b;
  boundaries(leaf, b);
  lo = INT64_MAX;
  hi = INT64_MIN;
  for (const int64_t v : b) {
    if (takes(leaf, v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
}

TEST(Schema, TheEventTableAndTheSchemaGiveEachFieldOneRange) {
  for (const vek::events::Form& form : vek::events::kForms) {
    for (int i = 0; i < form.field_count; ++i) {
      const vek::events::Field& field = form.fields[i];
      // A track's events and a raw item's; structural events only in the latter.
      for (const char* where : {"/sequence/*/events/*/", "/sequence/*/raw/*/"}) {
        // Fields that stand in a list are looked up by form key and position, matching the numbers
        // walk gives to prefixItems. Other fields are looked up by their own key.
        const std::string templ =
            std::string(where) + (form.fields_in_list
                                      ? std::string(form.key) + "/" + std::to_string(i)
                                      : std::string(field.key));
        auto it = leaves().find(templ);
        if (it == leaves().end()) {
          // The one absence allowed is a track start among a track's events. Any other field
          // missing from the schema, in either place, is a failure.
          EXPECT_TRUE(form.kind == vek::events::Kind::kTrackStart &&
                      std::string(where) == "/sequence/*/events/*/")
              << templ << ": not in the schema";
          continue;
        }
        int64_t lo = 0, hi = 0;
        range_of(it->second, lo, hi);
        EXPECT_EQ(lo, field.min) << templ;
        EXPECT_EQ(hi, field.max) << templ;
      }
    }
  }
  struct Limit {
    const char* place;
    int64_t max;
  };
  // These limits are compared with constants instead of the form table, and each of the ranges has
  // to start at 0.
  for (const Limit& l :
       {Limit{"/sequence/*/events/*/at", vek::events::kMaxTime},
        Limit{"/sequence/*/tracks/*/end", vek::events::kMaxTime},
        Limit{"/sequence/*/end", vek::events::kMaxTime}, Limit{"/padding", vek::events::kMaxF8Run},
        Limit{"/sequence/*/f8", vek::events::kMaxF8Run},
        Limit{"/sequence/*/events/*/f8", vek::events::kMaxF8Run}}) {
    int64_t lo = 0, hi = 0;
    // Stops here with the name of the place, where at() on the next line would throw without it.
    ASSERT_TRUE(leaves().count(l.place)) << l.place;
    range_of(leaves().at(l.place), lo, hi);
    EXPECT_EQ(lo, 0) << l.place;
    EXPECT_EQ(hi, l.max) << l.place;
  }
}

}  // namespace
