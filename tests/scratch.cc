#include "scratch.h"

#include <random>

namespace vekfix {

std::filesystem::path make_scratch_dir(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::random_device seed;
  std::mt19937_64 pick(seed());
  // A name taken by another run, or left behind, is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(pick() % 1000000000));
    if (fs::create_directory(dir)) return dir;
  }
  return {};
}

}  // namespace vekfix
