// Reader of the text notation in which the settings file and the tileset description
// files are written: one value per read, from an open file or from a text.
//
// The reader keeps its place between calls: every read first takes a fresh character,
// so the character right after a value is dropped, and two values in one file need at
// least one character between them.
#pragma once

#include "value/value.h"

namespace crateroo::notation {

inline constexpr int READ_OK = 0;
// The input ended where a value was to begin (at the start, after "{" or after ",").
inline constexpr int READ_END_OF_INPUT = -1;
inline constexpr int READ_MALFORMED = 1;

// Lists nested deeper than this read as READ_MALFORMED, so that no input can exhaust
// the stack.
inline constexpr int MAX_NESTING_DEPTH = 1000;

struct read_result {
  int status = READ_OK;
  value object;  // the integer 0 unless status is READ_OK
};

// Reads one value from a file the caller has opened for reading (normally in text
// mode). The file is neither positioned nor closed; on return it has been read one
// character past the value, or to its end.
read_result read_object_from_file(int file_number);

// Reads one value from a text: a list of character codes, where a real code is cut
// toward zero. The text stays the reader's source until the next call of either entry.
read_result read_object_from_text(const value& text);

}  // namespace crateroo::notation
