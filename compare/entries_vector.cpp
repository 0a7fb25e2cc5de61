// SPDX-License-Identifier: MIT
// The line-pair entries of a whole piece with SSSE3 shuffles, which turn 16
// bytes into their 48 hex characters in a handful of instructions.  Chosen
// at run time, so that the program still runs on a processor without them.
#include "entries.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

bool vector_entries_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

[[gnu::target("ssse3")]] char *put_entries_vector(char *out, const unsigned char *bytes)
{
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(value, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(value, nibble));
    // Both digits of bytes 0 to 7, then of bytes 8 to 15.
    const __m128i first = _mm_unpacklo_epi8(high, low);
    const __m128i second = _mm_unpackhi_epi8(high, low);

    // Spread the 32 digits over 48 places, a blank after every pair: output
    // bytes 0 to 15 come from `first`, 16 to 31 from both, 32 to 47 from
    // `second`.  A shuffle index of -1 gives a zero byte, which the blanks
    // fill.
    constexpr char _ = -1, b = ' ';
    // clang-format off
    const __m128i spread_1      = _mm_setr_epi8( 0, 1,  _,  2, 3,  _,  4,  5,  _, 6,  7,  _,  8,  9, _, 10);
    const __m128i spread_2_low  = _mm_setr_epi8(11, _, 12, 13, _, 14, 15,  _,  _, _,  _,  _,  _,  _, _,  _);
    const __m128i spread_2_high = _mm_setr_epi8( _, _,  _,  _, _,  _,  _,  _,  0, 1,  _,  2,  3,  _, 4,  5);
    const __m128i spread_3      = _mm_setr_epi8( _, 6,  7,  _, 8,  9,  _, 10, 11, _, 12, 13,  _, 14, 15, _);
    const __m128i blanks_1      = _mm_setr_epi8( 0, 0,  b,  0, 0,  b,  0,  0,  b, 0,  0,  b,  0,  0, b,  0);
    const __m128i blanks_2      = _mm_setr_epi8( 0, b,  0,  0, b,  0,  0,  b,  0, 0,  b,  0,  0,  b, 0,  0);
    const __m128i blanks_3      = _mm_setr_epi8( b, 0,  0,  b, 0,  0,  b,  0,  0, b,  0,  0,  b,  0, 0,  b);
    // clang-format on
    const __m128i part_1 = _mm_or_si128(_mm_shuffle_epi8(first, spread_1), blanks_1);
    const __m128i part_2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, spread_2_low),
                                                     _mm_shuffle_epi8(second, spread_2_high)),
                                        blanks_2);
    const __m128i part_3 = _mm_or_si128(_mm_shuffle_epi8(second, spread_3), blanks_3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), part_1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), part_2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), part_3);

    out[48] = ' ';
    out[49] = ' ';
    out[50] = ';';

    // Bytes from the blank up are shown as they are, the others as '.'.
    const __m128i shown = _mm_cmpeq_epi8(_mm_max_epu8(value, _mm_set1_epi8(0x20)), value);
    const __m128i characters =
        _mm_or_si128(_mm_and_si128(shown, value), _mm_andnot_si128(shown, _mm_set1_epi8('.')));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 51), characters);
    return out + 67;
}

#else

// No vector version on this processor family: the portable one serves.
bool vector_entries_available() { return false; }
char *put_entries_vector(char *out, const unsigned char *bytes)
{
    return put_entries(out, bytes, 16);
}

#endif
