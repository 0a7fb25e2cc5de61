// Finding the first differing position of two byte spans, a word at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace detail {

inline std::uint64_t load_word(const unsigned char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Index of the first differing byte within two words that differ.
inline std::size_t first_different_byte(std::uint64_t difference)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(difference)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(difference)) / 8;
}

} // namespace detail

// Length of the common prefix of a[0..size) and b[0..size): size when the
// spans are equal.
inline std::size_t equal_prefix(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    using detail::load_word;
    std::size_t i = 0;

    // Four words a step while nothing differs; the compiler keeps this in
    // registers and the loads overlap.
    for (; i + 32 <= size; i += 32) {
        std::uint64_t d0 = load_word(a + i) ^ load_word(b + i);
        std::uint64_t d1 = load_word(a + i + 8) ^ load_word(b + i + 8);
        std::uint64_t d2 = load_word(a + i + 16) ^ load_word(b + i + 16);
        std::uint64_t d3 = load_word(a + i + 24) ^ load_word(b + i + 24);
        if ((d0 | d1 | d2 | d3) != 0)
            break;
    }
    for (; i + 8 <= size; i += 8)
        if (std::uint64_t d = load_word(a + i) ^ load_word(b + i))
            return i + detail::first_different_byte(d);
    while (i < size && a[i] == b[i])
        ++i;
    return i;
}
