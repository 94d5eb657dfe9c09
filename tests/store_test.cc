// The directory store of the MIDI export: exclusive temporary files, names
// planted in the way, two runs into one directory, the joining of DIR and a
// name, and signals while a file is written (the real program).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "capture.h"
#include "io.h"
#include "os.h"
#include "scratch.h"

using namespace vekfix;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

bool is_temporary(const std::string& name) {
  static const std::regex form(R"(\.vek-[0-9]+-[0-9]+-[0-9a-f]{8}\.tmp)");
  return std::regex_match(name, form);
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("vek-store-");
    ASSERT_FALSE(dir_.empty()) << "no scratch directory could be made";
    fs::create_directory(dir_ / "out");
    out_ = (dir_ / "out").string();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  /// The names in out, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
  std::string out_;  ///< the directory the files go into
};

// Names the temporary files "tmp-0", "tmp-1", ... and records each attempt.
struct CountedNames {
  std::vector<unsigned> asked;
  vek::DirectoryFileStore::TemporaryName namer() {
    return [this](unsigned attempt) {
      asked.push_back(attempt);
      return "tmp-" + std::to_string(attempt);
    };
  }
};

// Song 1 with `notes` notes of the key, each a quarter note after the last.
Bytes song_of(int notes, uint8_t key) {
  EventStream s;
  s.song_track(0, 0);
  for (int i = 0; i < notes; ++i) s.raw({0xC5, key, 0x40, 0x98});
  s.track_end();
  s.pattern(PatternHeader()).track(0).raw({0xC5, key, 0x40}).pattern_end();
  return DumpBuilder().song_headers_and_setup().sequence(s).build();
}

// The files a run of the dump would write, kept in memory instead.
std::vector<std::pair<std::string, std::string>> files_of(const Bytes& dump,
                                                          const char* name = "t.syx") {
  vek::MemoryFileStore files;
  RunResult r = run_midi(dump, files, "", name);
  EXPECT_EQ(r.status, 0) << r.err;
  return files.files;
}

}  // namespace

TEST(JoinPath, OneSeparatorBetweenDirectoryAndName) {
  struct Case {
    const char* dir;
    const char* joined;
  } cases[] = {
      {"", "a.mid"},
      {"out", "out/a.mid"},
      {"out/", "out/a.mid"},
      {"/", "/a.mid"},
      {"../x/y", "../x/y/a.mid"},
#ifdef _WIN32
      {"wout\\", "wout\\a.mid"},
      {"C:\\wout\\", "C:\\wout\\a.mid"},
      {"wout", "wout/a.mid"},
      {"D:", "D:a.mid"},  // the drive's current directory, not its root
#else
      {"wout\\", "wout\\/a.mid"},  // a backslash is part of a POSIX name
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vek::join_path(c.dir, "a.mid"), c.joined) << c.dir;
  }
}

TEST_F(Store, ADirectoryEndingInASeparatorGetsNoSecondOne) {
#ifdef _WIN32
  const std::string dir = out_ + "\\";
#else
  const std::string dir = out_ + "/";
#endif
  const Bytes dump = song_of(1, 0x3C);
  vek::DirectoryFileStore store;
  RunResult r = run_midi(dump, store, dir.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir + "t-song01.mid : tracks 1, notes 1\n" + dir +
                       "t-pattern01.mid : tracks 1, notes 1\n");
  for (const auto& [name, bytes] : files_of(dump)) EXPECT_EQ(contents(dir_ / "out" / name), bytes);
}

TEST(TemporaryName, ShortOfThisProcessAndNeverTheSame) {
  const std::string mine = ".vek-" + std::to_string(vek::os::process_id()) + "-";
  std::set<std::string> seen;
  for (unsigned i = 0; i < 1000; ++i) {
    const std::string name = vek::DirectoryFileStore::unique_name(0);
    ASSERT_TRUE(is_temporary(name)) << name;
    ASSERT_LE(name.size(), 39u) << name;
    ASSERT_EQ(name.compare(0, mine.size(), mine), 0) << name;
    ASSERT_TRUE(seen.insert(name).second) << name << " made twice";
  }
}

TEST_F(Store, NamesTakenAlreadyAreSkippedAndLeftAlone) {
  // A plain file and a directory at the first two names; on POSIX systems
  // also symlinks to a file, to a directory and to nothing at the next.
  put(dir_ / "precious.txt", "precious");
  put(dir_ / "out" / "tmp-0", "someone's file");
  fs::create_directory(dir_ / "out" / "tmp-1");
  std::vector<std::string> expected = {"song.mid", "tmp-0", "tmp-1"};
  unsigned taken = 2;
#ifndef _WIN32
  fs::create_symlink("../precious.txt", dir_ / "out" / "tmp-2");
  fs::create_directory_symlink("..", dir_ / "out" / "tmp-3");
  fs::create_symlink("../nowhere.txt", dir_ / "out" / "tmp-4");
  expected.insert(expected.end(), {"tmp-2", "tmp-3", "tmp-4"});
  taken = 5;
#endif
  CountedNames names;
  vek::DirectoryFileStore store(nullptr, names.namer());
  ASSERT_TRUE(store.store(out_ + "/song.mid", "MThd new", 8));

  std::vector<unsigned> attempts(taken + 1);
  for (unsigned i = 0; i <= taken; ++i) attempts[i] = i;
  EXPECT_EQ(names.asked, attempts);
  EXPECT_EQ(contents(dir_ / "out" / "song.mid"), "MThd new");
  EXPECT_EQ(listing(), expected);  // the file made at the free name became song.mid
  EXPECT_EQ(contents(dir_ / "out" / "tmp-0"), "someone's file");
  EXPECT_TRUE(fs::is_empty(dir_ / "out" / "tmp-1"));
  EXPECT_EQ(contents(dir_ / "precious.txt"), "precious");
#ifndef _WIN32
  EXPECT_EQ(fs::read_symlink(dir_ / "out" / "tmp-2"), "../precious.txt");
  EXPECT_EQ(fs::read_symlink(dir_ / "out" / "tmp-3"), "..");
  EXPECT_EQ(fs::read_symlink(dir_ / "out" / "tmp-4"), "../nowhere.txt");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "song.mid"));  // not through the directory link
#endif
}

TEST_F(Store, EveryNameTakenFailsTheFileAndWritesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "symlinks need rights that a Windows test cannot count on";
#else
  put(dir_ / "precious.txt", "precious");
  for (unsigned i = 0; i < vek::DirectoryFileStore::kAttempts; ++i) {
    fs::create_symlink("../precious.txt", dir_ / "out" / ("tmp-" + std::to_string(i)));
  }
  CountedNames names;
  vek::DirectoryFileStore store(nullptr, names.namer());
  EXPECT_FALSE(store.store(out_ + "/song.mid", "MThd new", 8));
  EXPECT_EQ(names.asked.size(), vek::DirectoryFileStore::kAttempts);
  EXPECT_FALSE(fs::exists(dir_ / "out" / "song.mid"));
  EXPECT_EQ(listing().size(), vek::DirectoryFileStore::kAttempts);
  EXPECT_EQ(contents(dir_ / "precious.txt"), "precious");
#endif
}

TEST_F(Store, ASymlinkAtTheFinalNameIsReplacedItsTargetLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "symlinks need rights that a Windows test cannot count on";
#else
  // The attack of a shared directory: links at the final names, and at the
  // fixed temporary name of earlier versions.
  put(dir_ / "precious.txt", "precious");
  fs::create_symlink("../precious.txt", dir_ / "out" / "t-song01.mid");
  fs::create_symlink("../created.txt", dir_ / "out" / "t-pattern01.mid");
  fs::create_symlink("../precious.txt", dir_ / "out" / "t-song01.mid.vek-tmp");
  const Bytes dump = song_of(3, 0x3C);
  vek::DirectoryFileStore store;
  RunResult r = run_midi(dump, store, out_.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out_ + "/t-song01.mid : tracks 1, notes 3\n" + out_ +
                       "/t-pattern01.mid : tracks 1, notes 1\n");

  EXPECT_EQ(contents(dir_ / "precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "created.txt"));
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"t-pattern01.mid", "t-song01.mid", "t-song01.mid.vek-tmp"}));
  for (const auto& [name, bytes] : files_of(dump)) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(dir_ / "out" / name));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / name));
    EXPECT_EQ(contents(dir_ / "out" / name), bytes);
  }
  EXPECT_EQ(fs::read_symlink(dir_ / "out" / "t-song01.mid.vek-tmp"), "../precious.txt");
#endif
}

TEST_F(Store, AReplacedFileKeepsItsModeANewOneGetsWhatTheUmaskLeaves) {
#ifdef _WIN32
  GTEST_SKIP() << "no permission bits on Windows";
#else
  const Bytes dump = song_of(1, 0x3C);
  const fs::path song = dir_ / "out" / "t-song01.mid";
  const fs::path pattern = dir_ / "out" / "t-pattern01.mid";
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  struct Case {
    const char* what;
    mode_t umask;
    int song_before;       ///< the mode of the song file there before, or -1 for none
    bool pattern_link;     ///< a symlink at the pattern's name
    mode_t song, pattern;  ///< the modes after the run
  } cases[] = {
      // A file only its owner may read stays so, whatever the umask.
      {"0600 replaced, umask 022", 022, 0600, false, 0600, 0644},
      {"0604 replaced, umask 027", 027, 0604, false, 0604, 0640},
      {"0666 replaced, umask 077", 077, 0666, false, 0666, 0600},
      {"new files, umask 0", 0, -1, false, 0666, 0666},
      // A symlink has no mode of its own: its replacement is a new file.
      {"a symlink replaced, umask 022", 022, 0600, true, 0600, 0644},
  };
  const mode_t before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : listing()) fs::remove(dir_ / "out" / name);
    if (c.song_before >= 0) {
      put(song, "old song");
      ASSERT_EQ(chmod(song.c_str(), static_cast<mode_t>(c.song_before)), 0);
    }
    if (c.pattern_link) {
      put(dir_ / "target.mid", "kept");
      ASSERT_EQ(chmod((dir_ / "target.mid").c_str(), 0600), 0);
      fs::create_symlink("../target.mid", pattern);
    }
    ::umask(c.umask);
    vek::DirectoryFileStore store;
    RunResult r = run_midi(dump, store, out_.c_str());
    ::umask(022);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(song), c.song);
    EXPECT_EQ(mode_of(pattern), c.pattern);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pattern)));
    if (c.pattern_link) {
      EXPECT_EQ(mode_of(dir_ / "target.mid"), 0600u);
      EXPECT_EQ(contents(dir_ / "target.mid"), "kept");
    }
  }
  ::umask(before);
#endif
}

namespace {

// Runs `action` at the first write of the run's first file, once.
class AtFirstWrite final : public vek::StoreObserver {
 public:
  explicit AtFirstWrite(std::function<void(size_t)> action) : action_(std::move(action)) {}
  void written(size_t total) override {
    if (!done_) {
      done_ = true;
      action_(total);
    }
  }

 private:
  std::function<void(size_t)> action_;
  bool done_ = false;
};

}  // namespace

TEST_F(Store, TwoRunsIntoOneDirectoryOnePausedMidFile) {
  // Same names, different music: 20,000 notes make a song file of more than
  // twice the store's 64 KB buffer, so the first write is far from its end.
  const Bytes dump_a = song_of(20000, 0x3C);
  const Bytes dump_b = song_of(20000, 0x3E);
  const auto files_a = files_of(dump_a);
  const auto files_b = files_of(dump_b);
  ASSERT_EQ(files_a.size(), 2u);
  ASSERT_EQ(files_a[0].first, "t-song01.mid");
  ASSERT_GT(files_a[0].second.size(), 2u * 65536);
  ASSERT_NE(files_a[0].second, files_b[0].second);

  auto expect_files = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(contents(dir_ / "out" / name), bytes);
    }
  };
  bool paused = false;
  AtFirstWrite pause([&](size_t written) {
    paused = true;
    // Run A holds its temporary file, partly written, and nothing else.
    std::vector<std::string> names = listing();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(is_temporary(names[0])) << names[0];
    EXPECT_LT(written, files_a[0].second.size());
    EXPECT_EQ(fs::file_size(dir_ / "out" / names[0]), written);

    vek::DirectoryFileStore store_b;
    RunResult b = run_midi(dump_b, store_b, out_.c_str());
    EXPECT_EQ(b.status, 0) << b.err;
    expect_files(files_b);  // B's files, whole
    EXPECT_EQ(listing(), (std::vector<std::string>{names[0], "t-pattern01.mid", "t-song01.mid"}));
    EXPECT_EQ(fs::file_size(dir_ / "out" / names[0]), written);
  });
  vek::DirectoryFileStore store_a(&pause);
  RunResult a = run_midi(dump_a, store_a, out_.c_str());
  EXPECT_TRUE(paused);
  EXPECT_EQ(a.status, 0) << a.err;
  expect_files(files_a);  // renamed last, A's files replace B's, whole
  EXPECT_EQ(listing(), (std::vector<std::string>{"t-pattern01.mid", "t-song01.mid"}));
}

TEST_F(Store, AStemOf235CharactersFits) {
#ifdef _WIN32
  GTEST_SKIP() << "the whole path would pass Windows' 260 characters";
#else
  // "-pattern01.mid" makes 249 characters of 255; a temporary name made by
  // adding to the final name would pass the limit.
  const std::string stem(235, 's');
  const Bytes dump = song_of(1, 0x3C);
  vek::DirectoryFileStore store;
  const std::string input = stem + ".syx";
  RunResult r = run_midi(dump, store, out_.c_str(), input.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(), (std::vector<std::string>{stem + "-pattern01.mid", stem + "-song01.mid"}));
  for (const auto& [name, bytes] : files_of(dump, input.c_str())) {
    EXPECT_EQ(contents(dir_ / "out" / name), bytes);
  }
#endif
}

TEST_F(Store, ANewFileHasMode0666UnderTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "no permission bits";
#else
  // Like any file a user's program creates: the temporary file is made with
  // 0666 and whatever the umask takes away, and the rename keeps that.
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}, {027, 0640}};
  const Bytes dump = song_of(1, 0x3C);
  for (const auto& c : cases) {
    const std::string dir = out_ + "/" + std::to_string(c.umask);
    ASSERT_TRUE(fs::create_directory(dir));
    vek::DirectoryFileStore store;
    const mode_t before = ::umask(c.umask);
    RunResult r = run_midi(dump, store, dir.c_str());
    ::umask(before);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"t-song01.mid", "t-pattern01.mid"}) {
      struct stat st = {};
      ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, c.mode) << name << " under umask 0" << std::oct << c.umask;
    }
  }
#endif
}

#ifndef _WIN32
namespace {

// The signals from outside whose default ends the program: each removes
// the temporary file first. (Not the faults of the program's own
// instructions, SIGSEGV and the like.)
std::vector<int> ending_signals() {
  std::vector<int> sigs = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                           SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};
#ifdef SIGPOLL
  sigs.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
  sigs.push_back(SIGPWR);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  sigs.push_back(SIGRTMIN);
  sigs.push_back(SIGRTMAX);
#endif
  return sigs;
}

// Starts the program with its streams on /dev/null, every signal unblocked
// and those above at their default action, except `ignored`, which it
// inherits ignored.
pid_t start(const std::vector<std::string>& args, int ignored = 0) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : ending_signals()) {
    if (sig != ignored) sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  struct sigaction keep = {}, ignore = {};
  ignore.sa_handler = SIG_IGN;
  if (ignored != 0) sigaction(ignored, &ignore, &keep);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &streams, &attr, argv.data(), environ);
  if (ignored != 0) sigaction(ignored, &keep, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&streams);
  EXPECT_EQ(failed, 0) << argv[0];
  return failed == 0 ? pid : -1;
}

Bytes example_dump() {
  std::ifstream f(VEK_EXAMPLES "/example.syx", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return Bytes(s.begin(), s.end());
}

}  // namespace
#endif

TEST_F(Store, ASignalWhileAFileIsWrittenRemovesItAndEndsTheProgram) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  const auto expected = files_of(example_dump(), "example.syx");
  ASSERT_EQ(expected.size(), 4u);
  struct Case {
    int sig;
    int ignored;  ///< started with this signal ignored
  };
  std::vector<Case> cases;
  for (int sig : ending_signals()) cases.push_back({sig, 0});
  // Ignored at the start, a signal stays ignored; the others still clean up.
  cases.insert(cases.end(), {{SIGHUP, SIGHUP}, {SIGINT, SIGHUP}, {SIGPIPE, SIGPIPE}});
  // SIGQUIT, SIGXFSZ and SIGXCPU end the program with a core dump: none wanted here.
  rlimit core{}, no_core{};
  getrlimit(RLIMIT_CORE, &core);
  no_core.rlim_max = core.rlim_max;
  setrlimit(RLIMIT_CORE, &no_core);
  for (const Case& c : cases) {
    SCOPED_TRACE(
        strsignal(c.sig) +
        std::string(c.ignored != 0 ? std::string(", ") + strsignal(c.ignored) + " ignored" : ""));
    for (const std::string& name : listing()) fs::remove(dir_ / "out" / name);
    // Stopped at the second file: the first one is whole.
    pid_t pid = start({VEK_STOP_MIDWAY, "2", VEK_EXAMPLES "/example.syx", "m", out_}, c.ignored);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    std::vector<std::string> names = listing();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(is_temporary(names[0])) << names[0];
    EXPECT_EQ(names[1], expected[0].first);

    kill(pid, c.sig);  // held until the process runs again
    kill(pid, SIGCONT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.sig == c.ignored) {
      // The signal changed nothing: the run went on to its end.
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      ASSERT_EQ(listing().size(), expected.size());
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
      EXPECT_EQ(listing(), std::vector<std::string>{expected[0].first});
    }
    for (const std::string& name : listing()) {
      auto file = std::find_if(expected.begin(), expected.end(),
                               [&](const auto& e) { return e.first == name; });
      ASSERT_NE(file, expected.end()) << name;
      EXPECT_EQ(contents(dir_ / "out" / name), file->second) << name;
    }
  }
  setrlimit(RLIMIT_CORE, &core);
#endif
}

TEST_F(Store, RunsOfTheProgramAtOnceIntoOneDirectoryAllSucceed) {
#ifdef _WIN32
  GTEST_SKIP() << "started through posix_spawn";
#else
  const auto expected = files_of(example_dump(), "example.syx");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> runs;
    for (int i = 0; i < 4; ++i)
      runs.push_back(start({VEK_BIN, VEK_EXAMPLES "/example.syx", "m", out_}));
    for (pid_t pid : runs) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    ASSERT_EQ(listing().size(), expected.size());
    for (const auto& [name, bytes] : expected) EXPECT_EQ(contents(dir_ / "out" / name), bytes);
  }
#endif
}
