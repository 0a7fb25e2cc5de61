// SPDX-License-Identifier: MIT
// The vector code, with AVX2: the halves of whole line pairs, the first
// file's 16 bytes in one lane and the second's in the other, each turned
// into its 48 hex characters and 16 character entries with a handful of
// shuffles; and the search for the end of a differing stretch, 32 pairs a
// step.  Chosen at run time, so that the program still runs on a processor
// without them.
#include "vector.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

bool vector_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

// The same 16 bytes in both lanes.
[[gnu::target("avx2")]] __m256i both_lanes(__m128i bytes)
{
    return _mm256_broadcastsi128_si256(bytes);
}

// The low lane to the first file's half, the high lane to the second's.
[[gnu::target("avx2")]] void store(char *first_half, char *second_half, __m256i lanes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(first_half), _mm256_castsi256_si128(lanes));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(second_half), _mm256_extracti128_si256(lanes, 1));
}

} // namespace

[[gnu::target("avx2")]] void put_entries_vector(char *first, std::size_t stride,
                                                std::size_t to_second, const unsigned char *a,
                                                const unsigned char *b, std::size_t pieces)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i digits = both_lanes(_mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8',
                                                    '9', 'A', 'B', 'C', 'D', 'E', 'F'));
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

    for (std::size_t piece = 0; piece < pieces; ++piece, first += stride, a += 16, b += 16) {
        const __m256i value = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b),
                                                  reinterpret_cast<const __m128i *>(a));
        const __m256i high =
            _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(value, 4), nibble));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(value, nibble));
        const __m256i front = _mm256_unpacklo_epi8(high, low);
        const __m256i back = _mm256_unpackhi_epi8(high, low);
        const __m256i part_1 = _mm256_or_si256(_mm256_shuffle_epi8(front, spread_1), blanks_1);
        const __m256i part_2 =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(front, spread_2_low),
                                            _mm256_shuffle_epi8(back, spread_2_high)),
                            blanks_2);
        const __m256i part_3 = _mm256_or_si256(_mm256_shuffle_epi8(back, spread_3), blanks_3);

        // Bytes from the blank up are shown as they are, the others as '.'.
        const __m256i shown = _mm256_cmpeq_epi8(_mm256_max_epu8(value, blank), value);
        const __m256i characters =
            _mm256_or_si256(_mm256_and_si256(shown, value), _mm256_andnot_si256(shown, dot));

        char *const second = first + to_second;
        store(first, second, part_1);
        store(first + 16, second + 16, part_2);
        store(first + 32, second + 32, part_3);
        std::memcpy(first + 48, "  ;", 3);
        std::memcpy(second + 48, "  ;", 3);
        store(first + 51, second + 51, characters);
    }
}

[[gnu::target("avx2")]] std::size_t
differing_prefix_vector(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
        if (const auto same = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y))))
            return i + static_cast<std::size_t>(__builtin_ctz(same));
    }
    return i;
}

#else

// No vector code for this processor family: vector_enabled is never set,
// and nothing calls these.
bool vector_available() { return false; }
void put_entries_vector(char *, std::size_t, std::size_t, const unsigned char *,
                        const unsigned char *, std::size_t)
{
}
std::size_t differing_prefix_vector(const unsigned char *, const unsigned char *, std::size_t)
{
    return 0;
}

#endif

bool vector_enabled = vector_available();
