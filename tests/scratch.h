#pragma once
// Scratch directories for the tests that need real files.
#include <filesystem>
#include <string>

namespace vekfix {

/// A new directory of its own under the system's temporary directory, named
/// PREFIX and a random number; an empty path when none could be made.
std::filesystem::path make_scratch_dir(const std::string& prefix);

}  // namespace vekfix
