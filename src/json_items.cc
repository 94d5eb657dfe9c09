#include "json_items.h"

#include "event_forms.h"
#include "layout.h"

namespace vek::json {

namespace {

constexpr uint8_t kTrackStart = 0xF0;
constexpr uint8_t kPatternEnd = 0xF1;
constexpr uint8_t kTrackEnd = 0xF2;
constexpr uint8_t kPatternHeader = 0xF3;
constexpr uint8_t kF8 = 0xF8;
constexpr uint8_t kChord = 0xFA;

// The listing ends on a chord it cannot name, wherever the chord stands:
// so does the document, at the same event.
void check_chord(RunState& rs, const uint8_t* e) {
  const events::Form& form = *events::form_of(kChord);
  const int32_t root = form.fields[0].decode(e);
  if (root > form.fields[0].max) fatal(rs, -1, "\nKEY DATA ERROR ( r = %d )\n", root);
  const int32_t type = form.fields[1].decode(e);
  if (type > form.fields[1].max) fatal(rs, -1, "\nKEY DATA ERROR ( c = %d )\n", type);
}

}  // namespace

void SequenceItems::grow() {
  held_.resize(held_.size() < 4096 ? 8192 : 2 * held_.size());
}

void SequenceItems::event(RunState& rs, int length, const uint8_t* e) {
  const uint8_t status = e[0];
  if (status == kChord) check_chord(rs, e);
  switch (section_) {
    case Section::kNone:
      if (status == kF8) {
        ++f8_run_;
      } else if (status == kPatternHeader) {
        begin(rs, Section::kPattern, length, e);
      } else if (status == kTrackStart) {
        begin(rs, Section::kSong, length, e);  // outside a pattern: a song track
      } else {
        loose(e, length);
      }
      return;
    case Section::kSong:
      if (status == kPatternHeader || status == kTrackStart) {
        // The listing starts the new section here; the open one never ends.
        held_as_raw(false);
        begin(rs, status == kPatternHeader ? Section::kPattern : Section::kSong, length, e);
        return;
      }
      hold(e, length);
      if (status == kTrackEnd) {
        end_song();
      } else if (status == kPatternEnd) {
        raw_ = true;  // no pattern to end
      }
      return;
    case Section::kPattern:
      pattern_event(rs, length, e);
      return;
  }
}

void SequenceItems::pattern_event(RunState& rs, int length, const uint8_t* e) {
  const uint8_t status = e[0];
  if (status == kPatternHeader) {
    held_as_raw(false);  // a pattern header before the pattern end
    begin(rs, Section::kPattern, length, e);
    return;
  }
  hold(e, length);
  if (in_track_) {
    if (status == kTrackEnd) {
      in_track_ = false;
    } else if (status == kTrackStart) {
      raw_ = true;  // a track start inside a track
    } else if (status == kPatternEnd) {
      raw_ = true;  // the pattern ends inside a track
      end_pattern();
    }
    return;
  }
  switch (status) {
    case kF8:
      return;
    case kTrackStart: {
      // The listing's match: the first track whose start is here.
      int track = -1;
      for (int t = 0; t < 4 && track < 0; ++t) {
        if (rs.stream_pos == rs.track_start[t]) track = t;
      }
      if (track < 0 || (empty_ >> track & 1) != 0) {
        raw_ = true;  // no pointer, or only an empty one's entry, is here
      } else {
        matched_ = static_cast<uint8_t>(matched_ | 1 << track);
        tracks_.push_back(static_cast<uint8_t>(track));
      }
      in_track_ = true;
      return;
    }
    case kPatternEnd:
      end_pattern();
      return;
    default:
      raw_ = true;  // a track end or a musical event between the tracks
  }
}

void SequenceItems::begin(RunState& rs, Section section, int length, const uint8_t* e) {
  section_ = section;
  raw_ = false;
  in_track_ = false;
  held_size_ = 0;
  trailing_f8_ = 0;
  hold(e, length);
  if (section != Section::kPattern) return;
  // The listing's track table, from which its track starts are recognised.
  rs.pattern_base = rs.stream_pos;
  empty_ = 0;
  matched_ = 0;
  tracks_.clear();
  for (int t = 0; t < 4; ++t) {
    const int at = layout::kPatternPointersAt + 2 * t;
    const int v = e[at] * 256 + e[at + 1];
    if (v == NIBBLE_EMPTY) empty_ = static_cast<uint8_t>(empty_ | 1 << t);
    rs.track_start[t] = v == NIBBLE_EMPTY ? NIBBLE_EMPTY : add_pos(rs.pattern_base, 2 * v);
  }
}

void SequenceItems::drop_held() {
  section_ = Section::kNone;
  held_size_ = 0;
  trailing_f8_ = 0;
}

void SequenceItems::before_item() {
  if (text_.raw_open()) text_.close_raw();
  if (f8_run_ > 0) text_.f8_item(f8_run_);
  f8_run_ = 0;
}

void SequenceItems::before_raw() {
  if (text_.raw_open()) {
    if (f8_run_ > 0) text_.raw_f8(f8_run_);  // inside a raw stretch
  } else {
    if (f8_run_ > 0) text_.f8_item(f8_run_);
    text_.open_raw();
  }
  f8_run_ = 0;
}

void SequenceItems::end_pattern() {
  const uint8_t pointed = static_cast<uint8_t>(~empty_ & 0x0F);
  if (raw_ || matched_ != pointed) {
    held_as_raw(true);
    return;
  }
  before_item();
  text_.pattern_item(held_.data(), held_size_, tracks_.data());
  drop_held();
}

void SequenceItems::end_song() {
  if (raw_) {
    held_as_raw(true);
    return;
  }
  before_item();
  text_.song_item(held_.data(), held_size_);
  drop_held();
}

void SequenceItems::held_as_raw(bool whole) {
  const int64_t trailing = whole ? 0 : trailing_f8_;
  before_raw();
  text_.raw_events(held_.data(), held_size_ - static_cast<size_t>(trailing));
  f8_run_ = trailing;
  drop_held();
}

void SequenceItems::loose(const uint8_t* e, int length) {
  before_raw();
  text_.raw_events(e, static_cast<size_t>(length));
}

void SequenceItems::finish(const uint8_t* e, int n) {
  if (section_ != Section::kNone) {
    // The stream ends inside a section; an F8 run at its end is the padding,
    // unless the event the stream ends inside follows it.
    held_as_raw(n > 0);
  }
  if (n > 0) {
    before_raw();
    text_.raw_unfinished(e, n);
  }
  if (text_.raw_open()) text_.close_raw();
}

}  // namespace vek::json
