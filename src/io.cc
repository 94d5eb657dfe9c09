#include "io.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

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

bool FileStore::store_pieces(const std::string& path, const std::vector<Piece>& pieces) {
  std::string whole;
  for (const Piece& p : pieces) whole.append(p.data, p.size);
  return store(path, whole.data(), whole.size());
}

bool DirectoryFileStore::store(const std::string& path, const char* data, size_t n) {
  return store_pieces(path, {{data, n}});
}

bool DirectoryFileStore::store_pieces(const std::string& path, const std::vector<Piece>& pieces) {
  const std::string temporary = path + ".vek-tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  // A file is many short pieces: a large buffer makes them few writes.
  constexpr size_t kBuffer = 1 << 16;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  std::setvbuf(f, buffer.get(), _IOFBF, kBuffer);
  bool written = true;
  for (const Piece& p : pieces) written = written && std::fwrite(p.data, 1, p.size, f) == p.size;
  written = std::fclose(f) == 0 && written;
  std::error_code ec;
  if (written) std::filesystem::rename(temporary, path, ec);  // replaces an existing file
  if (!written || ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace vek
