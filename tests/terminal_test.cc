// Text from the input on a terminal: a crafted pattern name or block header
// must not reach the screen as control bytes, and the same run into a file
// or a pipe keeps every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "driver.h"

using namespace vekfix;

namespace {

// ESC [ 2 J  ESC [ H (clear the screen, cursor home) and a C1 CSI (9B).
const std::string kCraftedName = "\x1B[2J\x1B[H\x9B";
const std::string kNameOnTerminal = "?[2J?[H?";

// A pattern with the crafted name, a song track, and the pattern again, so
// that the SC-like text (which starts at the first song track) shows it too.
Bytes crafted_dump() {
  PatternHeader h;
  h.name = kCraftedName;
  EventStream s;
  s.pattern(h).track(0).raw({0xC5, 0x3C, 0x40, 0x98}).pattern_end();
  s.song_track(0, 0).raw({0xC5, 0x3C, 0x40, 0x98}).track_end();
  h.number = 2;
  s.pattern(h).track(0).raw({0xC5, 0x3E, 0x40}).pattern_end();
  return DumpBuilder().song_headers_and_setup().sequence(s).build();
}

struct Listing {
  std::string out, err;
  int status;
};

// The whole program on the dump as standard input, each stream a terminal or not.
Listing run(const Bytes& dump, const char* option, bool out_terminal, bool err_terminal) {
  vek::MemorySource in(dump.data(), dump.size());
  vek::StringSink out, err;
  std::vector<const char*> args = {"vek", "-"};
  if (option != nullptr) args.push_back(option);
  const int status = vek::run_vek(static_cast<int>(args.size()), args.data(),
                                  {in, out, err, out_terminal, err_terminal});
  return {out.text, err.text, status};
}

// The rule applied by hand: the program's own text is printable ASCII, line
// ends and tabs (and the progress line's carriage returns), so every other
// byte of a listing came from the input and a terminal gets "?" for it.
std::string as_on_terminal(std::string s) {
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && c != '\n' && c != '\t' && c != '\r') c = '?';
  }
  return s;
}

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Terminal, PatternNamesReachAFileRawAndATerminalAsQuestionMarks) {
  const Bytes dump = crafted_dump();
  struct Case {
    const char* option;
    std::string raw_line;  ///< the name as a file gets it
    std::string shown;     ///< the same on a terminal
    size_t times;          ///< how often the listing shows it
  } cases[] = {
      {nullptr, "NAME = " + kCraftedName + "\n", "NAME = " + kNameOnTerminal + "\n", 2},
      {"a", "NAME = " + kCraftedName + "\n", "NAME = " + kNameOnTerminal + "\n", 2},
      {"q", "@PAT_NAME  \"" + kCraftedName + "\"\n", "@PAT_NAME  \"" + kNameOnTerminal + "\"\n", 2},
      // The SC-like text lists patterns only after the first song track.
      {"s", "NAME = " + kCraftedName + "\n", "NAME = " + kNameOnTerminal + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option != nullptr ? c.option : "(none)");
    const Listing file = run(dump, c.option, false, false);
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(count(file.out, c.raw_line), c.times) << visible(file.out);
    // On a terminal: the same listing, the name's bytes changed and nothing else.
    const Listing screen = run(dump, c.option, true, true);
    EXPECT_EQ(screen.status, 0);
    EXPECT_EQ(count(screen.out, c.shown), c.times);
    EXPECT_EQ(screen.out, as_on_terminal(file.out));
    EXPECT_EQ(screen.out.find('\x1B'), std::string::npos);
    // Only the stream that is a terminal is changed.
    EXPECT_EQ(run(dump, c.option, false, true).out, file.out);
    EXPECT_EQ(run(dump, c.option, true, false).out, screen.out);
  }
}

TEST(Terminal, TheHexDumpsCharacterColumnShowsHighBytesAsQuestionMarks) {
  // Every message header's F0, the name's 9B and the nibble bytes: bytes
  // from 7F up go out raw to a file and as "?" to a terminal; the bytes
  // below 20 are dots either way.
  const Bytes dump = crafted_dump();
  const Listing file = run(dump, "d", false, false);
  ASSERT_EQ(file.status, 0);
  ASSERT_NE(file.out.find(" ( QY HEADER )  : \xF0"
                          "C.~"),
            std::string::npos);
  const Listing screen = run(dump, "d", true, true);
  EXPECT_EQ(screen.status, 0);
  EXPECT_NE(screen.out.find(" ( QY HEADER )  : ?C.~"), std::string::npos);
  EXPECT_EQ(screen.out, as_on_terminal(file.out));
}

TEST(Terminal, HeaderErrorLettersOnATerminal) {
  // A block header whose fixed text begins ESC [ 2 J and whose type is
  // C2 9B (UTF-8's CSI): four bytes of the text and the type differ.
  const Bytes input = {0xF0, 0x43, 0x00, 0x7E, 0x04, 0x0A, 0x1B, 0x5B,
                       0x32, 0x4A, 0x30, 0x30, 0x31, 0x38, 0xC2, 0x9B};
  const std::string hex_line = "                         : 04 0A 1B 5B 32 4A 30 30 31 38 C2 9B\n";
  struct Case {
    bool err_terminal;
    std::string letters;
  } cases[] = {
      {false, "\x1B[2J0018\xC2\x9B"},
      {true, "?[2J0018??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_terminal ? "terminal" : "file");
    const Listing r = run(input, "d", false, c.err_terminal);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "\n*** VEK START ***\n\nBLOCK 1 HEADER ERROR(5): 04 0A " + c.letters + "\n" +
                         hex_line);
  }
}

TEST(Terminal, TheFileNameTheUserGaveIsShownAsGiven) {
  // Not text from the input: the banner and the error show it unchanged.
  const std::string name = "caf\xC3\xA9.syx";
  vek::MemorySource in(nullptr, 0);
  vek::StringSink out, err;
  const char* args[] = {"vek", name.c_str()};
  EXPECT_EQ(vek::run_vek(2, args, {in, out, err, true, true}), -1);
  EXPECT_EQ(err.text, "ERROR : Cannot open file " + name + "\n");
}
