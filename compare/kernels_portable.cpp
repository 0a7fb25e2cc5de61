// SPDX-License-Identifier: MIT
// The portable kernels: plain C++ over 64-bit words and memcmp, for every
// processor, and the reference that the vector kernels are tested against.
#include <bit>
#include <cstring>

#include "kernels.h"
#include "text.h"

namespace {

std::uint64_t load_word(const unsigned char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t low_7_bits = 0x7F * ones;

// The high bit of each byte of the result is set where that byte of `word`
// is zero, and every other bit is clear.  No carry crosses a byte.
std::uint64_t zero_bytes(std::uint64_t word)
{
    return ~(((word & low_7_bits) + low_7_bits) | word | low_7_bits);
}

// Index, in memory order, of the first byte with a bit set in `marks`
// (which is not 0).
std::size_t first_marked_byte(std::uint64_t marks)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}

// The bytes memcmp looks at per call while the spans are equal, where the C
// library's own vector code runs at full speed; a step that differs is
// narrowed down with shorter ones, so that a difference costs a word scan
// of one short step at most.
constexpr std::size_t equal_step = 1024;
constexpr std::size_t narrow_step = 256;

} // namespace

std::size_t portable_kernel::equal_prefix(const unsigned char *a, const unsigned char *b,
                                          std::size_t size)
{
    std::size_t i = 0;
    // In a dense report the next difference is near: the first words tell
    // it before the long scan starts.
    for (; i < 16 && i + 8 <= size; i += 8)
        if (const std::uint64_t d = load_word(a + i) ^ load_word(b + i))
            return i + first_marked_byte(d);
    while (i + equal_step <= size && std::memcmp(a + i, b + i, equal_step) == 0)
        i += equal_step;
    while (i + narrow_step <= size && std::memcmp(a + i, b + i, narrow_step) == 0)
        i += narrow_step;
    for (; i + 8 <= size; i += 8)
        if (const std::uint64_t d = load_word(a + i) ^ load_word(b + i))
            return i + first_marked_byte(d);
    while (i < size && a[i] == b[i])
        ++i;
    return i;
}

std::size_t portable_kernel::differing_prefix(const unsigned char *a, const unsigned char *b,
                                              std::size_t size)
{
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        if (const std::uint64_t same = zero_bytes(load_word(a + i) ^ load_word(b + i)))
            return i + first_marked_byte(same);
    while (i < size && a[i] != b[i])
        ++i;
    return i;
}

namespace {

// Character entries of eight bytes at once.  (byte >> 5) is 0 exactly for
// the bytes below first_shown; adding 0x7F sets the high bit of every
// other byte.  No carry crosses a byte, so the byte order does not matter.
static_assert(first_shown == 1 << 5);
std::uint64_t character_entries(std::uint64_t bytes)
{
    const std::uint64_t shown = (((bytes >> 5) & (7 * ones)) + 0x7F * ones) & (0x80 * ones);
    const std::uint64_t keep = (shown >> 7) * 0xFF;
    return (bytes & keep) | (static_cast<unsigned char>(hidden_mark) * ones & ~keep);
}

// One file's half of `count` entries at `out`; returns its end.  Nothing is
// stored past it.
char *put_half(char *out, const unsigned char *bytes, std::size_t count)
{
    // Each entry is stored with the byte after it, which the next entry or
    // the separator overwrites.
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(out + hex_entry_size * i, hex_entries.entry[bytes[i]], hex_entry_size + 1);
    out = put_text(out + hex_entry_size * count, half_separator, half_separator_size);

    if (count == report_width_size) {
        for (std::size_t i = 0; i < report_width_size; i += 8) {
            const std::uint64_t word = character_entries(load_word(bytes + i));
            std::memcpy(out + i, &word, 8);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = character_entry(bytes[i]);
    }
    return out + count;
}

} // namespace

char *portable_kernel::put_piece(char *out, std::int64_t offset, std::size_t digits,
                                 const unsigned char *a, const unsigned char *b, std::size_t count)
{
    char *const first = put_frame(out, offset, digits, count);
    put_half(first, a, count);
    put_half(first + to_second_half(count), b, count);
    return out + line_pair_size(digits, count);
}

char *portable_kernel::put_whole_pieces(char *out, std::int64_t offset, std::size_t digits,
                                        const unsigned char *a, const unsigned char *b,
                                        std::size_t pieces)
{
    for (std::size_t done = 0; done < pieces * report_width_size; done += report_width_size)
        out = portable_kernel::put_piece(out, offset + static_cast<std::int64_t>(done), digits,
                                         a + done, b + done, report_width_size);
    return out;
}

// The words of 256 bytes or-ed together, a step while they are zero: the
// compiler makes vector code of it for each processor, and side by side it
// was faster than memcmp against a block of zeros and than steps of 64 or
// 128 bytes.  The step that holds a byte that is not zero is then looked at
// a word at a time.
std::size_t portable_kernel::zero_prefix(const unsigned char *p, std::size_t size)
{
    constexpr std::size_t step = 256;
    std::size_t i = 0;
    for (; i + step <= size; i += step) {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < step; k += 8)
            any |= load_word(p + i + k);
        if (any != 0)
            break;
    }
    for (; i + 8 <= size; i += 8)
        if (const std::uint64_t word = load_word(p + i))
            return i + first_marked_byte(word);
    while (i < size && p[i] == 0)
        ++i;
    return i;
}

// Every processor runs it.
static bool always() { return true; }

const kernel_set portable_kernels{"portable",
                                  "",
                                  always,
                                  portable_kernel::equal_prefix,
                                  portable_kernel::differing_prefix,
                                  portable_kernel::put_whole_pieces,
                                  portable_kernel::put_piece,
                                  portable_kernel::zero_prefix};
