// The one table of event forms: the values its fields give for the bytes of
// the listing's own worked examples, and writing a value back into them.
#include "event_forms.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vek::events::form_of;
using vek::events::Kind;
using vek::events::shortest_form;

struct Decoded {
  std::vector<uint8_t> bytes;
  Kind kind;
  std::vector<int32_t> values;  // in the order of the document's members
};

TEST(EventForms, FieldsOfKnownBytes) {
  const Decoded cases[] = {
      {{0x98}, Kind::kDelta, {24}},                    // one beat
      {{0xA1, 0x10}, Kind::kDelta, {144}},             // 1 x 128 + 16
      {{0xA0, 0x30}, Kind::kDelta, {48}},              // a long form of a small value
      {{0xC5, 0x3C, 0x40}, Kind::kNote, {60, 64, 5}},  // note, velocity, gate
      {{0xD1, 0x05, 0x3C, 0x40}, Kind::kNote, {60, 64, 133}},
      {{0xD0, 0x85, 0xBC, 0xC0}, Kind::kNote, {60, 64, 5}},  // top bits are not read
      {{0xE9}, Kind::kChannel, {9}},
      {{0xF0, 0x12}, Kind::kTrackStart, {0x12}},
      {{0xF0, 0x9E}, Kind::kTrackStart, {0x9E}},  // the whole byte: codes reach 255
      {{0xF5, 0x7F}, Kind::kOffset, {127}},
      {{0xF9, 0x03}, Kind::kP, {3}},
      {{0xFA, 0x1C, 0x25}, Kind::kChord, {12, 5}},  // root and type as their bits hold them
      {{0xFB, 0x07, 0x64}, Kind::kControl, {7, 100}},
      {{0xFC, 0x9E}, Kind::kProgram, {30}},
      {{0xFD, 0x01, 0x00}, Kind::kVeloOff, {128}},
      {{0xFD, 0x7F, 0x7F}, Kind::kVeloOff, {16383}},
      {{0xFE, 0x00}, Kind::kTilde, {-64}},
      {{0xFE, 0x40}, Kind::kTilde, {0}},
      {{0xFE, 0x7F}, Kind::kTilde, {63}},
  };
  for (const Decoded& c : cases) {
    const auto* form = form_of(c.bytes[0]);
    ASSERT_NE(form, nullptr) << std::hex << int{c.bytes[0]};
    EXPECT_EQ(form->kind, c.kind) << std::hex << int{c.bytes[0]};
    ASSERT_EQ(form->length, c.bytes.size()) << std::hex << int{c.bytes[0]};
    ASSERT_EQ(form->field_count, c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(form->fields[i].decode(c.bytes.data()), c.values[i])
          << std::hex << int{c.bytes[0]} << " field " << form->fields[i].key;
    }
  }
}

TEST(EventForms, NoFormForTheBytesThatOpenNoEvent) {
  for (int s : {0x00, 0x45, 0x7F, 0xF4, 0xF6, 0xF7, 0xFF}) {
    EXPECT_EQ(form_of(static_cast<uint8_t>(s)), nullptr) << std::hex << s;
  }
}

TEST(EventForms, WritingAValueKeepsEveryOtherBit) {
  // A long note with top bits set in its masked bytes: a new gate goes into
  // the gate's bits alone.
  uint8_t b[4] = {0xD0, 0x85, 0xBC, 0xC0};
  const auto* form = form_of(b[0]);
  form->fields[2].encode(b, 133);  // gate: 1 x 128 + 5
  EXPECT_EQ(b[0], 0xD1);
  EXPECT_EQ(b[1], 0x85);
  EXPECT_EQ(b[2], 0xBC);
  EXPECT_EQ(b[3], 0xC0);
  uint8_t t[2] = {0xFE, 0x00};
  form_of(t[0])->fields[0].encode(t, 0);
  EXPECT_EQ(t[1], 0x40);
}

TEST(EventForms, ShortestFormAtEachBoundary) {
  struct Case {
    Kind kind;
    std::vector<int32_t> values;
    uint8_t first;  // 0: none fits
  } cases[] = {
      {Kind::kDelta, {31}, 0x80},          {Kind::kDelta, {32}, 0xA0},
      {Kind::kDelta, {4095}, 0xA0},        {Kind::kDelta, {4096}, 0},
      {Kind::kNote, {60, 64, 15}, 0xC0},   {Kind::kNote, {60, 64, 16}, 0xD0},
      {Kind::kNote, {60, 64, 2047}, 0xD0}, {Kind::kNote, {60, 64, 2048}, 0},
      {Kind::kTilde, {-64}, 0xFE},         {Kind::kTilde, {-65}, 0},
  };
  for (const Case& c : cases) {
    const auto* form = shortest_form(c.kind, c.values.data());
    if (c.first == 0) {
      EXPECT_EQ(form, nullptr) << c.values.back();
    } else {
      ASSERT_NE(form, nullptr) << c.values.back();
      EXPECT_EQ(form->first, c.first) << c.values.back();
    }
  }
}

}  // namespace

namespace {

TEST(EventForms, PlainWhenNoBitOutsideTheFieldsIsSet) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool plain;
  } cases[] = {
      {{0xC5, 0x3C, 0x40}, true},
      {{0xC5, 0xBC, 0x40}, false},
      {{0xD1, 0x05, 0x3C, 0xC0}, false},
      {{0xA0, 0x05}, true},  // a long form, but plain
      {{0xA0, 0x85}, false},
      {{0xE9}, true},
      {{0xF0, 0x9E}, true},  // the code takes the whole byte
      {{0xFA, 0x0B, 0x13}, true},
      {{0xFA, 0x1B, 0x13}, false},
      {{0xFA, 0x0B, 0x33}, false},
      {{0xFE, 0xC0}, false},
      {{0xF1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form_of(c.bytes[0])->plain(c.bytes.data()), c.plain)
        << std::hex << int{c.bytes[0]} << " " << int{c.bytes.back()};
  }
}

}  // namespace
