// Command line, opening texts, the end of a run and its exit statuses.
#include "driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture.h"

using namespace vekfix;
namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "USAGE : VEK file_name option\n"
    "      option = 'd' : HEX DECIMAL DUMP\n"
    "      option = 'a' : ALL INFORMATION\n"
    "      option = 's' : like SC FORMAT\n"
    "      option = 'q' : QYT FORMAT (by ORVANE)\n"
    "      option = 'c' : CHECK SUM TEST\n"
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
const std::string kStart = "\n*** VEK START ***\n";
std::string normal_end(int blocks) {
  return "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = " + std::to_string(blocks) + "\n";
}
std::string progress(int from, int to) {
  std::string s;
  for (int b = from; b <= to; ++b) s += "\rinput = " + std::to_string(b);
  return s;
}

const Bytes kHeaderOnly = {0xF0, 0x43, 0x00, 0x7E};
const Bytes kHeaderAndEnd = {0xF0, 0x43, 0x00, 0x7E, 0xF7};

Bytes one_message(uint8_t first_payload_byte = 0x07, bool end_byte = true) {
  Message m;
  m.payload = Bytes(512, 0x10);
  m.payload[0] = first_payload_byte;
  m.end_byte = end_byte;
  return make_message(m);
}

// A scratch directory the test works in, so that the input is named "t.syx".
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    char tmpl[] = "/tmp/vek-cli-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::current_path(dir_);
    std::ofstream("t.syx", std::ios::binary).write("\xF0\x43\x00\x7E\xF7", 5);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  RunResult run(std::vector<const char*> args) {
    vek::MemorySource in(nullptr, 0);
    vek::StringSink out;
    vek::StringSink err;
    int status = vek::run_vek(static_cast<int>(args.size()), args.data(), {in, out, err});
    return RunResult{out.text, err.text, status, 0};
  }
  fs::path old_, dir_;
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
      {{"vek", "t.syx", "c"}, kCheckOfNothing, tiny_end, 0},
      {{"vek", "t.syx", "check"}, kCheckOfNothing, tiny_end, 0},
      {{"vek", "t.syx", "C"}, "", kUsage, 0},
      {{"vek", "t.syx", "D"}, "", kUsage, 0},
      {{"vek", "t.syx", "x"}, "", kUsage, 0},
      {{"vek", "t.syx", ""}, "", kUsage, 0},
      {{"vek", "missing.syx", "x"}, "", "ERROR : Cannot open file missing.syx\n", -1},
      {{"vek", "missing.syx"}, "", "ERROR : Cannot open file missing.syx\n", -1},
      {{"vek", "t.syx", "d", "extra", "more"}, kDumpOfHeader, tiny_end, 0},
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

TEST(WriteFailure, IsNeverReportedAsSuccess) {
  std::FILE* full_file = std::fopen("/dev/full", "w");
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
  std::fclose(full_file);
}

// The built program, as the shell sees it.
namespace {
int shell_status(const std::string& command) {
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
}
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

TEST_F(CommandLine, RealBinaryStatuses) {
  const std::string bin = VEK_BIN;
  EXPECT_EQ(shell_status(bin + " t.syx d >out.txt 2>err.txt"), 0);
  EXPECT_EQ(read_file("out.txt"), kDumpOfHeader);
  EXPECT_EQ(read_file("err.txt"), kStart + normal_end(0));
  EXPECT_EQ(shell_status(bin + " >out.txt 2>err.txt"), 0);
  EXPECT_EQ(read_file("err.txt"), kUsage);
  EXPECT_EQ(shell_status(bin + " nothing.syx 2>err.txt"), 255);
  EXPECT_EQ(shell_status(bin + " t.syx d >/dev/full 2>err.txt"), 255);
  EXPECT_EQ(read_file("err.txt"), kStart + normal_end(0) + "ERROR : Cannot write output\n");
  std::ofstream("bad.syx", std::ios::binary)
      << std::string("\xF0\x43\x00\x7E", 4) + std::string(12, '!');
  EXPECT_EQ(shell_status(bin + " bad.syx d >/dev/null 2>err.txt"), 11);
  // A failed dump check is an error status for scripts. An "SS" block of
  // zeros needs checksum 38.
  std::string block =
      std::string("\xF0\x43\x00\x7E\x04\x0ALM  0018SS", 16) + std::string(512, '\0');
  std::ofstream("good.syx", std::ios::binary) << block + "\x38\xF7";
  std::ofstream("damaged.syx", std::ios::binary) << block + "\x39\xF7";
  EXPECT_EQ(shell_status(bin + " good.syx c >out.txt 2>err.txt"), 0);
  EXPECT_EQ(shell_status(bin + " damaged.syx c >out.txt 2>err.txt"), 255);
  EXPECT_EQ(read_file("out.txt"),
            "BLOCK 1 CHECK SUM ERROR ( 39, expected 38 )\n"
            "1 BLOCKS : 1 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 0 DATA BYTE ERROR(S)\n");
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
