/*
 * Builds the export's file names and, file by file, hands the assembled pieces to the store and
 * prints a line of totals.
 */
#include "midi_files.h"

#include <cstdio>

namespace vek::midi {

std::string song_file_name(const std::string& stem, int s) {
  char number[12];
  std::snprintf(number, sizeof number, "%02d", s + 1);  // song01 ... song16 sort in order
  return stem + "-song" + number + ".mid";
}

std::string PatternNames::next(const std::string& stem, uint8_t number) {
  char digits[12];
  std::snprintf(digits, sizeof digits, "%02d", number);
  std::string name = stem + "-pattern" + digits;
  // Counted per number whatever the stem, so one object must name the whole run: 5 twice gives
  // -pattern05.mid, then -pattern05-2.mid.
  const int seen = ++seen_[number];
  if (seen > 1) name += "-" + std::to_string(seen);
  return name + ".mid";
}

// headers runs parallel to files and must be as long; a null entry means no song header.
bool write_files(RunState& rs, const std::string& dir, FileStore& store,
                 const std::vector<const FileOut*>& files,
                 const std::vector<const SongHeader*>& headers) {
  // Reused for each file: the pieces point into it, so one file is stored before file_pieces
  // clears it for the next.
  std::string frame;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileOut& f = *files[i];
    const std::string path = join_path(dir, f.name);
    if (!store.store_pieces(path, file_pieces(f, headers[i], frame))) {
      error_line(rs, "\nERROR : Cannot write file %s (%s)\n", path.c_str(),
                 store.failure().c_str());
      return false;
    }
    int32_t notes = 0;
    for (const TrackOut& t : f.tracks) notes += t.notes;
    rs.out.printf("%s : tracks %d, notes %d\n", path.c_str(), static_cast<int>(f.tracks.size()),
                  notes);
  }
  return true;
}

}  // namespace vek::midi
