#include "io.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "os.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace vek {

// The writer above buffers already: unbuffered, each of its chunks becomes one
// system call instead of three (fill stdio's small buffer, write, flush the rest).
// Must be set before the stream is first used, hence the constructor.
FileSink::FileSink(std::FILE* file) : file_(file) {
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

bool FileSink::write(const char* data, size_t n) {
  if (std::fwrite(data, 1, n, file_) != n) return false;
  return std::fflush(file_) == 0 && !std::ferror(file_);
}

void FileSink::binary() {
#ifdef _WIN32
  _setmode(_fileno(file_), _O_BINARY);
#endif
}

size_t ChunkedSource::read(uint8_t* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (next_ == end_) {
      const size_t held = fill(buf_.get(), kChunk);
      next_ = buf_.get();
      end_ = next_ + held;
      if (held == 0) break;
    }
    const size_t left = static_cast<size_t>(end_ - next_);
    const size_t chunk = n - got < left ? n - got : left;
    std::memcpy(dst + got, next_, chunk);
    next_ += chunk;
    got += chunk;
  }
  return got;
}

bool FileSource::failed() const {
  return std::ferror(file_) != 0;
}

size_t MemorySource::read(uint8_t* dst, size_t n) {
  const size_t left = static_cast<size_t>(end_ - next_);
  if (n > left) n = left;
  if (n != 0) std::memcpy(dst, next_, n);
  next_ += n;
  return n;
}

bool MemoryFileStore::store(const std::string& path, const char* data, size_t n) {
  for (auto& file : files) {
    if (file.first == path) {
      file.second.assign(data, n);
      return true;
    }
  }
  files.emplace_back(path, std::string(data, n));
  return true;
}

bool FileStore::store_pieces(const std::string& path, const std::vector<Piece>& pieces) {
  std::string whole;
  for (const Piece& p : pieces) whole.append(p.data, p.size);
  return store(path, whole.data(), whole.size());
}

namespace {

// Told nothing: the store's observer when none is given.
StoreObserver no_observer;

// Everything up to the last separator of path: the directory, ready for a
// name to be added, or nothing for a bare name.
std::string directory_of(const std::string& path) {
#ifdef _WIN32
  const size_t end = path.find_last_of("/\\:");
#else
  const size_t end = path.rfind('/');
#endif
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

uint32_t random_bits() {
  try {
    // Made once: setting up its source costs more than a draw from it.
    static std::random_device device;
    return static_cast<uint32_t>(device());
  } catch (const std::exception&) {
    // No source of randomness: the clock still makes the name hard to guess.
    return static_cast<uint32_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }
}

}  // namespace

DirectoryFileStore::DirectoryFileStore(StoreObserver* observer, TemporaryName temporary_name)
    : observer_(observer != nullptr ? observer : &no_observer),
      temporary_name_(std::move(temporary_name)) {}

std::string DirectoryFileStore::unique_name(unsigned) {
  // The process number keeps runs apart, the count the files of one run,
  // and the random part makes the name useless to guess ahead.
  static std::atomic<unsigned> made{0};
  char name[64];
  std::snprintf(name, sizeof name, ".vek-%lu-%u-%08lx.tmp", os::process_id(), made++,
                static_cast<unsigned long>(random_bits()));
  return name;
}

bool DirectoryFileStore::store(const std::string& path, const char* data, size_t n) {
  return store_pieces(path, {{data, n}});
}

bool DirectoryFileStore::store_pieces(const std::string& path, const std::vector<Piece>& pieces) {
  const std::string dir = directory_of(path);
  os::NewFile file;
  std::string temporary;
  os::NewFile::Result made = os::NewFile::kTaken;
  for (unsigned attempt = 0; attempt < kAttempts && made == os::NewFile::kTaken; ++attempt) {
    temporary = dir + temporary_name_(attempt);
    observer_->creating(temporary);
    made = file.create(temporary);
    observer_->created(made == os::NewFile::kCreated);
  }
  if (made != os::NewFile::kCreated) {
    // Every name tried was taken: in the system's words, the file exists.
    failure_ = made == os::NewFile::kTaken ? std::strerror(EEXIST) : os::failure_text();
    return false;
  }

  // A file is many short pieces: gathered into writes of up to 64 KB
  // (one system call each, the pieces taken where they lie); a piece larger
  // than that goes out as it is.
  constexpr size_t kBatch = 1 << 16;
  const FileStore::Piece* batch = pieces.data();
  size_t held = 0;
  size_t total = 0;
  bool written = true;
  // The first step that fails says why; nothing after it is tried but the
  // close and the removal.
  auto step = [&](bool ok) {
    if (written && !ok) failure_ = os::failure_text();
    written = written && ok;
  };
  auto put = [&](const FileStore::Piece* from, const FileStore::Piece* to, size_t n) {
    if (written && n != 0) {
      step(file.write(from, static_cast<size_t>(to - from)));
      total += n;
      observer_->written(total);
    }
  };
  for (const Piece& p : pieces) {
    if (held + p.size > kBatch) {
      put(batch, &p, held);
      batch = &p;
      held = 0;
    }
    if (p.size >= kBatch) {
      put(&p, &p + 1, p.size);
      batch = &p + 1;
    } else {
      held += p.size;
    }
  }
  put(batch, pieces.data() + pieces.size(), held);
  // The mode of the file it replaces, and its data on the disk before the
  // rename: after a power loss the name holds the old file or the new one,
  // whole, never a new name for data that never reached the disk.
  if (written) step(file.keep_mode_of(path));
  if (written) step(file.sync());
  step(file.close());

  observer_->finishing();
  if (written) step(os::replace(temporary, path));
  if (!written) os::remove_file(temporary);
  observer_->finished();
  return written;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
#ifdef _WIN32
  // "D:" is that drive's current directory, which "D:/" would not be.
  const bool separated = last == '/' || last == '\\' || last == ':';
#else
  const bool separated = last == '/';
#endif
  return separated ? dir + name : dir + "/" + name;
}

}  // namespace vek
