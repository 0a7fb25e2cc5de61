// SPDX-License-Identifier: MIT
#include "entries.h"

#include <cstdint>
#include <cstring>

#include "report.h"

namespace {

// Character entries of eight bytes at once: each byte below 0x20 becomes
// '.'.  No carry crosses a byte, so the byte order does not matter.
std::uint64_t characters_of(std::uint64_t bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    // (byte >> 5) is 0 exactly for the control bytes; adding 0x7F sets the
    // high bit of every other byte.
    const std::uint64_t shown = (((bytes >> 5) & (7 * ones)) + 0x7F * ones) & (0x80 * ones);
    const std::uint64_t keep = (shown >> 7) * 0xFF;
    return (bytes & keep) | ('.' * ones & ~keep);
}

} // namespace

char *put_entries(char *out, const unsigned char *bytes, std::size_t count)
{
    // Each entry is stored with the byte after it, which the next entry or
    // the text after the column overwrites.
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(out + 3 * i, detail::hex_entries.entry[bytes[i]], 4);
    out += 3 * count;
    std::memcpy(out, "  ;", 3);
    out += 3;

    if (count == report_width) {
        for (std::size_t i = 0; i < report_width; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            word = characters_of(word);
            std::memcpy(out + i, &word, 8);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = bytes[i] < 0x20 ? '.' : static_cast<char>(bytes[i]);
    }
    return out + count;
}
