// SPDX-License-Identifier: MIT
// One file's half of a line pair, straight from its bytes: the hex entries
// ("41 0D 7A "), two blanks and ';', then the character entries.
#pragma once

#include <cstddef>

// Length of that text for `count` bytes.
constexpr std::size_t entries_size(std::size_t count) { return 3 * count + 3 + count; }

// Writes the text for count (1 to 16) bytes at `out`; returns its end.
// Nothing is stored past it.
char *put_entries(char *out, const unsigned char *bytes, std::size_t count);
