// SPDX-License-Identifier: MIT
// The processor's vector instructions, for the two loops a dense report
// spends its time in.  They live in vector.cpp alone, are chosen at run
// time, and each has a portable counterpart that does the same.
#pragma once

#include <cstddef>

// Whether the vector code is used: set at start from what the processor
// has.  Tests turn it off to run the portable code.
extern bool vector_enabled;
bool vector_available();

// The halves of whole line pairs, as put_whole_halves (entries.h) writes
// them.
void put_entries_vector(char *first, std::size_t stride, std::size_t to_second,
                        const unsigned char *a, const unsigned char *b, std::size_t pieces);

// How far from the start a[i] and b[i] differ, looked at 32 pairs a step:
// a multiple of 32 where the spans go on differing to their last whole
// step, for the portable code to finish.
std::size_t differing_prefix_vector(const unsigned char *a, const unsigned char *b,
                                    std::size_t size);
