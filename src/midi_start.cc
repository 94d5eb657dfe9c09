/*
 * Holds a track's opening values from open until write puts them out as events at tick 0, using
 * whichever voice was set last.
 */
#include "midi_start.h"

#include <cstdio>
#include <string_view>

#include "midi_tables.h"
#include "smf.h"
#include "song.h"

namespace vek::midi {

void TrackStart::open(const char* label, int voice, int volume, int pan) {
  std::snprintf(label_, sizeof label_, "%s", label);
  voice_ = voice;
  volume_ = volume;
  pan_ = pan;
}

void TrackStart::write(smf::TrackWriter& w, bool drums, int channel) const {
  // Only the real voices name the track and its instrument: not Voice OFF,
  // the V placeholders or the numbers without a name.
  const bool named = voice_ >= 0 && voice_ < kNamedVoices;
  std::string_view voice;
  if (named) {
    // The view spans ten characters, and the loop then trims the padding; it relies on a name
    // having some non-space character.
    voice = {voice_names[voice_], 10};
    while (voice.back() == ' ') voice.remove_suffix(1);
  }
  // Room for the longest case: 11 label characters, a space, 10 of voice and the terminator make
  // 23, so n is the true length.
  char name[24];
  const int n = named ? std::snprintf(name, sizeof name, "%s %.*s", label_,
                                      static_cast<int>(voice.size()), voice.data())
                      : std::snprintf(name, sizeof name, "%s", label_);
  w.meta(0, 0x03, name, static_cast<size_t>(n));
  if (named) w.meta(0, 0x04, voice.data(), voice.size());
  const auto ch = static_cast<uint8_t>(channel - 1);
  // Reset All Controllers goes first, so that the volume and pan below are set after it.
  w.channel(0, 0xB0 | ch, 121, 0, 3);
  const int program = gm_program(voice_);
  if (!drums && program >= 0) w.channel(0, 0xC0 | ch, static_cast<uint8_t>(program), 0, 2);
  // Volume decides for both controls, so a caller that gives a volume must give a pan too.
  if (volume_ >= 0) {
    w.channel(0, 0xB0 | ch, 7, static_cast<uint8_t>(volume_), 3);
    w.channel(0, 0xB0 | ch, 10, static_cast<uint8_t>(pan_), 3);
  }
}

}  // namespace vek::midi
