// The streaming JSON reader of the dump writer: what it hands on for every
// kind of value, judged against a general JSON library's reading of the same
// text, and where and why it stops on text that is no JSON. Every case runs
// with pieces of a few bytes too, so that each token is cut at every place.
#include "json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "io.h"

namespace {

using vek::json::Fault;

// The values met, one word each, in the same words for both readers.
struct Recorder {
  std::string events;
  void word(char kind, std::string_view text, bool quoted = false) {
    events += kind;
    if (quoted) events += '<';
    events += text;
    if (quoted) events += '>';
    events += ' ';
  }
  void null() { events += "null "; }
  void boolean(bool b) { events += b ? "true " : "false "; }
  void number_integer(int64_t v) { word('i', std::to_string(v)); }
  void number_unsigned(uint64_t u) { word('u', std::to_string(u)); }
  void number_float(std::string_view text) { word('f', text); }
  void string(std::string_view s) { word('s', s, true); }
  void key(std::string_view k) { word('k', k, true); }
  void start_object() { events += "{ "; }
  void end_object() { events += "} "; }
  void start_array() { events += "[ "; }
  void end_array() { events += "] "; }
};

struct LibraryRecorder : nlohmann::json_sax<nlohmann::json> {
  std::string events;
  bool word(char kind, std::string_view text, bool quoted = false) {
    events += kind;
    if (quoted) events += '<';
    events += text;
    if (quoted) events += '>';
    events += ' ';
    return true;
  }
  bool null() override { return events += "null ", true; }
  bool boolean(bool b) override { return events += b ? "true " : "false ", true; }
  bool number_integer(number_integer_t v) override { return word('i', std::to_string(v)); }
  bool number_unsigned(number_unsigned_t u) override { return word('u', std::to_string(u)); }
  bool number_float(number_float_t, const string_t& s) override { return word('f', s); }
  bool string(string_t& s) override { return word('s', s, true); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return events += "{ ", true; }
  bool key(string_t& k) override { return word('k', k, true); }
  bool end_object() override { return events += "} ", true; }
  bool start_array(std::size_t) override { return events += "[ ", true; }
  bool end_array() override { return events += "] ", true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

struct Outcome {
  bool whole = false;
  Fault fault = Fault::kNone;
  uint64_t line = 0, column = 0;
  std::string events;
};

Outcome read(const std::string& text, size_t chunk) {
  vek::MemorySource in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  Recorder r;
  vek::json::Parser<Recorder> parser(in, r, chunk);
  Outcome o;
  o.whole = parser.parse();
  o.fault = parser.fault();
  o.line = parser.place().line;
  o.column = parser.place().column;
  o.events = r.events;
  return o;
}

constexpr size_t kChunks[] = {1, 2, 3, 5, 7, 1 << 16};

TEST(JsonReader, HandsOnWhatAGeneralLibraryReads) {
  const std::string cases[] = {
      // the shape of a document
      "{\n  \"vek_dump\": 1,\n  \"songs\": [\n    {\"at\": 0, \"note\": 60, \"gate\": 5}\n  ]\n}\n",
      // every scalar, empty containers, blanks of every kind between tokens
      " \t\r\n[true,false,null,{},[],[[]],{\"a\":{}}] \n",
      // integers at the edges of 64 bits, and numbers that only a double holds
      "[0, -0, 7, -7, 9223372036854775807, 9223372036854775808, 18446744073709551615,"
      " 18446744073709551616, -9223372036854775808, -9223372036854775809,"
      " 1.5, -0.25, 1e5, 1E+5, 2e-3, 0.5E-10, 123456789012345678901234567890]",
      // escapes, a surrogate pair, a NUL, UTF-8 of two, three and four bytes
      "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\", \"\\u0041\\u00e9\\u20AC\\ud83d\\ude00\", "
      "\"a\\u0000b\","
      " \"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF\","
      " \"\x7F\"]",
      // keys with escapes; a byte order mark
      "\xEF\xBB\xBF{\"k\\u0065y\": \"v\", \"\": \"\"}",
      // a string far longer than a piece
      "[\"" + std::string(200000, 'x') + "\", \"" + std::string(70000, 'y') + "\\n\"]",
      // a bare scalar as the whole document
      "42",
      "\"text\"",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    LibraryRecorder library;
    ASSERT_TRUE(nlohmann::json::sax_parse(text, &library));
    for (const size_t chunk : kChunks) {
      SCOPED_TRACE(chunk);
      const Outcome o = read(text, chunk);
      EXPECT_TRUE(o.whole);
      EXPECT_EQ(o.fault, Fault::kNone);
      EXPECT_EQ(o.events, library.events);
    }
  }
}

TEST(JsonReader, NestingDeeperThanAnyStack) {
  const int depth = 200000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  const Outcome o = read(text, 1 << 16);
  EXPECT_TRUE(o.whole);
  EXPECT_EQ(o.events.size(), 4u * depth);
}

TEST(JsonReader, FaultAndItsPlace) {
  struct Case {
    std::string text;
    Fault fault;
    uint64_t line, column;
  };
  // The place is the byte at which the text stops being JSON: the first byte
  // of a token that has no place where it stands, the byte inside a token
  // that breaks it, or the end of the text.
  const Case cases[] = {
      {"", Fault::kEnd, 1, 1},
      {"{\"a\": [1,", Fault::kEnd, 1, 10},
      {"{\"a\"", Fault::kEnd, 1, 5},
      {"\xEF\xBB", Fault::kBom, 1, 3},
      {"\xEFx", Fault::kBom, 1, 2},
      {"[\"a\nb\"]", Fault::kLineBreak, 1, 4},
      {"[\"a\tb\"]", Fault::kControl, 1, 4},
      {std::string("[\"a\0b\"]", 7), Fault::kControl, 1, 4},
      {"[\"\xC3\x28\"]", Fault::kUtf8, 1, 4},          // no continuation byte
      {"[\"\xC0\xAF\"]", Fault::kUtf8, 1, 3},          // an overlong lead byte
      {"[\"\xE0\x9F\xBF\"]", Fault::kUtf8, 1, 4},      // overlong, three bytes
      {"[\"\xED\xA0\x80\"]", Fault::kUtf8, 1, 4},      // a surrogate written out
      {"[\"\xF4\x90\x80\x80\"]", Fault::kUtf8, 1, 4},  // above U+10FFFF
      {"[\"\x80\"]", Fault::kUtf8, 1, 3},              // a lone continuation byte
      {"[\"\xE2\x82", Fault::kUtf8, 1, 5},             // cut off by the end
      {"[\"abc", Fault::kNoQuote, 1, 6},
      {"[\"a\\", Fault::kNoQuote, 1, 5},
      {"[\"\\u12G4\"]", Fault::kHex, 1, 7},
      {"[\"\\u12", Fault::kHex, 1, 7},
      {"[\"\\uDC00\"]", Fault::kSurrogate, 1, 9},
      {"[\"\\uD800x\"]", Fault::kSurrogate, 1, 9},
      {"[\"\\uD800\\u0041\"]", Fault::kSurrogate, 1, 15},
      {"[\"\\x\"]", Fault::kEscape, 1, 4},
      {"[-]", Fault::kNumber, 1, 3},
      {"[1.]", Fault::kNumber, 1, 4},
      {"[1e+]", Fault::kNumber, 1, 5},
      {"[-", Fault::kNumber, 1, 3},
      {"[01]", Fault::kListComma, 1, 3},
      {"{} {}", Fault::kTrailing, 1, 4},
      {"{} x", Fault::kLiteral, 1, 4},
      {"[tru]", Fault::kLiteral, 1, 5},
      {"[True]", Fault::kLiteral, 1, 2},
      {"{1: 2}", Fault::kKey, 1, 2},
      {"{\"a\": 1, }", Fault::kKey, 1, 10},
      {"{\"a\" 1}", Fault::kColon, 1, 6},
      {"{\"a\": 1 \"b\": 2}", Fault::kObjectComma, 1, 9},
      {"[1 2]", Fault::kListComma, 1, 4},
      {"[1,]", Fault::kValue, 1, 4},
      {"{\"a\": ]", Fault::kValue, 1, 7},
      {"\n\n  [\n   ,]", Fault::kValue, 4, 4},
      {"{\n\"a\":\n[1,\n2,\n}", Fault::kValue, 5, 1},
      // A misplaced token is read to its end for a fault of its own first.
      {"[1 \"x\ny\"]", Fault::kLineBreak, 1, 6},
      {"[1 -x]", Fault::kNumber, 1, 5},
      {"[1 nul]", Fault::kLiteral, 1, 7},
      {"[1 \"" + std::string(100, 'x') + "\"]", Fault::kListComma, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(nlohmann::json::accept(c.text));
    for (const size_t chunk : kChunks) {
      SCOPED_TRACE(chunk);
      const Outcome o = read(c.text, chunk);
      EXPECT_FALSE(o.whole);
      EXPECT_EQ(o.fault, c.fault) << vek::json::reason(o.fault);
      EXPECT_EQ(o.line, c.line);
      EXPECT_EQ(o.column, c.column);
    }
  }
}

// A place past many pieces counts the lines of all of them.
TEST(JsonReader, PlaceAfterManyPieces) {
  std::string text = "[\n";
  for (int i = 0; i < 5000; ++i) text += "  \"" + std::string(30, 'x') + "\",\n";
  text += "  x]";  // line 5002, column 3
  for (const size_t chunk : {size_t{7}, size_t{4096}, size_t{1} << 16}) {
    const Outcome o = read(text, chunk);
    EXPECT_EQ(o.fault, Fault::kLiteral);
    EXPECT_EQ(o.line, 5002u);
    EXPECT_EQ(o.column, 3u);
  }
}

}  // namespace
