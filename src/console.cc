#include "console.h"

#include <cstdio>

#include "driver.h"
#include "io.h"
#include "os.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vek {

namespace {

#ifdef _WIN32
// A console, not any character device: _isatty is true for NUL as well.
bool is_terminal(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
#endif

// Tells two observers, the signal cleanup first.
class BothObservers final : public StoreObserver {
 public:
  BothObservers(StoreObserver& first, StoreObserver& second) : first_(first), second_(second) {}
  void creating(const std::string& path) override {
    first_.creating(path);
    second_.creating(path);
  }
  void created(bool ok) override {
    first_.created(ok);
    second_.created(ok);
  }
  void written(size_t total) override {
    first_.written(total);
    second_.written(total);
  }
  void finishing() override {
    first_.finishing();
    second_.finishing();
  }
  void finished() override {
    first_.finished();
    second_.finished();
  }

 private:
  StoreObserver& first_;
  StoreObserver& second_;
};

}  // namespace

int run_console(int argc, const char* const* argv, StoreObserver* watch) {
  FileSource in(stdin);
  FileSink out(stdout);
  FileSink err(stderr);
  StoreObserver& cleanup = os::remove_temporary_on_signal();
  BothObservers both(cleanup, watch != nullptr ? *watch : cleanup);
  DirectoryFileStore files(watch != nullptr ? &both : &cleanup);
  Streams streams{in, out, err};
  streams.files = &files;
#ifdef _WIN32
  // The dump is binary: in text mode a 1A byte would end it and CR LF pairs
  // would shrink. The listings stay text and end their lines in CR LF, as
  // every console program there does.
  _setmode(_fileno(stdin), _O_BINARY);
  streams.out_is_terminal = is_terminal(STD_OUTPUT_HANDLE);
  streams.err_is_terminal = is_terminal(STD_ERROR_HANDLE);
#else
  streams.out_is_terminal = isatty(fileno(stdout)) != 0;
  streams.err_is_terminal = isatty(fileno(stderr)) != 0;
#endif
  return run_vek(argc, argv, streams);
}

}  // namespace vek
