// SPDX-License-Identifier: MIT
// The AVX-512 kernels, for processors with its byte permutes (VBMI).  A line
// pair is made from two tables of 64 bytes: the hex digits of both files'
// 16 bytes, and their character entries beside the few characters of the
// texts around them.  Everything after the offset is then three permutes
// across both tables and three stores, each through a mask that ends it at
// the text's end, as kernels_avx512.h lays them out.  A scan for
// the end of a differing stretch 64 pairs a step, its last step masked,
// was no faster than the AVX2 one: this set takes the AVX2 scans, for the
// ends of differing and of equal stretches and for the first byte that is
// not zero.
#include "kernels.h"

#ifdef VORTANEX_AVX512_KERNELS

#include <cstdint>
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif

#include "kernels_avx512.h"
#include "text.h"

namespace {

bool avx512_usable()
{
#ifdef CPU_FEATURE_ACTIVE
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(AVX512F) &&
           CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
}

using namespace avx512_layout;

constexpr __mmask8 all_lanes = 0xFF;
constexpr __mmask16 all_words = 0xFFFF;

[[gnu::target("avx2,avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline char *
put_pair(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
         const unsigned char *b, std::size_t count)
{
    const __m256i value = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b),
                                              reinterpret_cast<const __m128i *>(a));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // The inserts and the broadcast through a full mask: the plain forms
    // start from an undefined register, which some compilers warn of.
    const __m512i nibbles = _mm512_maskz_inserti64x4(
        all_lanes, _mm512_castsi256_si512(_mm256_and_si256(_mm256_srli_epi16(value, 4), nibble)),
        _mm256_and_si256(value, nibble), 1);
    const __m512i digits_table = _mm512_maskz_broadcast_i32x4(
        all_words, _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex_digits)));
    const __m512i digits_of_all = _mm512_shuffle_epi8(digits_table, nibbles);

    const __m256i shown = _mm256_cmpeq_epi8(
        _mm256_max_epu8(value, _mm256_set1_epi8(static_cast<char>(first_shown))), value);
    const __m256i characters = _mm256_blendv_epi8(_mm256_set1_epi8(hidden_mark), value, shown);
    const __m512i characters_and_texts = _mm512_maskz_inserti64x4(
        all_lanes, _mm512_castsi256_si512(characters),
        _mm256_load_si256(reinterpret_cast<const __m256i *>(text_characters)), 1);

    const layout &made = layouts[count];
    char *const after_offset = put_offset(out, offset, digits);
    for (std::size_t part = 0; part < parts; ++part)
        _mm512_mask_storeu_epi8(after_offset + part_size * part, made.mask[part],
                                _mm512_permutex2var_epi8(digits_of_all,
                                                         _mm512_load_si512(made.place[part].data()),
                                                         characters_and_texts));
    return out + line_pair_size(digits, count);
}

[[gnu::target("avx2,avx512f,avx512bw,avx512vbmi")]] char *
put_whole_pieces(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
                 const unsigned char *b, std::size_t pieces)
{
    for (std::size_t done = 0; done < pieces * report_width_size; done += report_width_size)
        out = put_pair(out, offset + static_cast<std::int64_t>(done), digits, a + done, b + done,
                       report_width_size);
    return out;
}

[[gnu::target("avx2,avx512f,avx512bw,avx512vbmi")]] char *
put_piece(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
          const unsigned char *b, std::size_t count)
{
    return put_pair(out, offset, digits, a, b, count);
}

} // namespace

const kernel_set avx512_kernels{"avx512",
                                "AVX-512 with VBMI",
                                avx512_usable,
                                avx2_kernel::equal_prefix,
                                avx2_kernel::differing_prefix,
                                put_whole_pieces,
                                put_piece,
                                avx2_kernel::zero_prefix};

#endif
