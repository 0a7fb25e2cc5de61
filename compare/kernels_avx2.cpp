// SPDX-License-Identifier: MIT
// The AVX2 kernels.  The writer of whole pieces makes a line pair in one
// pass, the first file's 16 bytes in one lane and the second's in the
// other, each turned into its 48 hex characters and 16 character entries
// with a handful of shuffles, and the offset into its digits with two
// more; the scan for the end of a differing stretch looks at 32 pairs a
// step; a single piece is made with the same shuffles.
// The scan for the end of an equal stretch looks at 128 pairs a step while
// they are equal, and gives the first difference's place itself, where
// the portable one narrows memcmp's verdict down with shorter calls.
#include "kernels.h"

#ifdef VORTANEX_AVX2_KERNELS

#include <bit>
#include <cstring>
#include <immintrin.h>
// The C library's view of the processor (glibc 2.33 and later).  clang
// cannot read that header as C++: it is written with C's _Bool.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif

#include "text.h"

namespace {

bool avx2_usable()
{
#ifdef CPU_FEATURE_ACTIVE
    // The C library has asked the processor already, at start: this only
    // reads what it found, and it counts the operating system's part too.
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    // The compiler's own detection, which asks the processor a dozen
    // questions more.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#endif
}

[[gnu::target("avx2")]] __m128i load(const char *text)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
}
[[gnu::target("avx2")]] void store(char *at, __m128i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), bytes);
}

// Offsets of up to this many digits are written with before_first in one
// 16-byte store; longer ones, from 256 TiB on, two digits a store.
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
            // The nibble shown at this place, counted from the lowest, and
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

// The offset's digits and before_first, for a store of 16 bytes at the line
// pair's start, whose bytes past before_first the first half overwrites.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i head_of(std::int64_t offset,
                                                                   const head_shape &shape)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i bytes = _mm_set_epi64x(0, offset);
    const __m128i spread = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), nibble),
                                             _mm_and_si128(bytes, nibble));
    const __m128i digit_text = _mm_shuffle_epi8(load(hex_digits), spread);
    return _mm_or_si128(_mm_shuffle_epi8(digit_text, load(shape.order)), load(shape.label));
}

// Writes the offset and before_first; returns where the first half goes.
// Up to 16 bytes are stored from `out`, which the first half overwrites.
[[gnu::target("avx2"), gnu::always_inline]] inline char *put_head(char *out, std::int64_t offset,
                                                                  std::size_t digits)
{
    if (digits > head_digits_limit)
        return put_text(put_offset(out, offset, digits), before_first, before_first_size);
    store(out, head_of(offset, heads.shape[digits]));
    return out + digits + before_first_size;
}

// before_second and five zeros, stored 16 bytes wide before a second half,
// which overwrites the zeros.
constexpr char middle[16] = "\n       2: ";
static_assert(before_second_size + 5 == sizeof middle);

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

static_assert(report_width == 16, "a half's bytes are one 16-byte lane");

// The halves of `value`: the first file's bytes in its low lane, the
// second's in its high one.
[[gnu::target("avx2"), gnu::always_inline]] inline halves halves_of(__m256i value)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i digits = both_lanes(load(hex_digits));
    // Spread the 32 digits of a lane over 48 places, a blank after every
    // pair: places 0 to 15 come from the digits of bytes 0 to 7, 16 to 31
    // from those of all, 32 to 47 from those of bytes 8 to 15.  A shuffle
    // index of -1 gives a zero byte, which the blanks fill.
    constexpr char _ = -1, s = hex_entry_blank;
    // clang-format off
    const __m256i spread_1      = both_lanes(_mm_setr_epi8( 0, 1,  _,  2, 3,  _,  4,  5,  _, 6,  7,  _,  8,  9, _, 10));
    const __m256i spread_2_low  = both_lanes(_mm_setr_epi8(11, _, 12, 13, _, 14, 15,  _,  _, _,  _,  _,  _,  _, _,  _));
    const __m256i spread_2_high = both_lanes(_mm_setr_epi8( _, _,  _,  _, _,  _,  _,  _,  0, 1,  _,  2,  3,  _, 4,  5));
    const __m256i spread_3      = both_lanes(_mm_setr_epi8( _, 6,  7,  _, 8,  9,  _, 10, 11, _, 12, 13,  _, 14, 15, _));
    const __m256i blanks_1      = both_lanes(_mm_setr_epi8( 0, 0,  s,  0, 0,  s,  0,  0,  s, 0,  0,  s,  0,  0, s,  0));
    const __m256i blanks_2      = both_lanes(_mm_setr_epi8( 0, s,  0,  0, s,  0,  0,  s,  0, 0,  s,  0,  0,  s, 0,  0));
    const __m256i blanks_3      = both_lanes(_mm_setr_epi8( s, 0,  0,  s, 0,  0,  s,  0,  0, s,  0,  0,  s,  0, 0,  s));
    // clang-format on
    const __m256i shown_from = _mm256_set1_epi8(static_cast<char>(first_shown));
    const __m256i hidden = _mm256_set1_epi8(hidden_mark);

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
    const __m256i shown = _mm256_cmpeq_epi8(_mm256_max_epu8(value, shown_from), value);
    h.characters = _mm256_blendv_epi8(hidden, value, shown);
    return h;
}

// One lane's half of `count` entries: 48 bytes of hex entries, the
// separator and 16 character entries.  The separator is stored four bytes
// wide, and the character entries overwrite the fourth.  Of fewer than 16
// entries, the stores reach past the half's end, as far as 48 bytes or 19
// past the hex entries, whichever is more: what follows is stored after
// it.  Of 16, they end exactly at its end.
template <int lane>
[[gnu::target("avx2"), gnu::always_inline]] inline void put_half(char *out, const halves &h,
                                                                 std::size_t count)
{
    constexpr char separator[4] = {half_separator[0], half_separator[1], half_separator[2], 0};
    static_assert(half_separator_size == 3);
    static_assert(hex_entry_size * report_width_size == 48);
    const std::size_t hex_size = hex_entry_size * count;

    store(out, _mm256_extracti128_si256(h.part_1, lane));
    store(out + 16, _mm256_extracti128_si256(h.part_2, lane));
    store(out + 32, _mm256_extracti128_si256(h.part_3, lane));
    std::memcpy(out + hex_size, separator, 4);
    store(out + hex_size + half_separator_size, _mm256_extracti128_si256(h.characters, lane));
}

[[gnu::target("avx2")]] char *put_whole_pieces(char *out, std::int64_t offset, std::size_t digits,
                                               const unsigned char *a, const unsigned char *b,
                                               std::size_t pieces)
{
    constexpr std::size_t count = report_width_size;
    if (digits > head_digits_limit) {
        for (std::size_t done = 0; done < pieces * count; done += count) {
            const halves h =
                halves_of(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b + done),
                                              reinterpret_cast<const __m128i *>(a + done)));
            char *const first =
                put_frame(out, offset + static_cast<std::int64_t>(done), digits, count);
            put_half<0>(first, h, count);
            put_half<1>(first + to_second_half(count), h, count);
            out += line_pair_size(digits, count);
        }
        return out;
    }
    // Every store stays within its line pair: the head's and the middle's
    // reach into the half after them, which is stored later.
    const head_shape &shape = heads.shape[digits];
    const __m128i middle_text = load(middle);
    for (std::size_t done = 0; done < pieces * count; done += count) {
        const halves h =
            halves_of(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b + done),
                                          reinterpret_cast<const __m128i *>(a + done)));
        store(out, head_of(offset + static_cast<std::int64_t>(done), shape));
        char *const first = out + digits + before_first_size;
        put_half<0>(first, h, count);
        char *const second = first + to_second_half(count);
        store(second - before_second_size, middle_text);
        put_half<1>(second, h, count);
        std::memcpy(second + half_size(count), after_second, after_second_size);
        out += line_pair_size(digits, count);
    }
    return out;
}

// A single piece, where the runs are short, as between two builds of one
// program: the shuffles of whole pieces, from the front, each store
// reaching past its text into what a later store covers; the last ones
// reach past the line pair's end, within line_pair_limit of `out`.
[[gnu::target("avx2")]] char *put_piece(char *out, std::int64_t offset, std::size_t digits,
                                        const unsigned char *a, const unsigned char *b,
                                        std::size_t count)
{
    // The second half's stores reach max(48, 3 * count + 19) bytes past its
    // start, 64 at most.
    static_assert(line_pair_size(16, report_width_size - 1) - half_size(report_width_size - 1) -
                          after_second_size + 64 <=
                      line_pair_limit,
                  "a piece's stores stay within line_pair_limit");

    const halves h = halves_of(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b),
                                                   reinterpret_cast<const __m128i *>(a)));
    char *const first = put_head(out, offset, digits);
    put_half<0>(first, h, count);
    char *const second = first + to_second_half(count);
    store(second - before_second_size, load(middle));
    put_half<1>(second, h, count);
    return put_text(second + half_size(count), after_second, after_second_size);
}

// A bit for each of the 32 pairs from `a` and `b` that is equal.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned same_marks(const unsigned char *a,
                                                                       const unsigned char *b)
{
    return static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b)))));
}

// A bit for each of the 32 pairs from `a` and `b` that differs.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned differing_marks(const unsigned char *a,
                                                                            const unsigned char *b)
{
    return ~same_marks(a, b);
}

// Whether the 128 pairs from `a` and `b` are all equal: four differences
// or-ed together.
[[gnu::target("avx2"), gnu::always_inline]] inline bool equal_128(const unsigned char *a,
                                                                  const unsigned char *b)
{
    const auto *x = reinterpret_cast<const __m256i *>(a);
    const auto *y = reinterpret_cast<const __m256i *>(b);
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k)
        any = _mm256_or_si256(
            any, _mm256_xor_si256(_mm256_loadu_si256(x + k), _mm256_loadu_si256(y + k)));
    return _mm256_testz_si256(any, any) != 0;
}

// From `i` on, 32 pairs a step to the first that `marks` marks; for the
// last few, the 32 pairs that end at `size`, of which those already looked
// at mark nothing, so that no pair past the end is read.  The span holds at
// least 32 pairs.
template <unsigned (*marks)(const unsigned char *, const unsigned char *)>
[[gnu::target("avx2")]] std::size_t first_marked(const unsigned char *a, const unsigned char *b,
                                                 std::size_t i, std::size_t size)
{
    for (; i + 32 <= size; i += 32)
        if (const unsigned found = marks(a + i, b + i))
            return i + static_cast<std::size_t>(std::countr_zero(found));
    if (i == size)
        return size;
    const unsigned found = marks(a + size - 32, b + size - 32);
    return found == 0 ? size : size - 32 + static_cast<std::size_t>(std::countr_zero(found));
}

} // namespace

// In a dense report most differing stretches are hundreds of pairs long:
// 32 pairs a step.  Below 32 pairs, the portable scan.
[[gnu::target("avx2")]] std::size_t
avx2_kernel::differing_prefix(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    if (size < 32)
        return portable_kernel::differing_prefix(a, b, size);
    return first_marked<same_marks>(a, b, 0, size);
}

// The first 32 pairs alone first, where a dense report finds its next
// difference; then 128 pairs a step while they are equal, and 32 a step to
// the first that differs.  Below 32 pairs, the portable scan.
[[gnu::target("avx2")]] std::size_t
avx2_kernel::equal_prefix(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    if (size < 32)
        return portable_kernel::equal_prefix(a, b, size);
    if (const unsigned found = differing_marks(a, b))
        return static_cast<std::size_t>(std::countr_zero(found));
    std::size_t i = 32;
    while (i + 128 <= size && equal_128(a + i, b + i))
        i += 128;
    return first_marked<differing_marks>(a, b, i, size);
}

// Four vectors or-ed together, 128 bytes a step while they are zero, then
// 32 bytes a step to the first byte that is not.  Side by side with the
// portable scan it read blocks of 128 KiB in the cache 1.4 times as fast,
// and 64 MiB from memory 1.2 times.
[[gnu::target("avx2")]] std::size_t avx2_kernel::zero_prefix(const unsigned char *p,
                                                             std::size_t size)
{
    const auto *v = reinterpret_cast<const __m256i *>(p);
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128, v += 4) {
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
                            _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
        if (!_mm256_testz_si256(any, any))
            break;
    }
    for (; i + 32 <= size; i += 32, ++v) {
        const __m256i zero = _mm256_cmpeq_epi8(_mm256_loadu_si256(v), _mm256_setzero_si256());
        if (const auto marks = ~static_cast<unsigned>(_mm256_movemask_epi8(zero)))
            return i + static_cast<std::size_t>(std::countr_zero(marks));
    }
    return i + portable_kernel::zero_prefix(p + i, size - i);
}

const kernel_set avx2_kernels{"avx2",
                              "AVX2",
                              avx2_usable,
                              avx2_kernel::equal_prefix,
                              avx2_kernel::differing_prefix,
                              put_whole_pieces,
                              put_piece,
                              avx2_kernel::zero_prefix};

#endif
