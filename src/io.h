// The byte streams a run reads and writes. Beyond these classes, only the
// opening of the named input (the driver) and the process's own streams (the
// console) touch stdio, so that tests, the fuzzer and the web page run the
// whole program in memory and a port needs only new stream classes. The
// directory store's system calls are in os.*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vek {

/// Where a writer's bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  /// Hands all n bytes on; false when they could not all be written.
  virtual bool write(const char* data, size_t n) = 0;
  /// The bytes from here on are binary: a stream that would turn line ends
  /// into the system's own (Windows' text mode) stops doing so.
  virtual void binary() {}
};

/// Where the dump comes from.
class Source {
 public:
  virtual ~Source() = default;
  /// Reads up to n bytes into dst; fewer only at the end of the input or
  /// after a failed read.
  virtual size_t read(uint8_t* dst, size_t n) = 0;
  /// True once a read has failed, as opposed to reaching the end.
  virtual bool failed() const { return false; }

  /// The next n bytes in place, taken as read, when the source holds them
  /// all at once already; otherwise nullptr, nothing taken, and read gets
  /// them (across a read-ahead chunk, at the end of the input, or from a
  /// source that holds nothing). Inline and without a copy: the reader takes
  /// each block this way. Only bytes read well are held, so a view never
  /// fails.
  const uint8_t* view(size_t n) {
    if (static_cast<size_t>(end_ - next_) < n) return nullptr;
    const uint8_t* p = next_;
    next_ += n;
    return p;
  }

 protected:
  /// The bytes held and not yet handed out, for view; a source that holds
  /// any hands these out first in read too.
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

/// Where the MIDI export puts its files: a directory, or memory.
class FileStore {
 public:
  virtual ~FileStore() = default;
  /// Stores the whole file under path, replacing any file of that name;
  /// false when it could not be written (nothing is left behind then).
  virtual bool store(const std::string& path, const char* data, size_t n) = 0;

  /// One stretch of a file's bytes.
  struct Piece {
    const char* data;
    size_t size;
  };
  /// The same for a file given as pieces in order; a store that can write
  /// them one after another saves putting the file together first.
  virtual bool store_pieces(const std::string& path, const std::vector<Piece>& pieces);

  /// Why the last store that failed did, in the system's words ("No such
  /// file or directory"), for the message that names the file.
  const std::string& failure() const { return failure_; }

 protected:
  std::string failure_;
};

/// A stdio stream; each write is flushed, so that a failure shows at once.
class FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* file);
  bool write(const char* data, size_t n) override;
  void binary() override;

 private:
  std::FILE* file_;
};

/// A source read ahead in chunks of 64 KB: the reader asks for a few bytes
/// at a time, which read and view serve from the chunk; fill gets the next.
class ChunkedSource : public Source {
 public:
  size_t read(uint8_t* dst, size_t n) final;

 protected:
  ChunkedSource() : buf_(new uint8_t[kChunk]) {}
  /// Up to n of the bytes that come next into dst; fewer only at the end of
  /// the input or after a failed read.
  virtual size_t fill(uint8_t* dst, size_t n) = 0;

 private:
  static constexpr size_t kChunk = 1 << 16;
  std::unique_ptr<uint8_t[]> buf_;  ///< holds the bytes from next_ to end_
};

/// A stdio stream, read ahead in large chunks: stdio's own buffer would make
/// one system call per 4 KB.
class FileSource final : public ChunkedSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  bool failed() const override;

 private:
  size_t fill(uint8_t* dst, size_t n) override { return std::fread(dst, 1, n, file_); }
  std::FILE* file_;
};

/// Collects everything written.
class StringSink final : public Sink {
 public:
  bool write(const char* data, size_t n) override {
    text.append(data, n);
    return true;
  }
  std::string text;
};

/// Takes everything and keeps nothing.
class NullSink final : public Sink {
 public:
  bool write(const char*, size_t) override { return true; }
};

/// Reads a byte array that outlives the source.
class MemorySource final : public Source {
 public:
  /// All of it is held: a view succeeds until the end.
  MemorySource(const uint8_t* data, size_t size) {
    next_ = data;
    end_ = data + size;
  }
  size_t read(uint8_t* dst, size_t n) override;
};

/// Keeps the files in memory, in the order they were stored.
class MemoryFileStore final : public FileStore {
 public:
  bool store(const std::string& path, const char* data, size_t n) override;
  std::vector<std::pair<std::string, std::string>> files;
};

/// Told what a DirectoryFileStore does with its temporary file, step by step:
/// the console removes the file when a signal ends the process, and tests
/// stop a write halfway. Each call comes in the order below.
class StoreObserver {
 public:
  virtual ~StoreObserver() = default;
  /// A temporary file is about to be created at path; `created` follows.
  virtual void creating(const std::string& path) { (void)path; }
  /// Whether it was; when not, no file of ours is at that path.
  virtual void created(bool ok) { (void)ok; }
  /// So many bytes of the file have reached the temporary file so far.
  virtual void written(size_t total) { (void)total; }
  /// The temporary file, closed, is about to be renamed over the final name
  /// or removed; `finished` follows, and the temporary name is gone then.
  virtual void finishing() {}
  virtual void finished() {}
};

/// Writes each file to a new temporary file of its own in the same
/// directory and renames it over the final name, so that no file is ever
/// seen half written, two runs into one directory never share a temporary
/// file, and nothing planted at a temporary name (a symlink) is followed.
class DirectoryFileStore final : public FileStore {
 public:
  /// The name of the temporary file at the given attempt (0 first), without
  /// the directory; a name taken already means another attempt.
  using TemporaryName = std::function<std::string(unsigned attempt)>;
  /// Names taken at this many attempts in a row make the file fail.
  static constexpr unsigned kAttempts = 100;

  explicit DirectoryFileStore(StoreObserver* observer = nullptr,
                              TemporaryName temporary_name = unique_name);
  bool store(const std::string& path, const char* data, size_t n) override;
  bool store_pieces(const std::string& path, const std::vector<Piece>& pieces) override;

  /// ".vek-PID-N-RANDOM.tmp": the process, a count of the names this process
  /// has made and 32 random bits, at most 39 characters whatever the final
  /// name, so that it fits wherever the final name does.
  static std::string unique_name(unsigned attempt);

 private:
  StoreObserver* observer_;
  TemporaryName temporary_name_;
};

/// DIR and a file name, with one separator between them ("/" when DIR ends
/// in none); on Windows a DIR ending in "\" or in a drive's ":" counts as
/// ending in one. An empty DIR leaves the name as it is.
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace vek
