// SPDX-License-Identifier: MIT
// The vector code, with AVX2: whole line pairs, the first file's 16 bytes
// in one lane and the second's in the other, each turned into its 48 hex
// characters and 16 character entries with a handful of shuffles, and the
// offset into its digits with two more; and the scans for the end of an
// equal stretch, 128 pairs a step, and of a differing one, 32 pairs a step.
// Chosen at run time, so that the program still runs on a processor
// without them.
#include "vector.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

#include "line_pair.h"

bool vector_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

// Offsets of up to this many digits are written with before_first in one
// 16-byte store; longer ones, past 256 TiB, digit by digit.
constexpr std::size_t head_digits_limit = 16 - before_first_size;

// How a store of 16 bytes writes an offset of a given number of digits and
// before_first after it.  The offset's bytes, from the lowest, are spread a
// nibble to a byte, each byte's high nibble first, and turned into digits;
// `order` picks them in reading order and zeros after them, which `label`
// fills with before_first.
struct head_shape {
    char order[16];
    char label[16];
};
struct head_table {
    head_shape shape[head_digits_limit + 1];
};
constexpr head_table make_head_table()
{
    head_table table{};
    for (std::size_t digits = 1; digits <= head_digits_limit; ++digits) {
        head_shape &shape = table.shape[digits];
        for (char &index : shape.order)
            index = -1; // a shuffle index of -1 gives a zero byte
        for (std::size_t place = 0; place < digits; ++place) {
            // The nibble read at this place, counted from the lowest, and
            // where the spreading put it.
            const std::size_t nibble = digits - 1 - place;
            shape.order[place] = static_cast<char>(nibble % 2 == 0 ? nibble + 1 : nibble - 1);
        }
        for (std::size_t i = 0; i < before_first_size; ++i)
            shape.label[digits + i] = before_first[i];
    }
    return table;
}
constexpr head_table heads = make_head_table();

[[gnu::target("avx2")]] __m128i load(const char *text)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
}
[[gnu::target("avx2")]] void store(char *at, __m128i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), bytes);
}

// Writes the offset and before_first; returns where the first half goes.
// Up to 16 bytes are stored, which the first half overwrites.
[[gnu::target("avx2"), gnu::always_inline]] inline char *put_head(char *out, std::int64_t offset,
                                                                  std::size_t digits)
{
    if (digits > head_digits_limit) {
        char *const first = put_offset(out, offset, digits);
        std::memcpy(first, before_first, before_first_size);
        return first + before_first_size;
    }
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i hex = load(detail::hex_digits);
    const __m128i bytes = _mm_set_epi64x(0, offset);
    const __m128i spread = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), nibble),
                                             _mm_and_si128(bytes, nibble));
    const __m128i digit_text = _mm_shuffle_epi8(hex, spread);
    const head_shape &shape = heads.shape[digits];
    store(out, _mm_or_si128(_mm_shuffle_epi8(digit_text, load(shape.order)), load(shape.label)));
    return out + digits + before_first_size;
}

// Both halves of a line pair, the first file's in the low lane and the
// second's in the high one: the hex entries of all 16 bytes in three parts
// of 16, and the character entries.
struct halves {
    __m256i part_1, part_2, part_3, characters;
};

// The same 16 bytes in both lanes.
[[gnu::target("avx2")]] __m256i both_lanes(__m128i bytes)
{
    return _mm256_broadcastsi128_si256(bytes);
}

[[gnu::target("avx2"), gnu::always_inline]] inline halves halves_of(const unsigned char *a,
                                                                    const unsigned char *b)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i digits = both_lanes(load(detail::hex_digits));
    // Spread the 32 digits of a lane over 48 places, a blank after every
    // pair: places 0 to 15 come from the digits of bytes 0 to 7, 16 to 31
    // from those of all, 32 to 47 from those of bytes 8 to 15.  A shuffle
    // index of -1 gives a zero byte, which the blanks fill.
    constexpr char _ = -1, s = ' ';
    // clang-format off
    const __m256i spread_1      = both_lanes(_mm_setr_epi8( 0, 1,  _,  2, 3,  _,  4,  5,  _, 6,  7,  _,  8,  9, _, 10));
    const __m256i spread_2_low  = both_lanes(_mm_setr_epi8(11, _, 12, 13, _, 14, 15,  _,  _, _,  _,  _,  _,  _, _,  _));
    const __m256i spread_2_high = both_lanes(_mm_setr_epi8( _, _,  _,  _, _,  _,  _,  _,  0, 1,  _,  2,  3,  _, 4,  5));
    const __m256i spread_3      = both_lanes(_mm_setr_epi8( _, 6,  7,  _, 8,  9,  _, 10, 11, _, 12, 13,  _, 14, 15, _));
    const __m256i blanks_1      = both_lanes(_mm_setr_epi8( 0, 0,  s,  0, 0,  s,  0,  0,  s, 0,  0,  s,  0,  0, s,  0));
    const __m256i blanks_2      = both_lanes(_mm_setr_epi8( 0, s,  0,  0, s,  0,  0,  s,  0, 0,  s,  0,  0,  s, 0,  0));
    const __m256i blanks_3      = both_lanes(_mm_setr_epi8( s, 0,  0,  s, 0,  0,  s,  0,  0, s,  0,  0,  s,  0, 0,  s));
    // clang-format on
    const __m256i blank = _mm256_set1_epi8(0x20);
    const __m256i dot = _mm256_set1_epi8('.');

    const __m256i value = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b),
                                              reinterpret_cast<const __m128i *>(a));
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(value, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(value, nibble));
    const __m256i front = _mm256_unpacklo_epi8(high, low);
    const __m256i back = _mm256_unpackhi_epi8(high, low);
    halves h;
    h.part_1 = _mm256_or_si256(_mm256_shuffle_epi8(front, spread_1), blanks_1);
    h.part_2 = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(front, spread_2_low),
                                               _mm256_shuffle_epi8(back, spread_2_high)),
                               blanks_2);
    h.part_3 = _mm256_or_si256(_mm256_shuffle_epi8(back, spread_3), blanks_3);
    // Bytes from the blank up are shown as they are, the others as '.'.
    const __m256i shown = _mm256_cmpeq_epi8(_mm256_max_epu8(value, blank), value);
    h.characters = _mm256_blendv_epi8(dot, value, shown);
    return h;
}

// One lane's half of `count` entries.  All 48 bytes of hex entries are
// stored, and 16 of character entries: past a half of fewer, what follows
// must be stored after it.
template <int lane>
[[gnu::target("avx2"), gnu::always_inline]] inline void put_half(char *out, const halves &h,
                                                                 std::size_t count)
{
    store(out, _mm256_extracti128_si256(h.part_1, lane));
    store(out + 16, _mm256_extracti128_si256(h.part_2, lane));
    store(out + 32, _mm256_extracti128_si256(h.part_3, lane));
    // "  ;" and a byte the character entries overwrite.
    std::memcpy(out + 3 * count, "  ; ", 4);
    store(out + 3 * count + 3, _mm256_extracti128_si256(h.characters, lane));
}

// A line pair of `count` entries, from the front: each store may reach
// past its text, into what a later store covers.
[[gnu::target("avx2"), gnu::always_inline]] inline char *
put_pair(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
         const unsigned char *b, std::size_t count)
{
    // before_second and five zeros, stored 16 bytes wide.
    constexpr char middle[16] = "\n       2: ";
    static_assert(sizeof before_second - 1 <= sizeof middle);

    const halves h = halves_of(a, b);
    char *const first = put_head(out, offset, digits);
    put_half<0>(first, h, count);
    char *const second = first + entries_size(count) + before_second_size;
    store(second - before_second_size, load(middle));
    put_half<1>(second, h, count);
    char *const end = second + entries_size(count);
    std::memcpy(end, after_second, after_second_size);
    return end + after_second_size;
}

} // namespace

[[gnu::target("avx2")]] char *put_line_pairs_vector(char *out, std::int64_t offset,
                                                    std::size_t digits, const unsigned char *a,
                                                    const unsigned char *b, std::size_t pieces)
{
    for (std::size_t piece = 0; piece < pieces; ++piece)
        out = put_pair(out, offset + static_cast<std::int64_t>(16 * piece), digits, a + 16 * piece,
                       b + 16 * piece, 16);
    return out;
}

[[gnu::target("avx2")]] char *put_line_pair_vector(char *out, std::int64_t offset,
                                                   std::size_t digits, const unsigned char *a,
                                                   const unsigned char *b, std::size_t count)
{
    return put_pair(out, offset, digits, a, b, count);
}

namespace {

// 0xFF where the pair of bytes at a[i], b[i] is equal, 0 where it differs.
[[gnu::target("avx2")]] __m256i equal_bytes(const unsigned char *a, const unsigned char *b)
{
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b)));
}

} // namespace

[[gnu::target("avx2")]] std::size_t equal_prefix_vector(const unsigned char *a,
                                                        const unsigned char *b, std::size_t size)
{
    std::size_t i = 0;
    // 128 pairs a step while all are equal, as fast as the bytes come from
    // the cache; the step that differs is looked at again 32 pairs a step.
    for (; i + 128 <= size; i += 128) {
        const __m256i all = _mm256_and_si256(
            _mm256_and_si256(equal_bytes(a + i, b + i), equal_bytes(a + i + 32, b + i + 32)),
            _mm256_and_si256(equal_bytes(a + i + 64, b + i + 64),
                             equal_bytes(a + i + 96, b + i + 96)));
        if (_mm256_movemask_epi8(all) != -1)
            break;
    }
    for (; i + 32 <= size; i += 32)
        if (const auto differ =
                ~static_cast<unsigned>(_mm256_movemask_epi8(equal_bytes(a + i, b + i))))
            return i + static_cast<std::size_t>(__builtin_ctz(differ));
    return i;
}

[[gnu::target("avx2")]] std::size_t
differing_prefix_vector(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32)
        if (const auto same =
                static_cast<unsigned>(_mm256_movemask_epi8(equal_bytes(a + i, b + i))))
            return i + static_cast<std::size_t>(__builtin_ctz(same));
    return i;
}

#else

// No vector code for this processor family: vector_enabled is never set,
// and nothing calls these.
bool vector_available() { return false; }
char *put_line_pairs_vector(char *out, std::int64_t, std::size_t, const unsigned char *,
                            const unsigned char *, std::size_t)
{
    return out;
}
char *put_line_pair_vector(char *out, std::int64_t, std::size_t, const unsigned char *,
                           const unsigned char *, std::size_t)
{
    return out;
}
std::size_t equal_prefix_vector(const unsigned char *, const unsigned char *, std::size_t)
{
    return 0;
}
std::size_t differing_prefix_vector(const unsigned char *, const unsigned char *, std::size_t)
{
    return 0;
}

#endif

bool vector_enabled = vector_available();
