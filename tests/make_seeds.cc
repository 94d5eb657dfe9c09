// Writes the fuzzer's seed corpus: make_seeds DIRECTORY
// Each seed is a mode byte (0 none, 1 d, 2 a, 3 s, 4 q, 5 c) and a dump.
#include <cstdio>
#include <string>

#include "example_dump.h"
#include "fixture.h"

using namespace vekfix;

namespace {

// False means that the open, the write or the close failed. The mode is part of the file name, as
// in "tiny-3", so the seeds of one dump do not overwrite each other. The directory must already
// exist, since fopen creates none.
bool write_seed(const std::string& dir, const std::string& name, int mode, const Bytes& dump) {
  Bytes seed = {static_cast<uint8_t>(mode)};
  append(seed, dump);
  // Binary mode keeps a 0x0A byte from being widened to two on Windows; a file already there is
  // replaced.
  std::FILE* f = std::fopen((dir + "/" + name + "-" + std::to_string(mode)).c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
  // fclose stands first so that it runs even after a short write, and its result counts because
  // buffered bytes may fail only when flushed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  EventStream small;
  small.pattern(PatternHeader()).track(0).raw({0xC5, 0x3C, 0x40, 0x98, 0xFA, 0x02, 0x06});
  small.track_end().track(3).raw({0xC2, 0x24, 0x64}).track_end().pattern_end();
  small.song_track(0, 0).raw({0xFC, 0x1E, 0xD1, 0x05, 0x3C, 0x40, 0xA1, 0x10, 0xFE, 0x40});
  small.raw({0xFD, 0x01, 0x00, 0xFB, 0x07, 0x64, 0xF5, 0x03, 0xF9, 0x07, 0xE3}).track_end();
  small.fill_to(255).raw({0xD1, 0x05, 0x3C, 0x40}).song_track(1, 2).track_end();

  Message song;
  song.type = "SQ";
  song.payload = song_header_payload(SongHeader(), 332);

  const std::pair<const char*, Bytes> dumps[] = {
      {"example", example_dump()},
      {"sequence", DumpBuilder().sequence(small, Nibbles::kRaw, "HQ").build()},
      {"ascii", DumpBuilder().sequence(small, Nibbles::kAscii, "HQ").build()},
      {"full", DumpBuilder().song_headers_and_setup().sequence(small).build()},
      {"songdata", make_message(song) + make_message(song)},
      {"tiny", Bytes{0xF0, 0x43, 0x00, 0x7E, 0xF7}},
  };
  for (const auto& [name, dump] : dumps) {
    // Six dumps under modes 0 to 5 give 36 files.
    for (int mode = 0; mode < 6; ++mode) {
      if (!write_seed(dir, name, mode, dump)) {
        std::perror(name);
        // The first failure ends the run; seeds already written stay.
        return 1;
      }
    }
  }
  return 0;
}
