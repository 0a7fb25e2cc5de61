// Standard output through one fixed buffer, written with write(2).  A failed
// write is remembered; from then on output is dropped, and the caller ends
// the run with its own status.
#pragma once

#include <cstddef>
#include <string_view>

// Returns room for at least `size` bytes (at most output_reserve_limit),
// flushing first if the buffer lacks it.  Finish with out_commit.
char *out_reserve(std::size_t size);
// Ends a reservation: the bytes up to `end` are now output.
void out_commit(char *end);

void out_write(std::string_view text);
[[gnu::format(printf, 1, 2)]] void out_format(const char *format, ...);

// Writes out whatever is buffered.  Returns false once any write has failed.
bool out_flush();
bool out_failed();

constexpr std::size_t output_reserve_limit = 4096;
