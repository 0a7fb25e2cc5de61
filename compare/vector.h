// SPDX-License-Identifier: MIT
// The processor's vector instructions, for the loops the comparison spends
// its time in: writing line pairs, and scanning equal and differing
// stretches.  They live in vector.cpp alone, are chosen at run time, and
// each has a portable counterpart that does the same.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the vector code is used: set at start from what the processor
// has.  Tests turn it off to run the portable code.
extern bool vector_enabled;
bool vector_available();

// Writes the line pairs of `pieces` whole pieces of 16 pairs, of a[16 k]
// and b[16 k] on at offset + 16 k, whose offsets all have `digits` digits;
// returns their end.  Nothing is stored past it.
char *put_line_pairs_vector(char *out, std::int64_t offset, std::size_t digits,
                            const unsigned char *a, const unsigned char *b, std::size_t pieces);

// Writes the line pair of one piece of `count` (1 to 16) pairs; returns its
// end.  16 bytes are read at `a` and at `b` whatever `count`, and up to
// line_pair_overrun bytes past the end may be overwritten.
char *put_line_pair_vector(char *out, std::int64_t offset, std::size_t digits,
                           const unsigned char *a, const unsigned char *b, std::size_t count);
inline constexpr std::size_t line_pair_overrun = 48;

// How far from the start a[i] and b[i] are equal, looked at 128 pairs a
// step: exact where a pair differs before the last whole step of 32,
// otherwise a multiple of 32, for the portable code to finish.
std::size_t equal_prefix_vector(const unsigned char *a, const unsigned char *b, std::size_t size);

// How far from the start a[i] and b[i] differ, looked at 32 pairs a step:
// a multiple of 32 where the spans go on differing to their last whole
// step, for the portable code to finish.
std::size_t differing_prefix_vector(const unsigned char *a, const unsigned char *b,
                                    std::size_t size);
