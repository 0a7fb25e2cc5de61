// SPDX-License-Identifier: MIT
// The AVX-512 kernels, for processors with its byte permutes (VBMI).  A line
// pair is made from two tables of 64 bytes: the hex digits of both files'
// 16 bytes, and their character entries beside the few characters of the
// texts around them.  Everything after the offset is then three permutes
// across both tables and three stores, each through a mask that ends it at
// the text's end.  Where each byte comes from is worked out at compile
// time from the texts of the report, for every count of pairs.  A scan for
// the end of a differing stretch 64 pairs a step, its last step masked,
// was no faster than the AVX2 one, and the equal scan is the C library's
// vector memcmp already: this set takes those two, and the AVX2 scan for
// the first byte that is not zero.
#include "kernels.h"

#ifdef VORTANEX_AVX512_KERNELS

#include <array>
#include <cstdint>
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif

#include "text.h"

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

namespace {

static_assert(report_width == 16, "the two files' bytes fill one 32-byte register");

// Places in the two tables, 0 to 63 in the first and 64 to 127 in the
// second: the high digits of the 32 bytes (the first file's 16, then the
// second's), their low digits, their character entries, and then the
// characters of the texts, in the order of text_characters.
constexpr int high_digits = 0, low_digits = 32, character_entries = 64, texts = 96;
alignas(32) inline constexpr char text_characters[32] = {' ', '1', ':', ';', '\n', '2'};
constexpr int text_characters_used = 6;
constexpr unsigned char missing = 0xFF;

constexpr unsigned char place_of(char c)
{
    for (int i = 0; i < text_characters_used; ++i)
        if (text_characters[i] == c)
            return static_cast<unsigned char>(texts + i);
    return missing;
}

// What a line pair of `count` pairs holds after its offset, for each of
// three 64-byte stores: where each byte comes from, and the mask of the
// bytes that are text.
struct layout {
    alignas(64) std::array<std::array<unsigned char, 64>, 3> place{};
    std::array<std::uint64_t, 3> mask{};
};

constexpr layout make_layout(std::size_t count)
{
    layout made{};
    std::size_t at = 0;
    const auto put = [&](unsigned char place) {
        made.place[at / 64][at % 64] = place;
        made.mask[at / 64] |= std::uint64_t{1} << (at % 64);
        ++at;
    };
    const auto put_text = [&](const char *text, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            put(place_of(text[i]));
    };
    const auto put_half = [&](std::size_t file) {
        for (std::size_t i = 0; i < count; ++i) {
            put(static_cast<unsigned char>(high_digits + report_width_size * file + i));
            put(static_cast<unsigned char>(low_digits + report_width_size * file + i));
            put(place_of(hex_entry_blank));
        }
        put_text(half_separator, half_separator_size);
        for (std::size_t i = 0; i < count; ++i)
            put(static_cast<unsigned char>(character_entries + report_width_size * file + i));
    };
    put_text(before_first, before_first_size);
    put_half(0);
    put_text(before_second, before_second_size);
    put_half(1);
    put_text(after_second, after_second_size);
    return made;
}

constexpr std::array<layout, report_width + 1> make_layouts()
{
    std::array<layout, report_width + 1> all{};
    for (std::size_t count = 1; count <= report_width_size; ++count)
        all[count] = make_layout(count);
    return all;
}
inline constexpr std::array<layout, report_width + 1> layouts = make_layouts();

// Every character of the texts has its place, and the stores cover exactly
// what follows the offset.
constexpr bool layouts_are_whole()
{
    for (std::size_t count = 1; count <= report_width_size; ++count) {
        std::size_t size = 0;
        for (std::size_t part = 0; part < 3; ++part)
            for (std::size_t i = 0; i < 64; ++i)
                if ((layouts[count].mask[part] >> i) & 1) {
                    ++size;
                    if (layouts[count].place[part][i] == missing)
                        return false;
                }
        if (size != line_pair_size(0, count))
            return false;
    }
    return true;
}
static_assert(layouts_are_whole(), "text_characters lacks a character of the report's texts");
static_assert(line_pair_size(0, report_width_size) <= 3 * 64);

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
    for (std::size_t part = 0; part < 3; ++part)
        _mm512_mask_storeu_epi8(after_offset + 64 * part, made.mask[part],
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

const kernel_set avx512_kernels{
    "avx512",  portable_kernel::equal_prefix, avx2_kernel::differing_prefix, put_whole_pieces,
    put_piece, avx2_kernel::zero_prefix};

#endif
