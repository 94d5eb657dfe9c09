/*
 * Holds the parts of the parser that do not depend on its handler type: the wording of each fault,
 * and the test by which misplaced() tells a stray token from a byte that starts none.
 */
#include "json_reader.h"

namespace vek::json {

// The texts are string literals, so the pointer stays valid and the caller frees nothing.
const char* reason(Fault f) {
  switch (f) {
    case Fault::kNone:
      return "no fault";
    case Fault::kEnd:
      return "the text ends inside the document";
    case Fault::kBom:
      return "a broken byte order mark";
    case Fault::kLineBreak:
      return "a line break inside a string";
    case Fault::kControl:
      return "a control character inside a string";
    case Fault::kUtf8:
      return "a string that is not UTF-8";
    case Fault::kNoQuote:
      return "a string without its closing quote";
    case Fault::kHex:
      return "a \\u escape without four hex digits";
    case Fault::kSurrogate:
      return "a \\u escape of half a character pair";
    case Fault::kEscape:
      return "an escape that JSON does not know";
    case Fault::kNumber:
      return "a broken number";
    case Fault::kTrailing:
      return "more text after the end of the document";
    case Fault::kLiteral:
      return "a word or character that JSON does not know";
    case Fault::kKey:
      return "a key in double quotes is expected here";
    case Fault::kColon:
      return "a colon is expected after the key";
    case Fault::kObjectComma:
      return "a comma or the end of the object is expected here";
    case Fault::kListComma:
      return "a comma or the end of the list is expected here";
    case Fault::kValue:
      return "a value is expected here";
  }
  // Reached only by a value that is none of the enumerators, since each of them returns above.
  return "a syntax error";
}

// Decides which fault misplaced() reports: after "[1", an x gives kLiteral at once, while a 2 is
// read through and gives kListComma.
bool detail::begins_token(uint8_t c) {
  switch (c) {
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
    case '"':
    case '-':
    // Only the first letter counts here; literal() checks the rest, so "nul" still ends as
    // kLiteral.
    case 't':
    case 'f':
    case 'n':
      return true;
    default:
      // A plus sign or a point begins no JSON number, so "+1" and ".5" fail here.
      return c >= '0' && c <= '9';
  }
}

}  // namespace vek::json
