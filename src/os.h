// The operating system's calls beyond stdio: a file created only where no
// name exists yet, its rename over another name, and the removal of a half
// written file when a signal ends the process. Each has a POSIX and a Windows
// form; nothing else in the library needs to know which system it runs on,
// apart from the console's streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io.h"

namespace vek {

namespace os {

/// A file of our own, created new and open for writing.
class NewFile {
 public:
  enum Result { kCreated, kTaken, kFailed };

  NewFile() = default;
  ~NewFile();  ///< closes a file still open (after a failure)
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  /// Creates path as a new file (read and write for everyone the umask
  /// allows, on Windows the default security), never opening anything that
  /// is already there: a file, a directory or a symlink at path, dangling or
  /// not, give kTaken; other failures kFailed.
  Result create(const std::string& path);
  /// Writes all n bytes; false when they could not all be written.
  bool write(const char* data, size_t n);
  /// Writes the n pieces in order, as one write where the system can
  /// gather them; false when they could not all be written.
  bool write(const FileStore::Piece* pieces, size_t n);
  /// Gives the file the permission bits of the regular file at path, which
  /// it is about to replace; nothing when there is none there (no file, a
  /// symlink), so that a new file keeps what the umask left. Nothing on
  /// Windows, where files have no such bits.
  bool keep_mode_of(const std::string& path);
  /// Waits until the file's data is on the disk (fsync, FlushFileBuffers).
  bool sync();
  /// Closes the file; false when the system reports that it failed.
  bool close();

 private:
  intptr_t handle_ = -1;  ///< the descriptor, or the HANDLE on Windows
};

/// Renames from to to in one step, replacing whatever file is at to; a
/// symlink at to is itself replaced, its target left alone. Returns once
/// the new name is on the disk as well: on POSIX systems by a sync of the
/// directory after the rename (where the file system can sync one), on
/// Windows by a rename written through.
bool replace(const std::string& from, const std::string& to);
/// The system's words for why the last call above failed ("No such file or
/// directory"); to be asked before any other call.
std::string failure_text();
/// Removes the file (a symlink, not what it points to); no error if absent.
void remove_file(const std::string& path);
/// Tells the system that the block of memory (aligned to 2 MB) is best
/// held in large pages: a block filled from its start then takes a few page
/// faults instead of one per 4 KB. Only a hint; nothing where unsupported.
void advise_large_pages(void* block, size_t size);
/// The number of the running process.
unsigned long process_id();

/// From here on, every signal from outside whose default ends the process
/// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 and more; on
/// Windows Ctrl-C, Ctrl-Break and closing the console) first removes the
/// temporary file that the returned observer's store is writing, then ends
/// the process as it would have. A signal ignored when the program started
/// stays ignored. Call once, before the first file; the observer belongs to
/// the process.
StoreObserver& remove_temporary_on_signal();

}  // namespace os
}  // namespace vek
