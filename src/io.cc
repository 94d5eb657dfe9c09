#include "io.h"

#include <cstring>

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

size_t FileSource::read(uint8_t* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (pos_ == held_) {
      pos_ = 0;
      held_ = std::fread(buf_.get(), 1, kChunk, file_);
      if (held_ == 0) break;
    }
    size_t chunk = n - got < held_ - pos_ ? n - got : held_ - pos_;
    std::memcpy(dst + got, buf_.get() + pos_, chunk);
    pos_ += chunk;
    got += chunk;
  }
  return got;
}

bool FileSource::failed() const {
  return std::ferror(file_) != 0;
}

size_t MemorySource::read(uint8_t* dst, size_t n) {
  const size_t left = size_ - pos_;
  if (n > left) n = left;
  if (n != 0) std::memcpy(dst, data_ + pos_, n);
  pos_ += n;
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

}  // namespace vek
