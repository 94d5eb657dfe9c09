#include "os.h"

#include <cstring>

#include "io.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace vek::os {

#ifdef _WIN32

namespace {

// Names come as the command line gives them, in the ANSI code page, as the
// input's name does to fopen.
std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

HANDLE as_handle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

NewFile::~NewFile() {
  close();
}

NewFile::Result NewFile::create(const std::string& path) {
  // CREATE_NEW fails on any name already there; with the reparse point flag
  // a symlink is not followed even to test its target. Others may delete the
  // file while it is open, so that the Ctrl-C handler can remove it.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return kTaken;
    // A directory of that name refuses access instead.
    if (e == ERROR_ACCESS_DENIED &&
        GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return kTaken;
    }
    return kFailed;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return kCreated;
}

bool NewFile::write(const char* data, size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(as_handle(handle_), data, chunk, &done, nullptr) || done == 0) return false;
    data += done;
    n -= done;
  }
  return true;
}

bool NewFile::write(const FileStore::Piece* pieces, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!write(pieces[i].data, pieces[i].size)) return false;
  }
  return true;
}

bool NewFile::keep_mode_of(const std::string&) {
  return true;
}

bool NewFile::sync() {
  return FlushFileBuffers(as_handle(handle_)) != 0;
}

bool NewFile::close() {
  if (handle_ == -1) return true;
  const bool ok = CloseHandle(as_handle(handle_)) != 0;
  handle_ = -1;
  return ok;
}

bool replace(const std::string& from, const std::string& to) {
  // Written through: the call returns once the rename is on the disk.
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string failure_text() {
  // In the C library's words, as on the other systems, for the errors a
  // user can do something about; the rest as an input/output error.
  int e;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      e = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      e = EACCES;
      break;
    case ERROR_WRITE_PROTECT:
      e = EROFS;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      e = ENOSPC;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      e = EEXIST;
      break;
    case ERROR_DIRECTORY:
      e = ENOTDIR;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      e = ENAMETOOLONG;
      break;
    case ERROR_INVALID_NAME:
      e = EINVAL;
      break;
    default:
      e = EIO;
  }
  return std::strerror(e);
}

void remove_file(const std::string& path) {
  DeleteFileW(wide(path).c_str());
}

void advise_large_pages(void*, size_t) {}

unsigned long process_id() {
  return GetCurrentProcessId();
}

namespace {

// The console's handler runs on a thread of its own. The store takes the
// lock while it creates the file and while it renames or removes it, so the
// handler sees the file either not there yet, or open, or gone.
CRITICAL_SECTION lock;
std::wstring* temporary = nullptr;  // made before the handler is set
bool armed = false;

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    // Never released: the process ends, and the store must not go on to
    // rename a file removed under it.
    EnterCriticalSection(&lock);
    if (armed) DeleteFileW(temporary->c_str());  // the open file goes when the process ends
  }
  return FALSE;  // the next handler, in the end the system's: the process ends as it would have
}

class ConsoleCleanup final : public StoreObserver {
 public:
  void creating(const std::string& path) override {
    EnterCriticalSection(&lock);
    *temporary = wide(path);
  }
  void created(bool ok) override {
    armed = ok;
    LeaveCriticalSection(&lock);
  }
  void finishing() override { EnterCriticalSection(&lock); }
  void finished() override {
    armed = false;
    LeaveCriticalSection(&lock);
  }
};

}  // namespace

StoreObserver& remove_temporary_on_signal() {
  static ConsoleCleanup cleanup;
  InitializeCriticalSection(&lock);
  temporary = new std::wstring;  // lives as long as the handler may run
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return cleanup;
}

#else  // POSIX

NewFile::~NewFile() {
  close();
}

NewFile::Result NewFile::create(const std::string& path) {
  // O_EXCL fails on any name already there, a symlink included, and
  // O_NOFOLLOW says so twice. Mode 0666 is what the umask then cuts down,
  // as for any new file.
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
#ifdef O_CLOEXEC
  flags |= O_CLOEXEC;
#endif
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST || errno == ELOOP ? kTaken : kFailed;
  handle_ = fd;
  return kCreated;
}

bool NewFile::write(const char* data, size_t n) {
  const int fd = static_cast<int>(handle_);
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

bool NewFile::write(const FileStore::Piece* pieces, size_t n) {
  const int fd = static_cast<int>(handle_);
  // So many pieces per call, well below any system's IOV_MAX; a call may
  // also write only part of them, and then goes on from where it stopped.
  constexpr size_t kGather = 64;
  FileStore::Piece first = n != 0 ? pieces[0] : FileStore::Piece{nullptr, 0};  // what is left of it
  while (n > 0) {
    iovec iov[kGather];
    size_t k = 0;
    iov[k++] = {const_cast<char*>(first.data), first.size};
    for (; k < n && k < kGather; ++k) iov[k] = {const_cast<char*>(pieces[k].data), pieces[k].size};
    const ssize_t done = ::writev(fd, iov, static_cast<int>(k));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    size_t left = static_cast<size_t>(done);
    if (left == 0 && first.size != 0) return false;
    while (left >= first.size) {  // the pieces written whole
      left -= first.size;
      ++pieces;
      if (--n == 0) return true;
      first = pieces[0];
    }
    first.data += left;
    first.size -= left;
  }
  return true;
}

bool NewFile::keep_mode_of(const std::string& path) {
  struct stat old, now;
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
  // The permission bits only: set-user-ID and the like mean nothing on a
  // MIDI file and would be a surprise on a new one.
  const mode_t wanted = old.st_mode & 0777;
  const int fd = static_cast<int>(handle_);
  // Nothing to change is not asked for: a file system without modes of its
  // own (FAT) gives every file the same ones and may refuse any change.
  if (::fstat(fd, &now) == 0 && (now.st_mode & 0777) == wanted) return true;
  return ::fchmod(fd, wanted) == 0;
}

bool NewFile::sync() {
  int r;
  do {
    r = ::fsync(static_cast<int>(handle_));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool NewFile::close() {
  if (handle_ == -1) return true;
  // Not retried on EINTR: the descriptor is gone either way, and a file
  // whose close was interrupted is not known to be whole.
  const bool ok = ::close(static_cast<int>(handle_)) == 0;
  handle_ = -1;
  return ok;
}

namespace {

// The directory that holds path, as open() takes it.
std::string directory_of(const std::string& path) {
  const size_t end = path.rfind('/');
  if (end == std::string::npos) return ".";
  return end == 0 ? "/" : path.substr(0, end);
}

// Puts the directory's entries on the disk; a file system that cannot sync
// a directory (it says EINVAL or ENOTSUP) keeps them in its own way. A
// directory that may be written but not read (a drop box) cannot be opened
// to sync: the file is whole on the disk all the same, and a power loss can
// at worst bring back the file it replaced, so that is no failure either.
bool sync_directory(const std::string& dir) {
  int flags = O_RDONLY | O_DIRECTORY;
#ifdef O_CLOEXEC
  flags |= O_CLOEXEC;
#endif
  int fd;
  do {
    fd = ::open(dir.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return true;
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  const bool ok = r == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

bool replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 && sync_directory(directory_of(to));
}

std::string failure_text() {
  return std::strerror(errno);
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

void advise_large_pages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

namespace {

// Every signal that comes from outside the program (a user, the terminal, a
// limit, another process) and whose default action ends it: those that
// terminate and those that dump core. Left out: the faults raised by the
// program's own instructions (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS, SIGABRT), which the sanitizers own and after which nothing is
// safe to do; SIGKILL and SIGSTOP, which cannot be caught; and the signals
// whose default is to do nothing or to stop (SIGCHLD, SIGURG, SIGWINCH,
// SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU). SIGXFSZ and a SIGPIPE from a write
// are raised by a system call, but for a reason outside the program (a file
// size limit, a reader that went away). SIGIO ends the process only where it
// is SIGPOLL (on the BSDs it does nothing). The real-time signals end it by
// default as well and are added at run time.
constexpr int kSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls f with every signal that the handler takes, the real-time ones too.
template <typename F>
void for_each_signal(F f) {
  for (int sig : kSignals) f(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
#endif
}

// What the handler may touch: a path in static memory, set while the
// signals are held back, and a flag saying that our file is there.
char temporary[4096];
volatile sig_atomic_t armed = 0;
sigset_t held;      // the signals above
sigset_t restored;  // the mask to go back to

extern "C" void on_signal(int sig) {
  const int saved = errno;
  if (armed) unlink(temporary);
  // The default action, once the handler has returned and unblocked it: for
  // a SIGPIPE from a write to a closed pipe, that is before the write
  // returns, so the program still ends there silently, as a filter does.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

// Holds the signals back while the file is being created and while it is
// renamed or removed, so that the handler never sees a file that exists
// without being armed, or the other way round.
class SignalCleanup final : public StoreObserver {
 public:
  void creating(const std::string& path) override {
    sigprocmask(SIG_BLOCK, &held, &restored);
    // A longer path than the buffer cannot be opened on the systems we know;
    // if it could be, it stays unarmed rather than naming another file.
    fits_ = path.size() < sizeof temporary;
    if (fits_) memcpy(temporary, path.c_str(), path.size() + 1);
  }
  void created(bool ok) override {
    armed = ok && fits_;
    sigprocmask(SIG_SETMASK, &restored, nullptr);
  }
  void finishing() override { sigprocmask(SIG_BLOCK, &held, &restored); }
  void finished() override {
    armed = 0;
    sigprocmask(SIG_SETMASK, &restored, nullptr);
  }

 private:
  bool fits_ = false;
};

}  // namespace

StoreObserver& remove_temporary_on_signal() {
  static SignalCleanup cleanup;
  sigemptyset(&held);
  for_each_signal([](int sig) { sigaddset(&held, sig); });
  struct sigaction action = {};
  action.sa_handler = on_signal;
  action.sa_mask = held;  // one handler at a time
  action.sa_flags = SA_RESTART;
  for_each_signal([&action](int sig) {
    struct sigaction before = {};
    if (sigaction(sig, nullptr, &before) != 0) return;
    // Started with the signal ignored (nohup, a background job, a SIGPIPE
    // ignored to get write errors instead) or already handled by someone
    // else (a sanitizer's own handler): keep it so.
    if (before.sa_handler != SIG_DFL || (before.sa_flags & SA_SIGINFO) != 0) return;
    sigaction(sig, &action, nullptr);
  });
  return cleanup;
}

#endif

}  // namespace vek::os
