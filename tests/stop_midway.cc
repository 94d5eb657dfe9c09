// The program as its own main runs it, except that it stops itself (SIGSTOP)
// at the first write of its N-th MIDI file, with the temporary file open and
// partly written, so that a test can send it a signal right there:
//   stop_midway N FILE m [DIR]
#include <signal.h>

#include <cstdlib>

#include "console.h"
#include "io.h"

namespace {

class StopInFile final : public vek::StoreObserver {
 public:
  explicit StopInFile(int file) : file_(file) {}
  void created(bool ok) override {
    if (ok) ++files_;
  }
  void written(size_t) override {
    if (files_ == file_ && !stopped_) {
      stopped_ = true;
      raise(SIGSTOP);
    }
  }

 private:
  int file_;
  int files_ = 0;
  bool stopped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  StopInFile stop(std::atoi(argv[1]));
  argv[1] = argv[0];  // the program's name, then its own arguments
  return vek::run_console(argc - 1, argv + 1, &stop);
}
