// Command line, opening texts, the end of a run and its exit statuses.
#include "driver.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "capture.h"
#include "scratch.h"

using namespace vekfix;
namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "USAGE : VEK file_name option\n"
    "      option = 'd' : HEX DECIMAL DUMP\n"
    "      option = 'a' : ALL INFORMATION\n"
    "      option = 's' : like SC FORMAT\n"
    "      option = 'q' : QYT FORMAT (by ORVANE)\n"
    "      option = 'm' : STANDARD MIDI FILES\n"
    "      option = 'c' : CHECK SUM TEST\n"
    "      option = 'j' : JSON DOCUMENT\n"
    "      option = 'w' : DUMP FROM JSON DOCUMENT\n"
    "      option = 'v' : COMPARE TWO DUMPS\n"
    "      option = 'i' : IMPORT STANDARD MIDI FILE\n"
    "      file_name = '-' : STANDARD INPUT\n"
    "      file_name = '--version' : RELEASE VERSION\n"
    "      VERSION : 0.3a\n"
    "      DATE    : 92/08/10\n";

const std::string kDumpOfHeader =
    std::string(kBanner) +
    "\n\t*** QY HEADER ***\n\n000,0000 : F0 43 00 7E  ( QY HEADER )  : "
    "\xF0"
    "C.~";
// The dump check writes no opening text, only its summary.
const char* const kCheckOfNothing =
    "0 BLOCKS : 0 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 0 DATA BYTE ERROR(S)\n";

const Bytes kHeaderOnly = {0xF0, 0x43, 0x00, 0x7E};
const Bytes kHeaderAndEnd = {0xF0, 0x43, 0x00, 0x7E, 0xF7};

Bytes one_message(uint8_t first_payload_byte = 0x07, bool end_byte = true) {
  Message m;
  m.payload = Bytes(512, 0x10);
  m.payload[0] = first_payload_byte;
  m.end_byte = end_byte;
  return make_message(m);
}

// A new directory of its own under the system's temporary directory.
fs::path make_scratch_dir() {
  fs::path dir = vekfix::make_scratch_dir("vek-cli-");
  if (!dir.empty()) return dir;
  ADD_FAILURE() << "no scratch directory could be made";
  return fs::temp_directory_path();
}

// A scratch directory the test works in, so that the input is named "t.syx".
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // Made absolute before leaving the build directory: a root-relative path
    // on Windows needs its drive from there.
    bin_ = fs::absolute(VEK_BIN).make_preferred();
    dir_ = make_scratch_dir();
    fs::current_path(dir_);
    std::ofstream("t.syx", std::ios::binary).write("\xF0\x43\x00\x7E\xF7", 5);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  /// The whole program, with `standard_input` behind "-".
  RunResult run(std::vector<const char*> args, const Bytes& standard_input = {}) {
    vek::MemorySource in(standard_input.data(), standard_input.size());
    vek::StringSink out;
    vek::StringSink err;
    int status = vek::run_vek(static_cast<int>(args.size()), args.data(), {in, out, err});
    return RunResult{out.text, err.text, status, 0};
  }
  fs::path old_, dir_, bin_;
};

}  // namespace

TEST_F(CommandLine, ArgumentTable) {
  const std::string tiny_end = kStart + normal_end(0);
  struct Case {
    std::vector<const char*> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"vek"}, "", kUsage, 0},
      {{"vek", "t.syx"}, kBanner, tiny_end, 0},
      {{"vek", "t.syx", "d"}, kDumpOfHeader, tiny_end, 0},
      {{"vek", "t.syx", "dump"}, kDumpOfHeader, tiny_end, 0},
      {{"vek", "t.syx", "all"}, std::string(kBanner) + "\nDEVICE NO = 0\n", tiny_end, 0},
      {{"vek", "t.syx", "qyt"}, std::string(kQytPreamble) + "@END\n", tiny_end, 0},
      {{"vek", "t.syx", "s"}, kScPreamble, tiny_end, 0},
      {{"vek", "t.syx", "midi"}, "", tiny_end, 0},  // no song or pattern: no file
      // No block at all: nothing that is safe to send.
      {{"vek", "t.syx", "c"}, kCheckOfNothing, tiny_end, -1},
      {{"vek", "t.syx", "check"}, kCheckOfNothing, tiny_end, -1},
      {{"vek", "t.syx", "C"}, "", kUsage, 0},
      {{"vek", "t.syx", "D"}, "", kUsage, 0},
      {{"vek", "t.syx", "x"}, "", kUsage, 0},
      {{"vek", "t.syx", ""}, "", kUsage, 0},
      {{"vek", "missing.syx", "x"}, "", "ERROR : Cannot open file missing.syx\n", -1},
      {{"vek", "missing.syx"}, "", "ERROR : Cannot open file missing.syx\n", -1},
      {{"vek", "t.syx", "d", "extra", "more"}, kDumpOfHeader, tiny_end, 0},
      {{"vek", "--help"}, kUsage, "", 0},
      {{"vek", "-h"}, kUsage, "", 0},
      {{"vek", "--help", "d"}, kUsage, "", 0},
      // Only a first argument asks for help; as an option it is a bad letter.
      {{"vek", "t.syx", "--help"}, "", kUsage, 0},
      {{"vek", "--HELP"}, "", "ERROR : Cannot open file --HELP\n", -1},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(CommandLine, LongFileNameIsUsedWhole) {
  const std::string name = "a-file-name-well-over-nineteen-characters%d.syx";
  fs::copy_file("t.syx", name);
  RunResult r = run({"vek", name.c_str(), "s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("001|1|000 @SEQ_NAME " + name + " \n"), std::string::npos);
  r = run({"vek", name.c_str()});
  EXPECT_NE(r.out.find("*         INPUT FILE NAME : " + name + "\n"), std::string::npos);
  r = run({"vek", ("x" + name).c_str()});
  EXPECT_EQ(r.err, "ERROR : Cannot open file x" + name + "\n");
}

// Names of 220 to 240 characters, in the current directory so that the whole
// path stays short. The lines that show them are put together in a buffer of
// 256 characters, and in one of their own when longer: the banner's line
// (28 characters, the name and the newline) passes 256 at a name of 227, the
// open error's at 230, the SC name line's at 234.
TEST_F(CommandLine, NamesOf220To240CharactersEndEveryLineThatShowsThem) {
  const std::string banner_line = "*         INPUT FILE NAME : t.syx\n";
  const std::string sc_line = "001|1|000 @SEQ_NAME t.syx \n";
  const std::string banner = kBanner;
  const std::string sc = kScPreamble;
  for (size_t length = 220; length <= 240; ++length) {
    const std::string name = std::string(length - 4, 'n') + ".syx";
    SCOPED_TRACE(length);
    fs::copy_file("t.syx", name);
    std::string want = banner;
    want.replace(want.find(banner_line), banner_line.size(),
                 "*         INPUT FILE NAME : " + name + "\n");
    RunResult r = run({"vek", name.c_str()});
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
    want = sc;
    want.replace(want.find(sc_line), sc_line.size(), "001|1|000 @SEQ_NAME " + name + " \n");
    r = run({"vek", name.c_str(), "s"});
    EXPECT_EQ(r.out, want);
    std::string missing = name;  // the same length, and no such file
    missing[0] = 'm';
    r = run({"vek", missing.c_str()});
    EXPECT_EQ(r.err, "ERROR : Cannot open file " + missing + "\n");
    EXPECT_EQ(r.status, -1);
    fs::remove(name);
  }
}

TEST(Preambles, ArePrintedBeforeAnInputError) {
  for (const char* option : {"s", "q", "a"}) {
    SCOPED_TRACE(option);
    RunResult r = run_bytes({}, option);
    const std::string expected = option[0] == 's'   ? kScPreamble
                                 : option[0] == 'q' ? kQytPreamble
                                                    : kBanner;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, -1);
  }
}

TEST(EndOfInput, Table) {
  const Bytes message = one_message();
  struct Case {
    const char* what;
    Bytes input;
    const char* option;
    std::string err;
    int status;
  } cases[] = {
      {"header and F7 only", kHeaderAndEnd, "d", kStart + normal_end(0), 0},
      {"one message", message, "d", kStart + progress(1, 1) + normal_end(1), 0},
      {"two messages", message + message, "d", kStart + progress(1, 2) + normal_end(2), 0},
      {"ten bytes after the last F7", message + Bytes(10, 0x00), "d",
       kStart + progress(1, 1) + normal_end(1), 0},
      {"eleven bytes after the last F7", message + Bytes(11, 0x00), "d",
       kStart + progress(1, 1) + "QY10 HEADER ERROR ( 3 ) : 00 00 00 00\n", -1},
      {"no F7 after the last checksum", one_message(0x07, false), "d",
       kStart + progress(1, 1) + "\nEOF DATA ERROR ( 07 )\n", -1},
      {"message header only", kHeaderOnly, "d", kStart + "\nEOF DATA ERROR ( F0 )\n", -1},
      {"block header cut short", kHeaderOnly + Bytes{0x04, 0x0A, 0x4C}, "d",
       kStart + "\nEOF DATA ERROR ( 04 )\n", -1},
      {"no payload", kHeaderOnly + block_header("SS"), "d", kStart + "\nEOF DATA ERROR ( 04 )\n",
       -1},
      {"payload cut short", kHeaderOnly + block_header("SS") + Bytes(100, 0x33), "d",
       kStart + "\nBLOCK 1  SIZE ERROR ( 100 )\n", -1},
      {"no checksum", kHeaderOnly + block_header("SS") + Bytes(512, 0x33), "d",
       kStart + "\nEOF DATA ERROR ( 33 )\n", -1},
      {"empty input, option d", {}, "d", "\nQY10 DATA ERROR ( 0 ) : 64 00 00 00\n", -1},
      {"empty input, option dump", {}, "dump", "\nQY10 DATA ERROR ( 0 ) : 64 75 6D 70\n", -1},
      {"empty input, no option", {}, nullptr, "\nQY10 DATA ERROR ( 0 ) : 00 00 00 00\n", -1},
      {"one byte", {0xF0}, "d", "QY10 HEADER ERROR ( 3 ) : F0 00 00 00\n", -1},
      {"two bytes", {0xF0, 0x43}, "d", "QY10 HEADER ERROR ( 2 ) : F0 43 00 00\n", -1},
      {"three bytes", {0xF0, 0x43, 0x00}, "d", "QY10 HEADER ERROR ( 2 ) : F0 43 00 00\n", -1},
      {"device byte 0F, format 0A", {0xF0, 0x43, 0x0F, 0x0A, 0xF7}, "d", kStart + normal_end(0), 0},
      {"device byte 10",
       {0xF0, 0x43, 0x10, 0x7E, 0xF7},
       "d",
       "QY10 HEADER ERROR ( 1 ) : F0 43 10 7E\n",
       -1},
      {"device byte F0",
       {0xF0, 0x43, 0xF0, 0x7E, 0xF7},
       "d",
       "QY10 HEADER ERROR ( 1 ) : F0 43 F0 7E\n",
       -1},
      {"device byte 1F",
       {0xF0, 0x43, 0x1F, 0x7E, 0xF7},
       "d",
       "QY10 HEADER ERROR ( 1 ) : F0 43 1F 7E\n",
       -1},
      {"every header byte wrong",
       {0x00, 0x00, 0xF0, 0x00},
       "d",
       "QY10 HEADER ERROR ( 4 ) : 00 00 F0 00\n",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_bytes(c.input, c.option);
    EXPECT_EQ(visible(r.err), visible(c.err));
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(EndOfInput, SecondHeaderCutShortEndsNormallyOnlyWhenItBeginsWithF7) {
  // F7 plus 5 more bytes is under the 11 that would start a new message.
  const Bytes input = one_message() + Bytes{0xF0, 0x43, 0x00, 0x7E, 0x04};
  RunResult r = run_bytes(input, "d");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kStart + progress(1, 1) + normal_end(1));
}

TEST(EndOfInput, JoinedHeaderCutShortShowsItsFirstByte) {
  // After the F7: a message header and 7 block header bytes come with one read,
  // the last 5 with the next. Short of all 5 the run ends at the new message's
  // header; with all 5 it ends at the missing payload. Either way the first
  // block header byte is shown.
  const Bytes first_seven = {0x04, 0x0A, 0x4C, 0x4D, 0x20, 0x20, 0x30};
  const Bytes last_five = {0x30, 0x31, 0x38, 0x53, 0x53};
  const std::string second_header =
      "\n\t*** QY HEADER ***\n\n002,0211 : F0 43 00 7E  ( QY HEADER )  : \xF0"
      "C.~";
  const std::string second_block =
      "\n\t*** block 2 ***\n\n002,0215 : 04 0A 4C 4D 20 20 30 30 31 38 53 53  ( HEADER )  : "
      "..LM  0018SS";
  for (size_t n = 0; n <= last_five.size(); ++n) {
    SCOPED_TRACE(std::to_string(n) + " of the last 5 bytes");
    const Bytes input = one_message() + kHeaderOnly + first_seven +
                        Bytes(last_five.begin(), last_five.begin() + static_cast<long>(n));
    RunResult r = run_bytes(input, "d");
    EXPECT_EQ(visible(r.err), visible(kStart + progress(1, 1) + "\nEOF DATA ERROR ( 04 )\n"));
    EXPECT_EQ(r.status, -1);
    const std::string tail = n < 5 ? second_header : second_header + second_block;
    EXPECT_TRUE(r.out.ends_with(tail)) << visible(r.out.substr(r.out.size() - 200));
  }
}

TEST(EndOfInput, QytEndsWithEndLineOnlyAtANormalEnd) {
  RunResult ok = run_bytes(kHeaderAndEnd, "q");
  EXPECT_EQ(ok.out, std::string(kQytPreamble) + "@END\n");
  RunResult bad = run_bytes(kHeaderOnly, "q");
  EXPECT_EQ(bad.out, kQytPreamble);
  EXPECT_EQ(bad.status, -1);
}

TEST(BlockHeader, MismatchCountIsTheExitStatus) {
  struct Case {
    Bytes header;
    int status;
    std::string err;
  } cases[] = {
      {Bytes(12, 0x21), 11,
       "\nBLOCK 1 HEADER ERROR(11): 21 21 !!!!!!!!!!\n"
       "                         : 21 21 21 21 21 21 21 21 21 21 21 21\n"},
      {{0x05, 0x0A, 'L', 'M', ' ', ' ', '0', '0', '1', '8', 'S', 'S'},
       1,
       "\nBLOCK 1 HEADER ERROR(1): 05 0A LM  0018SS\n"
       "                         : 05 0A 4C 4D 20 20 30 30 31 38 53 53\n"},
      {{0x04, 0x0A, 'L', 'M', ' ', ' ', '0', '0', '1', '8', 'S', 'X'},
       1,
       "\nBLOCK 1 HEADER ERROR(1): 04 0A LM  0018SX\n"
       "                         : 04 0A 4C 4D 20 20 30 30 31 38 53 58\n"},
      {{0x04, 0x0A, 'L', 'M', ' ', ' ', '0', '0', '1', '9', 'Q', 'S'},
       2,
       "\nBLOCK 1 HEADER ERROR(2): 04 0A LM  0019QS\n"
       "                         : 04 0A 4C 4D 20 20 30 30 31 39 51 53\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RunResult r = run_bytes(kHeaderOnly + c.header + Bytes(600, 0), "d");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, kStart + c.err);
  }
}

TEST(BlockHeader, TwoMessagesWithoutF7BetweenFailOnEveryByte) {
  Message m;
  m.end_byte = false;
  RunResult r = run_bytes(make_message(m) + make_message(Message()), "d");
  EXPECT_EQ(r.status, 11);
  EXPECT_NE(r.err.find("\nBLOCK 2 HEADER ERROR(11): F0 43 "), std::string::npos);
}

TEST(BlockHeader, CountBytesAreTestedOneByOne) {
  for (Bytes counts : {Bytes{0x02, 0x0A}, Bytes{0x04, 0x56}, Bytes{0x02, 0x56}}) {
    Bytes input = kHeaderOnly + counts + Bytes{'L', 'M', ' ', ' ', '0', '0', '1', '8', 'S', 'S'} +
                  Bytes(512, 0x11) + Bytes{0x00, 0xF7};
    RunResult r = run_bytes(input, "d");
    EXPECT_EQ(r.status, 0) << int(counts[0]) << " " << int(counts[1]);
    EXPECT_EQ(r.err, kStart + progress(1, 1) + normal_end(1));  // a 512-byte payload each time
  }
}

TEST(DeviceNumber, ShownForEveryMessageInTheAllListing) {
  Message m;
  m.device = 0x0F;
  m.format = 0x0A;
  m.payload = song_header_payload(SongHeader());
  RunResult r = run_bytes(make_message(m) + make_message(m), "a");
  EXPECT_EQ(r.status, 0);
  // The first DEVICE NO line comes before the start banner; later ones directly
  // before their block's DATA TYPE line.
  const std::string first =
      std::string(kBanner) + "\nDEVICE NO = 15\n\nDATA TYPE = BULK DUMP ALL DATA\n";
  EXPECT_EQ(r.out.substr(0, first.size()), first);
  EXPECT_NE(r.out.find(" - ( 299 )\n\nDEVICE NO = 15\n\nDATA TYPE = BULK DUMP ALL DATA\n"),
            std::string::npos);
}

// A stream every write to fails: the full device where there is one, else a
// file opened for reading only.
#ifdef _WIN32
const fs::path kReadOnlyFile = fs::temp_directory_path() / "vek-read-only.txt";
std::FILE* open_failing_stream() {
  std::ofstream(kReadOnlyFile) << "x";
  return std::fopen(kReadOnlyFile.string().c_str(), "r");
}
void close_failing_stream(std::FILE* f) {
  std::fclose(f);
  fs::remove(kReadOnlyFile);
}
#else
std::FILE* open_failing_stream() {
  return std::fopen("/dev/full", "w");
}
void close_failing_stream(std::FILE* f) {
  std::fclose(f);
}
#endif

TEST(WriteFailure, IsNeverReportedAsSuccess) {
  std::FILE* full_file = open_failing_stream();
  ASSERT_NE(full_file, nullptr);
  vek::FileSink full(full_file);
  vek::StringSink err;
  {
    vek::RunState rs(full, err);
    rs.out.puts("listing");
    EXPECT_EQ(vek::finish_output(rs, 0), -1);
  }
  {
    vek::RunState rs(full, err);
    rs.out.puts("listing");
    EXPECT_EQ(vek::finish_output(rs, 7), 7);  // an error status is kept
  }
  EXPECT_EQ(err.text, "ERROR : Cannot write output\nERROR : Cannot write output\n");
  close_failing_stream(full_file);
}

// The built program, as the shell sees it.
namespace {
#ifdef _WIN32
// cmd.exe hands on the program's own exit code; text streams end lines in CR LF.
const char* const kNullDevice = "NUL";
const int kFatalStatus = -1;
int shell_status(const std::string& command) {
  return std::system(command.c_str());
}
std::string text_file(std::string s) {
  for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 2)) {
    s.insert(at, 1, '\r');
  }
  return s;
}
#else
const char* const kNullDevice = "/dev/null";
const int kFatalStatus = 255;
int shell_status(const std::string& command) {
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
}
std::string text_file(std::string s) {
  return s;
}
#endif
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

TEST_F(CommandLine, RealBinaryStatuses) {
  const std::string bin = bin_.string();
  EXPECT_EQ(shell_status(bin + " t.syx d >out.txt 2>err.txt"), 0);
  EXPECT_EQ(read_file("out.txt"), text_file(kDumpOfHeader));
  EXPECT_EQ(read_file("err.txt"), text_file(kStart + normal_end(0)));
  EXPECT_EQ(shell_status(bin + " >out.txt 2>err.txt"), 0);
  EXPECT_EQ(read_file("err.txt"), text_file(kUsage));
  EXPECT_EQ(shell_status(bin + " nothing.syx 2>err.txt"), kFatalStatus);
  std::ofstream("bad.syx", std::ios::binary)
      << std::string("\xF0\x43\x00\x7E", 4) + std::string(12, '!');
  EXPECT_EQ(shell_status(bin + " bad.syx d >" + kNullDevice + " 2>err.txt"), 11);
  // A failed dump check is an error status for scripts. An "SS" block of
  // zeros needs checksum 38.
  std::string block =
      std::string("\xF0\x43\x00\x7E\x04\x0ALM  0018SS", 16) + std::string(512, '\0');
  std::ofstream("good.syx", std::ios::binary) << block + "\x38\xF7";
  std::ofstream("damaged.syx", std::ios::binary) << block + "\x39\xF7";
  EXPECT_EQ(shell_status(bin + " good.syx c >out.txt 2>err.txt"), 0);
  EXPECT_EQ(shell_status(bin + " damaged.syx c >out.txt 2>err.txt"), kFatalStatus);
  EXPECT_EQ(
      read_file("out.txt"),
      text_file("BLOCK 1 CHECK SUM ERROR ( 39, expected 38 )\n"
                "1 BLOCKS : 1 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 0 DATA BYTE ERROR(S)\n"));
}

TEST_F(CommandLine, RealBinaryReportsAFullDevice) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that is always full";
#else
  const std::string bin = bin_.string();
  // The listing is flushed ahead of the start banner, and that write fails.
  EXPECT_EQ(shell_status(bin + " t.syx d >/dev/full 2>err.txt"), 255);
  EXPECT_EQ(read_file("err.txt"), "ERROR : Cannot write output\n");
#endif
}

TEST(LongDump, BlockNumbersDoNotWrapIntoSongHeaders) {
  // Past 32767 blocks a 16-bit block number would turn negative and send
  // sequence blocks to the song header listing.
  const Bytes filler =
      make_message(Message{0, 0x7E, "SS", nibble_pairs(Bytes(256, 0xF8)), 0, true});
  Bytes dump;
  dump.reserve(33000 * filler.size());
  for (int i = 0; i < 33000; ++i) append(dump, filler);
  RunResult r = run_bytes(dump, nullptr);
  EXPECT_EQ(r.status, 0);
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = r.out.find(what); at != std::string::npos; at = r.out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("*** SONG HEADER "), 8);  // blocks 1 to 8 only
  EXPECT_EQ(count("*** SETUP DATA "), 1);
  EXPECT_TRUE(r.err.ends_with("\rinput = 32768\rinput = 32769" + progress(32770, 33000) +
                              normal_end(33000)));
}

TEST(EndOfInput, OptionLongerThanTheBlockBufferIsCutAtTheBuffer) {
  const std::string option(600, 'd');  // only its first character chooses
  RunResult r = run_bytes({}, option.c_str());
  EXPECT_EQ(r.err, "\nQY10 DATA ERROR ( 0 ) : 64 64 64 64\n");
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, -1);
}

// ---- The program as a filter: standard input, read and write failures,
// ---- messages in their place, the terminal rule for the progress line.
namespace {

std::string banner_for(const std::string& name) {
  std::string b = kBanner;
  const std::string shown = "INPUT FILE NAME : t.syx\n";
  b.replace(b.find(shown), shown.size(), "INPUT FILE NAME : " + name + "\n");
  return b;
}

/// A source that counts what it hands out; `limit` bytes, then every read
/// fails (as a read of a directory does) unless fail is false.
class CountingSource final : public vek::Source {
 public:
  explicit CountingSource(const Bytes& data, size_t limit = SIZE_MAX, bool fail = false)
      : data_(data), limit_(limit < data.size() ? limit : data.size()), fail_(fail) {}
  size_t read(uint8_t* dst, size_t n) override {
    size_t left = limit_ - delivered;
    size_t got = n < left ? n : left;
    std::memcpy(dst, data_.data() + delivered, got);
    delivered += got;
    if (got < n && fail_) failed_ = true;
    return got;
  }
  bool failed() const override { return failed_; }
  size_t delivered = 0;

 private:
  const Bytes& data_;
  size_t limit_;
  bool fail_;
  bool failed_ = false;
};

/// Takes `limit` bytes in all, then fails; remembers how much of the input
/// had been read when it first failed.
class FailingSink final : public vek::Sink {
 public:
  FailingSink(size_t limit, const CountingSource& source) : limit_(limit), source_(source) {}
  bool write(const char* data, size_t n) override {
    if (text.size() + n > limit_) {
      if (read_at_failure == SIZE_MAX) read_at_failure = source_.delivered;
      return false;
    }
    text.append(data, n);
    return true;
  }
  std::string text;
  size_t read_at_failure = SIZE_MAX;

 private:
  size_t limit_;
  const CountingSource& source_;
};

/// Every write as it reached the stream, with how much input had been read.
class RecordingSink final : public vek::Sink {
 public:
  explicit RecordingSink(const CountingSource* source = nullptr) : source_(source) {}
  bool write(const char* data, size_t n) override {
    writes.emplace_back(data, n);
    read_at.push_back(source_ != nullptr ? source_->delivered : 0);
    return true;
  }
  std::vector<std::string> writes;
  std::vector<size_t> read_at;

 private:
  const CountingSource* source_;
};

/// n complete messages of 530 bytes each.
Bytes messages(int n) {
  Bytes dump;
  for (int i = 0; i < n; ++i) append(dump, one_message());
  return dump;
}

// The hex dump of block `block` of one_message(): block header, 32 payload
// lines (the first byte 07, the rest 10), the checksum 41: the header text
// sums to 248 hex, the payload to 1FF7, 223F leaves 3F, and 3F + 41 = 80.
std::string dump_of_one_message() {
  std::string s =
      "\n\t*** block 1 ***\n\n001,0004 : 04 0A 4C 4D 20 20 30 30 31 38 53 53  ( HEADER )  : ..LM  "
      "0018SS";
  for (int line = 0; line < 32; ++line) {
    char pos[16];
    std::snprintf(pos, sizeof pos, "\n001,%04X : ", 0x10 + 16 * line);
    s += pos;
    s += line == 0 ? "07 " : "10 ";
    for (int i = 1; i < 16; ++i) s += "10 ";
    s += " : ................";
  }
  return s + "\n001,0210 :  ( CHECK SUM ) 41\n\n";
}

}  // namespace

TEST_F(CommandLine, VersionIsTheReleaseVersion) {
  for (std::vector<const char*> args : {std::vector<const char*>{"vek", "--version"},
                                        std::vector<const char*>{"vek", "--version", "d"}}) {
    RunResult r = run(args);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("vek [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(CommandLine, DashReadsStandardInputAndIsShownAsDash) {
  RunResult r = run({"vek", "-"}, kHeaderAndEnd);
  EXPECT_EQ(r.out, banner_for("-"));
  EXPECT_EQ(r.err, kStart + normal_end(0));
  EXPECT_EQ(r.status, 0);
  r = run({"vek", "-", "s"}, one_message());
  EXPECT_NE(r.out.find("001|1|000 @SEQ_NAME - \n"), std::string::npos);
  EXPECT_EQ(r.err, kStart + progress(1, 1) + normal_end(1));
  // Empty standard input is an empty dump, not a read error.
  r = run({"vek", "-", "d"});
  EXPECT_EQ(r.err, "\nQY10 DATA ERROR ( 0 ) : 64 00 00 00\n");
  EXPECT_EQ(r.status, -1);
  // A file named "-" is still reachable.
  std::ofstream("-", std::ios::binary).write("\xF0\x43\x00\x7E\xF7", 5);
  r = run({"vek", "./-"});
  EXPECT_EQ(r.out, banner_for("./-"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(CommandLine, DirectoryIsAReadErrorAfterTheOpeningText) {
  fs::create_directory("dir.syx");
  RunResult r = run({"vek", "dir.syx"});
#ifdef _WIN32
  // Windows does not open a directory as a file: the open fails, before any
  // opening text.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR : Cannot open file dir.syx\n");
  EXPECT_EQ(r.status, -1);
  return;
#endif
  EXPECT_EQ(r.out, banner_for("dir.syx"));
  EXPECT_EQ(r.err, "ERROR : Cannot read file dir.syx\n");
  EXPECT_EQ(r.status, -1);
  r = run({"vek", "dir.syx", "q"});
  EXPECT_EQ(r.out, kQytPreamble);
  EXPECT_EQ(r.err, "ERROR : Cannot read file dir.syx\n");
}

TEST(ReadFailure, EndsTheRunWhereverItHappens) {
  const Bytes two = one_message() + one_message();
  const std::string error = "ERROR : Cannot read file t.syx\n";
  struct Case {
    const char* what;
    size_t readable;
    std::string err;
  } cases[] = {
      {"first read", 0, error},
      {"inside the first message header", 2, error},
      {"at the block header", 4, kStart + error},
      {"inside the block header", 10, kStart + error},
      {"at the payload", 16, kStart + error},
      {"inside the payload", 16 + 100, kStart + error},
      {"at the checksum", 16 + 512, kStart + error},
      {"at the next block", 530, kStart + progress(1, 1) + error},
      {"inside the next message header", 532, kStart + progress(1, 1) + error},
      {"at the last checksum", 530 + 528, kStart + progress(1, 1) + error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingSource in(two, c.readable, true);
    Capture cap;
    int status = vek::run_listing_status(cap.rs(), in, "t.syx", "d");
    EXPECT_EQ(visible(cap.err()), visible(c.err));
    EXPECT_EQ(status, -1);
    // What was listed stays.
    if (c.readable >= 4) {
      EXPECT_EQ(cap.out().substr(0, kDumpOfHeader.size()), kDumpOfHeader);
    }
  }
  // The same cut without a failure is the end of the input, with its own message.
  CountingSource cut(two, 16 + 100);
  RunResult r;
  {
    Capture cap;
    r.status = vek::run_listing_status(cap.rs(), cut, "t.syx", "d");
    r.err = cap.err();
  }
  EXPECT_EQ(r.err, kStart + "\nBLOCK 1  SIZE ERROR ( 100 )\n");

  // A failure at the checksum comes after the payload was read whole: its
  // lines are listed, as when the input just ends there.
  std::string failed_out, ended_out;
  for (bool fail : {true, false}) {
    CountingSource in(two, 16 + 512, fail);
    Capture cap;
    vek::run_listing_status(cap.rs(), in, "t.syx", "d");
    (fail ? failed_out : ended_out) = cap.out();
    if (!fail) {
      EXPECT_EQ(cap.err().substr(0, kStart.size() + 15), kStart + "\nEOF DATA ERROR");
    }
  }
  EXPECT_EQ(failed_out, ended_out);
  EXPECT_NE(ended_out.find("\n001,0200 : "), std::string::npos);  // the payload's last line
}

TEST(WriteFailure, TheFirstFailedWriteEndsTheRunAndNothingMoreIsRead) {
  const Bytes dump = messages(200);  // a 'd' listing of about 500 KB
  struct Case {
    const char* what;
    size_t limit;
  } cases[] = {
      {"the listing's first write, ahead of the start banner", 0},
      {"a write in the middle of the listing", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingSource in(dump);
    FailingSink out(c.limit, in);
    vek::StringSink err;
    int status;
    {
      vek::RunState rs(out, err);
      status = vek::run_listing_status(rs, in, "t.syx", "d");
    }
    EXPECT_EQ(status, -1);
    ASSERT_NE(out.read_at_failure, SIZE_MAX);
    EXPECT_EQ(in.delivered, out.read_at_failure);  // not a byte read after the failure
    EXPECT_LT(in.delivered, dump.size());
    EXPECT_LE(out.text.size(), c.limit);
    EXPECT_TRUE(err.text.ends_with("ERROR : Cannot write output\n")) << visible(err.text);
    EXPECT_EQ(err.text.find("NORMAL END"), std::string::npos);
    if (c.limit == 0) {
      EXPECT_EQ(err.text, "ERROR : Cannot write output\n");
      EXPECT_EQ(in.delivered, 4u);  // the first message header only
    } else {
      // The progress lines written so far are all there; the failure came
      // while the block after the last of them was being listed.
      const size_t blocks = in.delivered / 530;
      EXPECT_GT(blocks, 0u);
      EXPECT_EQ(err.text,
                kStart + progress(1, static_cast<int>(blocks)) + "ERROR : Cannot write output\n");
    }
  }
}

TEST(WriteFailure, AtTheNormalEndNoNormalEndIsWritten) {
  const Bytes one = one_message();
  for (const char* option : {"d", "q"}) {
    SCOPED_TRACE(option);
    CountingSource in(one);
    // Takes the opening text (flushed ahead of the start banner), then fails.
    const size_t opening = option[0] == 'd' ? kDumpOfHeader.size() : std::strlen(kQytPreamble);
    FailingSink out(opening, in);
    vek::StringSink err;
    int status;
    {
      vek::RunState rs(out, err);
      status = vek::run_listing_status(rs, in, "t.syx", option);
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out.text.size(), opening);
    EXPECT_EQ(visible(err.text),
              visible(kStart + progress(1, 1) + "ERROR : Cannot write output\n"));
  }
}

TEST(WriteFailure, AnErrorEndingTheRunKeepsItsStatusAndMessage) {
  // Each error's message flushes block 1's listing first, and that write fails.
  struct Case {
    const char* what;
    Bytes input;
    int status;
    std::string message;
  } cases[] = {
      {"bad block header (a two-line message)",
       one_message() + Bytes{0xF0, 0x43, 0x00, 0x7E} + Bytes(12, 0x21) + Bytes(600, 0), 11,
       "\nBLOCK 2 HEADER ERROR(11): 21 21 !!!!!!!!!!\n"
       "                         : 21 21 21 21 21 21 21 21 21 21 21 21\n"},
      {"end of the input inside a message", one_message(0x07, false), -1,
       "\nEOF DATA ERROR ( 07 )\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingSource in(c.input);
    FailingSink out(kDumpOfHeader.size(), in);
    vek::StringSink err;
    int status;
    {
      vek::RunState rs(out, err);
      status = vek::run_listing_status(rs, in, "t.syx", "d");
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err.text, kStart + progress(1, 1) + c.message + "ERROR : Cannot write output\n");
  }
}

TEST(MessageOrder, ListingAndMessagesInOneStreamAreInTheirPlace) {
  struct Case {
    const char* what;
    Bytes input;
    const char* option;
    std::string both;
  } cases[] = {
      {"tiny dump", kHeaderAndEnd, "d", kDumpOfHeader + kStart + normal_end(0)},
      {"QYT end line before the normal end", kHeaderAndEnd, "q",
       std::string(kQytPreamble) + kStart + "@END\n" + normal_end(0)},
      {"error after a block header", kHeaderOnly + block_header("SS") + Bytes(100, 0x33), "d",
       kDumpOfHeader + kStart +
           "\n\t*** block 1 ***\n\n001,0004 : 04 0A 4C 4D 20 20 30 30 31 38 53 53  ( HEADER )  : "
           "..LM  0018SS" +
           "\nBLOCK 1  SIZE ERROR ( 100 )\n"},
      // Progress lines are held back, but come out ahead of the next message.
      {"one block", one_message(), "d",
       kDumpOfHeader + kStart + dump_of_one_message() + progress(1, 1) + normal_end(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vek::StringSink both;
    vek::MemorySource in(c.input.data(), c.input.size());
    {
      vek::RunState rs(both, both);
      vek::run_listing_status(rs, in, "t.syx", c.option);
    }
    EXPECT_EQ(visible(both.text), visible(c.both));
  }
}

TEST(MessageOrder, MessagesReachTheStreamWhenWrittenAndProgressOnlyOnATerminal) {
  const Bytes input = messages(2);
  const std::string end_line = "\n*** VEK NORMAL END ***\n";
  const std::string count_line = "TOTAL BLOCK COUNT = 2\n";
  struct Case {
    bool out_terminal, err_terminal;
    std::vector<std::string> err_writes;
  } cases[] = {
      // Batched progress goes out with the next message.
      {false, false, {kStart, progress(1, 2) + end_line, count_line}},
      {true, false, {kStart, progress(1, 2) + end_line, count_line}},
      // Live on a terminal, one write per line.
      {false, true, {kStart, progress(1, 1), progress(2, 2), end_line, count_line}},
      // Both on one screen: the progress line would overwrite the listing.
      {true, true, {kStart, end_line, count_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_terminal) + std::to_string(c.err_terminal));
    CountingSource in(input);
    vek::StringSink out;
    RecordingSink err(&in);
    const char* args[] = {"vek", "-", "d"};
    int status = vek::run_vek(3, args, {in, out, err, c.out_terminal, c.err_terminal});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err.writes, c.err_writes);
    // The start banner is out before any block is read.
    EXPECT_EQ(err.read_at.at(0), 4u);
    EXPECT_EQ(out.text.substr(0, banner_for("-").size()), banner_for("-"));
  }
}

TEST_F(CommandLine, RealBinaryAsAFilter) {
  const std::string bin = bin_.string();
  std::ofstream("one.syx", std::ios::binary)
      .write(reinterpret_cast<const char*>(one_message().data()),
             static_cast<std::streamsize>(one_message().size()));
  // Standard input from a pipe (cmd.exe: redirected from the file).
#ifdef _WIN32
  const std::string from_stdin = bin + " - d <one.syx";
#else
  const std::string from_stdin = "cat one.syx | " + bin + " - d";
#endif
  EXPECT_EQ(shell_status(from_stdin + " >out.txt 2>err.txt"), 0);
  EXPECT_EQ(read_file("out.txt"),
            text_file(banner_for("-") + kDumpOfHeader.substr(std::strlen(kBanner)) +
                      dump_of_one_message()));
  EXPECT_EQ(read_file("err.txt"), text_file(kStart + progress(1, 1) + normal_end(1)));
  // Help on standard output.
  for (const char* flag : {" --help", " -h"}) {
    EXPECT_EQ(shell_status(bin + flag + " >out.txt 2>err.txt"), 0);
    EXPECT_EQ(read_file("out.txt"), text_file(kUsage));
    EXPECT_EQ(read_file("err.txt"), "");
  }
  // A directory (Windows does not open one; see DirectoryIsAReadErrorAfterTheOpeningText).
  fs::create_directory("d.syx");
  EXPECT_EQ(shell_status(bin + " d.syx >out.txt 2>err.txt"), kFatalStatus);
#ifdef _WIN32
  EXPECT_EQ(read_file("out.txt"), "");
  EXPECT_EQ(read_file("err.txt"), text_file("ERROR : Cannot open file d.syx\n"));
#else
  EXPECT_EQ(read_file("out.txt"), banner_for("d.syx"));
  EXPECT_EQ(read_file("err.txt"), "ERROR : Cannot read file d.syx\n");
#endif
  // Both streams into one file.
  EXPECT_EQ(shell_status(bin + " one.syx d >both.txt 2>&1"), 0);
  EXPECT_EQ(read_file("both.txt"),
            text_file(banner_for("one.syx") + kDumpOfHeader.substr(std::strlen(kBanner)) + kStart +
                      dump_of_one_message() + progress(1, 1) + normal_end(1)));
#ifndef _WIN32
  // A reader that stops early: the start banner is in the file all the same.
  // (cmd.exe has no reader that closes its pipe early.)
  {
    const Bytes big = messages(300);
    std::ofstream("big.syx", std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  }
  shell_status(bin + " big.syx d 2>err.txt | head -c 100 >/dev/null");
  const std::string err = read_file("err.txt");
  EXPECT_TRUE(err.starts_with(kStart)) << visible(err);
  EXPECT_EQ(err.find("NORMAL END"), std::string::npos);
#endif
}

TEST_F(CommandLine, RealBinaryReadsStandardInputAsBinary) {
  // CR LF pairs and a 1A byte in the payload: a text-mode standard input (the
  // default on Windows) would shrink the pairs and stop at 1A.
  Message m;
  m.payload = Bytes(512, 0x10);
  for (size_t i : {1, 2, 100, 101, 300}) m.payload[i] = i % 100 == 0 ? 0x0D : 0x0A;
  m.payload[200] = 0x1A;
  const Bytes dump = make_message(m);
  std::ofstream("ctl.syx", std::ios::binary)
      .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
  const std::string bin = bin_.string();
  ASSERT_EQ(shell_status(bin + " ctl.syx d >file.txt 2>err.txt"), 0);
  EXPECT_EQ(shell_status(bin + " - d <ctl.syx >stdin.txt 2>err.txt"), 0);
  EXPECT_EQ(read_file("err.txt"), text_file(kStart + progress(1, 1) + normal_end(1)));
  std::string from_file = read_file("file.txt");
  const std::string shown = "INPUT FILE NAME : ctl.syx";
  ASSERT_NE(from_file.find(shown), std::string::npos);
  from_file.replace(from_file.find(shown), shown.size(), "INPUT FILE NAME : -");
  EXPECT_EQ(read_file("stdin.txt"), from_file);
}
