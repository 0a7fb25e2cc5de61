// SPDX-License-Identifier: MIT
// Finding where two byte spans start to differ, and where a differing
// stretch ends, many bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vector.h"

namespace detail {

inline std::uint64_t load_word(const unsigned char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

constexpr std::uint64_t low_7_bits = 0x7F7F7F7F7F7F7F7F;

// The high bit of each byte of the result is set where that byte of `word`
// is zero, and every other bit is clear.  No carry crosses a byte.
inline std::uint64_t zero_bytes(std::uint64_t word)
{
    return ~(((word & low_7_bits) + low_7_bits) | word | low_7_bits);
}

// Index, in memory order, of the first byte whose bit is set in `marks`
// (which is not 0).
inline std::size_t first_marked_byte(std::uint64_t marks)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}

// The bytes memcmp looks at per call while the spans are equal, where
// glibc's vector code runs at full speed; a step that differs is narrowed
// down with shorter ones, so that a difference costs a word scan of one
// short step at most.
constexpr std::size_t equal_step = 1024;
constexpr std::size_t narrow_step = 256;

} // namespace detail

// Length of the common prefix of a[0..size) and b[0..size): size when the
// spans are equal.
inline std::size_t equal_prefix(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    using detail::load_word;
    std::size_t i = 0;
    // In a dense report the next difference is near: the first words tell
    // it before the long scan starts.
    for (; i < 16 && i + 8 <= size; i += 8)
        if (std::uint64_t d = load_word(a + i) ^ load_word(b + i))
            return i + detail::first_marked_byte(d);
    if (vector_enabled) {
        i += equal_prefix_vector(a + i, b + i, size - i);
    } else {
        while (i + detail::equal_step <= size && std::memcmp(a + i, b + i, detail::equal_step) == 0)
            i += detail::equal_step;
        while (i + detail::narrow_step <= size &&
               std::memcmp(a + i, b + i, detail::narrow_step) == 0)
            i += detail::narrow_step;
    }
    for (; i + 8 <= size; i += 8)
        if (std::uint64_t d = load_word(a + i) ^ load_word(b + i))
            return i + detail::first_marked_byte(d);
    while (i < size && a[i] == b[i])
        ++i;
    return i;
}

// Length of the prefix of a[0..size) and b[0..size) in which every pair
// differs.
inline std::size_t differing_prefix(const unsigned char *a, const unsigned char *b,
                                    std::size_t size)
{
    using detail::load_word;
    std::size_t i = vector_enabled ? differing_prefix_vector(a, b, size) : 0;
    for (; i + 8 <= size; i += 8)
        if (std::uint64_t same = detail::zero_bytes(load_word(a + i) ^ load_word(b + i)))
            return i + detail::first_marked_byte(same);
    while (i < size && a[i] != b[i])
        ++i;
    return i;
}
