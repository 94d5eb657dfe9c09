// The sequence stream of the JSON document cut into its items: patterns
// whose every track start the listing recognises by a pointer and whose every
// pointer finds its track, song tracks, F8 runs between them, and raw items
// for every stretch that is neither. A section (a pattern, a song track) is
// held until its end shows which it is; everything else goes out at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "json_text.h"
#include "run_state.h"

namespace vek::json {

class SequenceItems {
 public:
  explicit SequenceItems(ItemText& text) : text_(text) {}

  /// One complete event of the stream at e (four bytes readable, or the
  /// whole pattern header), with rs.stream_pos at its position.
  void event(RunState& rs, int length, const uint8_t* e);
  /// The end of the stream; e holds the n bytes of the event it ends
  /// inside (n 0 for none).
  void finish(const uint8_t* e, int n);
  /// The F8 bytes after the last event of the stream that is not F8.
  int64_t padding() const { return f8_run_; }

 private:
  enum class Section : uint8_t { kNone, kPattern, kSong };

  void begin(RunState& rs, Section section, int length, const uint8_t* e);
  [[gnu::always_inline]] void hold(const uint8_t* e, int length) {
    if (held_size_ + kMaxEvent > held_.size()) grow();
    uint8_t* to = held_.data() + held_size_;
    if (length <= 4) {
      std::memcpy(to, e, 4);  // four bytes can be read at e
    } else {
      std::memcpy(to, e, static_cast<size_t>(length));
    }
    held_size_ += static_cast<size_t>(length);
    trailing_f8_ = e[0] == 0xF8 ? trailing_f8_ + 1 : 0;
  }
  void grow();
  void pattern_event(RunState& rs, int length, const uint8_t* e);
  /// The held section as its item, or as raw when it is none.
  void end_pattern();
  void end_song();
  /// The held section as raw; its F8 run at the end, unless `whole`, is
  /// left to what follows.
  void held_as_raw(bool whole);
  /// An event outside any section.
  void loose(const uint8_t* e, int length);
  /// What stands before an item: the open raw item closed, the F8 run.
  void before_item();
  /// What stands before raw events: the open raw item, or a new one after
  /// the F8 run.
  void before_raw();
  void drop_held();

  static constexpr size_t kMaxEvent = 32;

  ItemText& text_;
  std::vector<uint8_t> held_;  ///< the held section's events, as framed
  size_t held_size_ = 0;
  std::vector<uint8_t> tracks_;  ///< the track of each track start of a held pattern
  Section section_ = Section::kNone;
  bool raw_ = false;         ///< the held section is none of the items
  bool in_track_ = false;    ///< a held pattern's track is open
  uint8_t empty_ = 0;        ///< the held pattern's tracks with pointer FE FE
  uint8_t matched_ = 0;      ///< its tracks whose start has come
  int64_t trailing_f8_ = 0;  ///< F8 events at the end of the held section
  int64_t f8_run_ = 0;       ///< F8 events outside sections, not yet written
};

}  // namespace vek::json
