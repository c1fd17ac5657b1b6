// Operator input: a line-oriented reader over standard input, with a fixed buffer.
//
// Discarding pending input drops the rest of the line already typed, and nothing more: on a
// terminal that is all that is buffered, and input from a pipe or a file keeps its following
// lines, so that scripts see the same dialogue as an operator. Standard output is flushed before
// every read, so each prompt is on the screen before the program waits.
#pragma once

#include <cstdio>

namespace tarvik {

// The next character of the current line, reading the next line when it is used up; EOF at the
// end of input. A carriage return before a line feed is dropped, as a text-mode console does.
int read_input_char();

// Drops what is left of the current line, without ever waiting for a new one.
void discard_pending_input();

// Reads a hexadecimal number: white space (line ends included) skipped, an optional sign, an
// optional 0x or 0X, hexadecimal digits. What follows stays buffered. False when no digit came.
bool read_hex_number(long long* value);

// Starts over on a new stream (tests).
void reset_input(std::FILE* stream);

}  // namespace tarvik
