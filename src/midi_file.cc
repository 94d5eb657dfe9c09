// A MIDI file put together once the run ends: the header chunk, the
// conductor, then each track's body as its writer left it, followed by the
// note offs that waited for the file's length and the end of track at L.
#include "midi_file.h"

#include <algorithm>

#include "midi_tables.h"
#include "smf.h"

namespace vek::midi {

void FileOut::add_marker(int64_t tick, std::string_view text) {
  markers.push_back(
      {tick, static_cast<uint32_t>(marker_text.size()), static_cast<uint32_t>(text.size())});
  marker_text.append(text);
}

std::vector<FileStore::Piece> file_pieces(const FileOut& f, const SongHeader* h,
                                          std::string& frame) {
  const int64_t length = file_length(f, h);
  std::string conductor;
  write_conductor(conductor, f, h, length);

  // Everything but the track bodies is put together in the frame; the
  // bodies are handed on where they lie.
  frame.clear();
  smf::put_header(frame, 1, static_cast<uint16_t>(1 + f.tracks.size()), kDivision);
  smf::put_track_header(frame, conductor.size());
  frame.append(conductor);
  std::vector<size_t> body_at;
  std::string tail;
  for (const TrackOut& t : f.tracks) {
    tail.clear();
    {
      smf::TrackWriter w(tail, t.last_tick, 16, t.running);
      for (size_t i = t.late_begin; i < t.late_end; ++i) {  // cut at the file's end
        const LateOff& off = f.late[i];
        w.channel(std::min(off.tick, length), off.status, off.note, 0, 3);
      }
      w.end(length);
    }
    smf::put_track_header(frame, t.body_size + tail.size());
    body_at.push_back(frame.size());
    frame.append(tail);
  }
  std::vector<FileStore::Piece> pieces;
  size_t from = 0;
  for (size_t i = 0; i < f.tracks.size(); ++i) {
    pieces.push_back({frame.data() + from, body_at[i] - from});
    pieces.push_back({f.tracks[i].body, f.tracks[i].body_size});
    from = body_at[i];
  }
  pieces.push_back({frame.data() + from, frame.size() - from});
  return pieces;
}

}  // namespace vek::midi
