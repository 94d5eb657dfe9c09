// The program on real files and real terminals: the file source across its
// read-ahead chunks, a MIDI file whose last flush fails, and the terminal
// test of each standard stream as the console makes it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "capture.h"
#include "driver.h"
#include "scratch.h"

using namespace vekfix;
namespace fs = std::filesystem;

namespace {

// The file source reads ahead in chunks of 64 KB.
constexpr size_t kChunk = 1 << 16;

// A new directory of its own to work in, so that inputs have short names.
class InScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    bin_ = fs::absolute(VEK_BIN).make_preferred();
    dir_ = make_scratch_dir("vek-io-");
    ASSERT_FALSE(dir_.empty()) << "no scratch directory could be made";
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  static void write_file(const char* name, const Bytes& b) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path old_, dir_, bin_;
};

std::string banner_for(const std::string& name) {
  std::string b = kBanner;
  const std::string shown = "INPUT FILE NAME : t.syx\n";
  b.replace(b.find(shown), shown.size(), "INPUT FILE NAME : " + name + "\n");
  return b;
}

// ---- The hex dump of a dump of several chunks, written out independently
// of the program: every line from the layout rules.

struct Layout {
  std::string type;  // "SS" (512 payload bytes) or "SQ" (332)
  Bytes payload;
  std::optional<uint8_t> checksum;  // unset: the right one
};

Bytes message_of(const Layout& l) {
  Message m;
  m.type = l.type;
  m.payload = l.payload;
  m.checksum = l.checksum;
  return make_message(m);
}

// Where a chunk boundary falls: so many bytes into a message of the type.
struct Boundary {
  size_t offset;
  const char* type;
};

// Messages of 530 ("SS") and 350 bytes ("SQ") of random data bytes, laid out
// so that the k-th chunk boundary falls as the k-th Boundary says; twenty
// more follow the last. `placed` gets the index of each message a boundary
// falls in.
std::vector<Layout> across_chunks(const std::vector<Boundary>& boundaries, unsigned seed,
                                  std::vector<size_t>* placed = nullptr) {
  std::vector<Layout> messages;
  std::minstd_rand bytes(seed);
  size_t size = 0;
  auto add = [&](const char* type) {
    Layout l{type, Bytes(payload_size(type)), {}};
    for (uint8_t& b : l.payload) b = static_cast<uint8_t>(bytes() & 0x7F);
    size += message_of(l).size();
    messages.push_back(l);
  };
  for (size_t k = 0; k < boundaries.size(); ++k) {
    const size_t before = (k + 1) * kChunk - boundaries[k].offset;  // where that message starts
    // 530 a + 350 b bytes up to it: only a multiple of 10 can be made.
    if ((before - size) % 10 != 0) {
      ADD_FAILURE() << "no messages end " << boundaries[k].offset << " bytes before chunk "
                    << k + 1;
      return messages;
    }
    size_t sq = 0;
    while ((before - size - 350 * sq) % 530 != 0) ++sq;
    for (size_t i = 0; i < sq; ++i) add("SQ");
    while (size < before) add("SS");
    EXPECT_EQ(size, before);
    if (placed != nullptr) placed->push_back(messages.size());
    add(boundaries[k].type);
  }
  for (int i = 0; i < 20; ++i) add(i % 2 == 0 ? "SS" : "SQ");
  return messages;
}

Bytes dump_of(const std::vector<Layout>& messages) {
  Bytes dump;
  for (const Layout& l : messages) append(dump, message_of(l));
  return dump;
}

std::string hex_cells(const uint8_t* b, size_t n) {
  std::string s;
  char cell[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", b[i]);
    s += cell;
  }
  return s;
}

std::string char_cells(const uint8_t* b, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(b[i] < 0x20 ? '.' : static_cast<char>(b[i]));
  return s;
}

std::string prefix(int block, uint32_t position) {
  char p[32];
  std::snprintf(p, sizeof p, "\n%03d,%04X : ", block, position & 0xFFFF);
  return p;
}

// The 'd' listing of the messages: position counts every byte but the F7s;
// a 332-byte payload is shown in 21 full lines, the last padded with the
// four blanks that stand in the block buffer behind it.
std::string hex_listing(const std::vector<Layout>& messages, const std::string& name) {
  std::string s = banner_for(name);
  uint32_t pos = 0;
  for (size_t k = 0; k < messages.size(); ++k) {
    const int block = static_cast<int>(k) + 1;
    const Bytes m = message_of(messages[k]);
    s += "\n\t*** QY HEADER ***\n" + prefix(k == 0 ? 0 : block, pos) + hex_cells(m.data(), 4) +
         " ( QY HEADER )  : " + char_cells(m.data(), 4);
    pos += 4;
    s += "\n\t*** block " + std::to_string(block) + " ***\n" + prefix(block, pos) +
         hex_cells(m.data() + 4, 12) + " ( HEADER )  : " + char_cells(m.data() + 4, 12);
    pos += 12;
    Bytes shown(m.begin() + 16, m.end() - 2);
    shown.resize((shown.size() + 15) / 16 * 16, 0x20);
    for (size_t line = 0; line < shown.size(); line += 16) {
      s += prefix(block, pos) + hex_cells(shown.data() + line, 16) + " : " +
           char_cells(shown.data() + line, 16);
      pos += 16;
    }
    char sum[32];
    std::snprintf(sum, sizeof sum, " ( CHECK SUM ) %02X\n\n", m[m.size() - 2]);
    s += prefix(block, pos) + sum;
    pos += 1;
  }
  return s;
}

}  // namespace

TEST_F(InScratch, HexDumpFromAFileAcrossItsReadAheadChunks) {
  // Messages of 530 ("SS") and 350 bytes ("SQ") put the chunk boundaries at
  // chosen places: inside a block header, inside a message header, on the
  // checksum, just after a message header, and between two messages.
  const std::vector<Layout> messages =
      across_chunks({{6, "SS"}, {2, "SS"}, {348, "SQ"}, {4, "SS"}, {0, "SS"}}, 18);
  const Bytes dump = dump_of(messages);
  ASSERT_GT(dump.size(), 5 * kChunk);
  write_file("big.syx", dump);

  const int n = static_cast<int>(messages.size());
  const std::string expected = hex_listing(messages, "big.syx");
  vek::MemorySource no_input(nullptr, 0);
  vek::StringSink out, err;
  const char* args[] = {"vek", "big.syx", "d"};
  EXPECT_EQ(vek::run_vek(3, args, {no_input, out, err}), 0);
  EXPECT_EQ(err.text, kStart + progress(1, n) + normal_end(n));
  ASSERT_EQ(out.text.size(), expected.size());
  // The first difference, not two listings of 2 MB.
  const auto differ = std::mismatch(expected.begin(), expected.end(), out.text.begin());
  EXPECT_TRUE(differ.first == expected.end())
      << "at " << differ.first - expected.begin() << ": expected \""
      << visible(std::string(differ.first, std::min(differ.first + 80, expected.end())))
      << "\", got \"" << visible(std::string(differ.second, differ.second + 80)) << "\"";
}

TEST_F(InScratch, CheckFromAFileAcrossItsReadAheadChunks) {
  // The check takes each block where the file source holds it, and copies
  // only a block that a chunk boundary cuts: here one falls inside a block
  // header, inside a message header, on the checksum of either size, at a
  // block header's start, inside a payload of either size and on the first
  // payload byte. The blocks cut, and those on either side, have a wrong
  // checksum; a byte with its top bit set lies right at the boundary inside
  // a payload, another at the end of the whole block after it.
  std::vector<size_t> cut;
  std::vector<Layout> messages = across_chunks({{6, "SS"},
                                                {2, "SS"},
                                                {528, "SS"},
                                                {4, "SS"},
                                                {300, "SS"},
                                                {16, "SS"},
                                                {22, "SQ"},
                                                {348, "SQ"}},
                                               22, &cut);
  ASSERT_EQ(cut.size(), 8u);
  messages[cut[4]].payload[300 - 16] = 0x90;
  messages[cut[4] + 1].payload.back() = 0xFF;
  for (size_t k : cut) {
    for (size_t m : {k - 1, k, k + 1}) {
      const Layout& l = messages[m];
      messages[m].checksum = checksum(block_header(l.type), l.payload) ^ 0x01;
    }
  }
  write_file("big.syx", dump_of(messages));

  // Every line from the rule, with the fixture's checksum of each block.
  std::string expected;
  int checksums = 0, datas = 0;
  for (size_t m = 0; m < messages.size(); ++m) {
    const Layout& l = messages[m];
    const uint8_t right = checksum(block_header(l.type), l.payload);
    char line[64];
    if (l.checksum && *l.checksum != right) {
      std::snprintf(line, sizeof line, "BLOCK %zu CHECK SUM ERROR ( %02X, expected %02X )\n", m + 1,
                    *l.checksum, right);
      expected += line;
      ++checksums;
    }
    const auto high =
        std::count_if(l.payload.begin(), l.payload.end(), [](uint8_t b) { return b >= 0x80; });
    if (high != 0) {
      std::snprintf(line, sizeof line, "BLOCK %zu DATA BYTE ERROR ( %d )\n", m + 1,
                    static_cast<int>(high));
      expected += line;
      ++datas;
    }
  }
  ASSERT_EQ(checksums, 24);
  ASSERT_EQ(datas, 2);
  const int n = static_cast<int>(messages.size());
  expected += std::to_string(n) +
              " BLOCKS : 24 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 2 DATA BYTE ERROR(S)\n";

  vek::MemorySource no_input(nullptr, 0);
  vek::StringSink out, err;
  const char* args[] = {"vek", "big.syx", "c"};
  EXPECT_EQ(vek::run_vek(3, args, {no_input, out, err}), -1);
  EXPECT_EQ(out.text, expected);
  EXPECT_EQ(err.text, kStart + progress(1, n) + normal_end(n));
}

#ifndef _WIN32
namespace {

int shell_status(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
}

}  // namespace

TEST_F(InScratch, MidiFileWhoseLastFlushFailsIsNotWritten) {
  // One pattern track of 2,000 notes: about 16 KB, all of it held in the
  // file's buffer until it is closed, so only the close can fail.
  PatternHeader h;
  h.bars = 255;
  EventStream s;
  s.pattern(h).track(0);
  for (int i = 0; i < 2000; ++i) s.raw({0xC2, static_cast<uint8_t>(36 + i % 48), 0x40, 0x82});
  s.track_end().pattern_end();
  const Bytes dump = DumpBuilder().song_headers_and_setup().sequence(s).build();
  const int blocks = 9 + static_cast<int>((s.size() + 255) / 256);
  write_file("t.syx", dump);
  fs::create_directory("out");
  const std::string bin = bin_.string();
  const std::string run = "'" + bin + "' t.syx m out >out.txt 2>err.txt";

  // Without a limit the file is written.
  ASSERT_EQ(shell_status(run), 0);
  EXPECT_EQ(read_file("out.txt"), "out/t-pattern01.mid : tracks 1, notes 2000\n");
  EXPECT_GT(fs::file_size("out/t-pattern01.mid"), 16000u);
  fs::remove("out/t-pattern01.mid");

  // Files of at most 4 KB (8 blocks of 512 bytes; of 1 KB in some shells),
  // and SIGXFSZ ignored so that the write fails instead of killing the run.
  EXPECT_EQ(shell_status("trap '' XFSZ; ulimit -f 8; exec " + run), 255);
  EXPECT_EQ(read_file("out.txt"), "");
  EXPECT_EQ(read_file("err.txt"),
            kStart + progress(1, blocks) +
                "\nERROR : Cannot write file out/t-pattern01.mid (File too large)\n");
  EXPECT_TRUE(fs::is_empty("out")) << "a file or a temporary was left behind";

  // SIGXFSZ at its default: the limit ends the program by the signal, and
  // the temporary file goes with it. (The inner shell waits for the program
  // instead of becoming it, so that its status tells the signal, and says
  // so into /dev/null.) The progress lines held back are lost with the
  // process, as at any signal.
  EXPECT_EQ(shell_status("( (ulimit -f 8; exec " + run + "); exit $? ) 2>/dev/null"),
            128 + SIGXFSZ);
  EXPECT_EQ(read_file("out.txt"), "");
  const std::string err = read_file("err.txt");
  EXPECT_TRUE(err.starts_with(kStart)) << visible(err);
  EXPECT_EQ(err.find("ERROR"), std::string::npos) << visible(err);
  EXPECT_TRUE(fs::is_empty("out")) << "a file or a temporary was left behind";
}
#endif

#ifdef __linux__
namespace {

// The program run with one standard stream on a pseudo terminal and the
// other on a file (or both on the terminal); its standard input is a pipe
// that the test fills in two steps.
class TerminalRun {
 public:
  enum Where { kOutOnTerminal, kErrOnTerminal, kBothOnTerminal };

  /// Runs `bin - OPTION` (the dump check unless told).
  TerminalRun(const std::string& bin, Where where, const char* option = "c") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // no CR added before each LF
    tcsetattr(slave, TCSANOW, &raw);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    const int file = open("other.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(where == kErrOnTerminal ? file : slave, 1);
      dup2(where == kOutOnTerminal ? file : slave, 2);
      execl(bin.c_str(), bin.c_str(), "-", option, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
    close(file);
    pipe_read_ = in[0];  // kept, to see how much the program has not read yet
    pipe_write_ = in[1];
  }
  ~TerminalRun() {
    if (pipe_write_ >= 0) close(pipe_write_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (pipe_read_ >= 0) close(pipe_read_);
    if (master_ >= 0) close(master_);
  }
  /// False when the system has no pseudo terminals.
  bool have_terminal() const { return master_ >= 0; }
  bool started() const { return pid_ > 0; }
  /// Whether the system shows which system call a process waits in.
  bool can_see_waits() const {
    std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
    std::string number;
    return static_cast<bool>(syscall >> number);
  }

  void feed(const uint8_t* data, size_t n) {
    while (n > 0) {
      const ssize_t w = write(pipe_write_, data, n);
      if (w <= 0) return;
      data += w;
      n -= static_cast<size_t>(w);
      drain(0);
    }
  }
  /// True once the program has read all it was fed and waits for more, in
  /// a read of its standard input; checked twice, a while apart.
  bool waits_for_input() {
    for (int i = 0; i < 2000; ++i) {
      if (blocked_in_read()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (blocked_in_read()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  /// What the terminal shows once it shows at least `n` bytes, or after a
  /// few seconds.
  std::string terminal_after(size_t n) {
    for (int i = 0; i < 500 && terminal_.size() < n; ++i) drain(10);
    return terminal_;
  }
  /// Ends the input and the run: the exit status, the whole terminal text.
  int finish() {
    close(pipe_write_);
    pipe_write_ = -1;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) drain(10);
    pid_ = -1;
    while (drain(0)) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
  }
  /// What the terminal shows by now.
  const std::string& terminal() {
    while (drain(0)) {
    }
    return terminal_;
  }

 private:
  bool blocked_in_read() const {
    int unread = -1;
    if (ioctl(pipe_read_, FIONREAD, &unread) != 0 || unread != 0) return false;
    std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
    std::string number, fd;
    syscall >> number >> fd;
    return number == "0" && fd == "0x0";  // read, on standard input
  }
  bool drain(int wait_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buf[4096];
    const ssize_t got = read(master_, buf, sizeof buf);
    if (got <= 0) return false;
    terminal_.append(buf, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1;
  int pipe_read_ = -1;
  int pipe_write_ = -1;
  pid_t pid_ = -1;
  std::string terminal_;
};

}  // namespace

TEST_F(InScratch, ProgressByTheTerminalTestOfEachStream) {
  // 200 sound blocks; the first read-ahead chunk holds blocks 1 to 123 whole
  // (530 bytes each), so the program waits for the second one after 123.
  Bytes dump;
  Message m;
  m.payload = Bytes(512, 0x10);
  for (int i = 0; i < 200; ++i) append(dump, make_message(m));
  const std::string summary =
      "200 BLOCKS : 0 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 0 DATA BYTE ERROR(S)\n";
  const std::string first_chunk = kStart + progress(1, 123);
  struct Case {
    const char* what;
    TerminalRun::Where where;
    // What standard error shows while the program waits for the second chunk.
    std::string err_while_waiting;
    std::string terminal, file;
  } cases[] = {
      // Standard error on a file: progress batched, shown with the next message.
      {"output on a terminal", TerminalRun::kOutOnTerminal, kStart, summary,
       kStart + progress(1, 200) + normal_end(200)},
      // Standard error on a terminal: each progress line as it happens.
      {"error on a terminal", TerminalRun::kErrOnTerminal, first_chunk,
       kStart + progress(1, 200) + normal_end(200), summary},
      // Both on one screen: no progress line at all.
      {"both on a terminal", TerminalRun::kBothOnTerminal, kStart,
       kStart + summary + normal_end(200), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRun run(bin_.string(), c.where);
    if (!run.have_terminal()) GTEST_SKIP() << "no pseudo terminal";
    ASSERT_TRUE(run.started());
    run.feed(dump.data(), kChunk);
    if (c.where == TerminalRun::kErrOnTerminal) {
      EXPECT_EQ(visible(run.terminal_after(c.err_while_waiting.size())),
                visible(c.err_while_waiting));
    } else {
      if (!run.can_see_waits()) GTEST_SKIP() << "no /proc/PID/syscall";
      ASSERT_TRUE(run.waits_for_input());
      const std::string shown =
          c.where == TerminalRun::kOutOnTerminal ? read_file("other.txt") : run.terminal();
      EXPECT_EQ(visible(shown), visible(c.err_while_waiting));
    }
    run.feed(dump.data() + kChunk, dump.size() - kChunk);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(visible(run.terminal()), visible(c.terminal));
    EXPECT_EQ(visible(read_file("other.txt")), visible(c.file));
  }
}

TEST_F(InScratch, NoControlByteOfACraftedDumpReachesARealTerminal) {
  // A pattern named ESC [ 2 J ESC [ H 9B (clear the screen, home, a C1 CSI),
  // listed on a pseudo terminal, and through a pipe.
  PatternHeader h;
  h.name = "\x1B[2J\x1B[H\x9B";
  EventStream s;
  s.pattern(h).track(0).raw({0xC5, 0x3C, 0x40}).pattern_end();
  const Bytes dump = DumpBuilder().song_headers_and_setup().sequence(s).build();
  write_file("crafted.syx", dump);
  struct Case {
    const char* option;
    const char* shown;  ///< what the terminal shows of the name
  } cases[] = {{"a", "NAME = ?[2J?[H?\n"}, {"q", "@PAT_NAME  \"?[2J?[H?\"\n"}, {"d", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    TerminalRun run(bin_.string(), TerminalRun::kBothOnTerminal, c.option);
    if (!run.have_terminal()) GTEST_SKIP() << "no pseudo terminal";
    ASSERT_TRUE(run.started());
    run.feed(dump.data(), dump.size());
    EXPECT_EQ(run.finish(), 0);
    const std::string screen = run.terminal();
    for (char ch : screen) {
      const auto b = static_cast<unsigned char>(ch);
      // Line ends, the dump's tabs; nothing else outside 20 to 7E.
      ASSERT_TRUE((b >= 0x20 && b <= 0x7E) || ch == '\n' || ch == '\t')
          << "byte " << static_cast<int>(b) << " on the terminal";
    }
    if (c.shown != nullptr) {
      EXPECT_NE(screen.find(c.shown), std::string::npos) << visible(screen);
    }
    EXPECT_NE(screen.find("*** VEK NORMAL END ***"), std::string::npos);

    // Through a pipe, every byte as the listing defines it.
    const std::string piped =
        "cat crafted.syx | '" + bin_.string() + "' - " + c.option + " 2>err.txt | cat >piped.txt";
    ASSERT_EQ(shell_status(piped), 0);
    RunResult expected = run_bytes(dump, c.option, "-");
    EXPECT_EQ(read_file("piped.txt"), expected.out);
    EXPECT_EQ(read_file("err.txt"), expected.err);
  }
}

TEST_F(InScratch, AClosedPipeEndsTheProgramSilentlyByItsSignal) {
  // The signal's handler removes a temporary file and then lets the signal
  // end the program as it would have: at the first write into the pipe,
  // with no message. The MIDI files are written before their lines.
  EventStream s;
  s.pattern(PatternHeader()).track(0).raw({0xC5, 0x3C, 0x40}).pattern_end();
  write_file("t.syx", DumpBuilder().song_headers_and_setup().sequence(s).build());
  fs::create_directory("out");
  for (const char* option : {"a", "m"}) {
    SCOPED_TRACE(option);
    int to_nobody[2];
    ASSERT_EQ(pipe(to_nobody), 0);
    close(to_nobody[0]);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      dup2(to_nobody[1], 1);
      const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      execl(bin_.c_str(), bin_.c_str(), "t.syx", option, "out", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_nobody[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(read_file("err.txt").find("ERROR"), std::string::npos) << read_file("err.txt");
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("out")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"t-pattern01.mid"});
}
#endif
