// SPDX-License-Identifier: MIT
// Every kernel set the processor runs, against plain loops and printf: the
// scans for the end of an equal and of a differing stretch, and the line
// pairs of whole pieces and of single pieces.  The AVX-512 layouts are
// checked on every processor too, through a plain model of the byte
// permute and the masked store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "kernels_avx512.h"
#include "text.h"

namespace {

// Every kernel set this processor runs, the fastest first.
std::vector<const kernel_set *> runnable_kernel_sets()
{
    std::vector<const kernel_set *> sets;
    for (const kernel_set *set : built_kernel_sets())
        if (set->usable())
            sets.push_back(set);
    return sets;
}

TEST(kernels, a_named_set_is_chosen_where_the_processor_runs_it)
{
    // The set in use is the one VORTANEX_ISA chose on first use.
    EXPECT_EQ(&kernels(), &choose_kernels(std::getenv("VORTANEX_ISA")));

    // The suite has a run for every set built.
    std::string names;
    for (const kernel_set *set : built_kernel_sets()) {
        if (!names.empty())
            names += ' ';
        names += set->name;
    }
    EXPECT_EQ(names, VORTANEX_KERNEL_SETS);

    const kernel_set &best = choose_kernels(nullptr);
    EXPECT_EQ(&best, runnable_kernel_sets().front());
    EXPECT_EQ(runnable_kernel_sets().back(), &portable_kernels);
    for (const kernel_set *set : built_kernel_sets())
        EXPECT_EQ(&choose_kernels(set->name), set->usable() ? set : &best) << set->name;
    for (const char *other : {"", "PORTABLE", "portable ", "avx2 ", "avx", "avx512vbmi"})
        EXPECT_EQ(&choose_kernels(other), &best) << '"' << other << '"';
}

// Checks both scans on spans of `size` bytes, with their first difference,
// or their first equal pair, at each position from `from` on.
void check_scans(const kernel_set &set, std::size_t size, std::size_t from, std::mt19937_64 &random)
{
    std::vector<unsigned char> a(size), same(size), other(size);
    for (std::size_t i = 0; i < size; ++i) {
        a[i] = static_cast<unsigned char>(random());
        same[i] = a[i];
        other[i] = static_cast<unsigned char>(a[i] + 1 + random() % 255);
    }
    for (std::size_t at = from; at <= size; ++at) {
        if (at < size) {
            same[at] = static_cast<unsigned char>(~a[at]);
            other[at] = a[at];
        }
        ASSERT_EQ(set.equal_prefix(a.data(), same.data(), size), at)
            << set.name << ", size " << size;
        ASSERT_EQ(set.differing_prefix(a.data(), other.data(), size), at)
            << set.name << ", size " << size;
        if (at < size) {
            same[at] = a[at];
            other[at] = static_cast<unsigned char>(~a[at]);
        }
    }
}

TEST(kernels, scans_agree_with_plain_loops)
{
    // Every length up to 300, with the stretch ending at every position;
    // then spans of several KiB, past many steps of each scan (32 and 128
    // bytes, 256 bytes and 1 KiB), ending at every position too.
    std::mt19937_64 random(4096);
    for (const kernel_set *set : runnable_kernel_sets()) {
        for (std::size_t size = 0; size <= 300; ++size)
            check_scans(*set, size, 0, random);
        for (std::size_t size : {4096u, 4096u + 31, 5000u})
            check_scans(*set, size, 0, random);
    }
}

// The line pair printf gives for `count` pairs of a and b at `offset`.
std::string printed_line_pair(std::int64_t offset, const unsigned char *a, const unsigned char *b,
                              std::size_t count)
{
    auto half = [count](const unsigned char *bytes) {
        std::string hex, characters;
        char entry[8];
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(entry, sizeof entry, "%02X ", bytes[i]);
            hex += entry;
            characters += bytes[i] < 0x20 ? '.' : static_cast<char>(bytes[i]);
        }
        return hex + "  ;" + characters;
    };
    char head[32];
    std::snprintf(head, sizeof head, "%06llX", static_cast<unsigned long long>(offset));
    return head + (" 1: " + half(a)) + "\n       2: " + half(b) + "\n\n";
}

void check_line_pairs(const kernel_set &set)
{
    const std::int64_t offsets[] = {0,
                                    0x9A0F5B,
                                    0xFFFFD0,
                                    0x1000000,
                                    0xFEDCBA98,
                                    0x123456789A,
                                    0x89ABCDEF0123,
                                    0x4567890ABCDEF,
                                    0x7FFFFFFFFFFFFFD0};
    std::mt19937 random(67);
    for (int round = 0; round < 256 + 100; ++round) {
        unsigned char a[48], b[48];
        for (unsigned i = 0; i < sizeof a; ++i) {
            const auto at = static_cast<unsigned>(round) + i;
            a[i] = static_cast<unsigned char>(round < 256 ? at : random());
            b[i] = static_cast<unsigned char>(round < 256 ? 255 - at : random());
        }
        for (const std::int64_t offset : offsets) {
            const std::size_t digits = offset_digits(offset);
            ASSERT_EQ(offset_digits(offset + 32), digits);
            char lines[3 * line_pair_limit + 64];
            auto untouched_from = [&lines](const char *at) {
                return std::all_of(at, static_cast<const char *>(lines + sizeof lines),
                                   [](char c) { return c == '#'; });
            };
            const auto trace = std::string(set.name) + ", round " + std::to_string(round) +
                               ", offset " + std::to_string(offset);

            std::memset(lines, '#', sizeof lines);
            char *end = set.put_whole_pieces(lines, offset, digits, a, b, 3);
            ASSERT_EQ(std::string(lines, static_cast<std::size_t>(end - lines)),
                      printed_line_pair(offset, a, b, 16) +
                          printed_line_pair(offset + 16, a + 16, b + 16, 16) +
                          printed_line_pair(offset + 32, a + 32, b + 32, 16))
                << trace;
            ASSERT_TRUE(untouched_from(end)) << trace;

            for (std::size_t count = 1; count <= 16; ++count) {
                const std::size_t at = count % 3 * 16;
                std::memset(lines, '#', sizeof lines);
                end = set.put_piece(lines, offset, digits, a + at, b + at, count);
                ASSERT_EQ(std::string(lines, static_cast<std::size_t>(end - lines)),
                          printed_line_pair(offset, a + at, b + at, count))
                    << trace << ", " << count << " pairs";
                // A single piece may store past its end, within the room
                // its caller reserves.
                ASSERT_TRUE(untouched_from(lines + line_pair_limit)) << trace << ", " << count;
            }
        }
    }
}

// A model of the AVX-512 single piece, in plain C++ from the same
// layouts: the two tables the kernel fills, the byte permute across them
// (the low seven bits of a place pick one of their 128 bytes) and the
// stores through the masks.
char *modelled_avx512_piece(char *out, std::int64_t offset, std::size_t digits,
                            const unsigned char *a, const unsigned char *b, std::size_t count)
{
    using namespace avx512_layout;
    unsigned char tables[2 * part_size];
    for (std::size_t i = 0; i < 2 * report_width_size; ++i) {
        const unsigned char byte = i < report_width_size ? a[i] : b[i - report_width_size];
        tables[high_digits + i] = static_cast<unsigned char>(hex_digits[byte >> 4]);
        tables[low_digits + i] = static_cast<unsigned char>(hex_digits[byte & 0xF]);
        tables[character_entries + i] = static_cast<unsigned char>(character_entry(byte));
    }
    std::memcpy(tables + texts, text_characters, sizeof text_characters);

    const layout &made = layouts[count];
    char *const after_offset = put_offset(out, offset, digits);
    for (std::size_t part = 0; part < parts; ++part)
        for (std::size_t i = 0; i < part_size; ++i)
            if ((made.mask[part] >> i) & 1)
                after_offset[part_size * part + i] =
                    static_cast<char>(tables[made.place[part][i] & 0x7F]);
    return out + line_pair_size(digits, count);
}

char *modelled_avx512_whole_pieces(char *out, std::int64_t offset, std::size_t digits,
                                   const unsigned char *a, const unsigned char *b,
                                   std::size_t pieces)
{
    for (std::size_t done = 0; done < pieces * report_width_size; done += report_width_size)
        out = modelled_avx512_piece(out, offset + static_cast<std::int64_t>(done), digits, a + done,
                                    b + done, report_width_size);
    return out;
}

TEST(kernels, line_pairs_are_what_printf_gives)
{
    // Every byte value in every position of either file, then random
    // bytes; offsets of every length, with each hex digit somewhere.
    // Nothing is stored past a batch of three line pairs, or past the room
    // a single one reserves.
    for (const kernel_set *set : runnable_kernel_sets())
        check_line_pairs(*set);
}

TEST(kernels, avx512_layouts_give_what_printf_gives_on_any_processor)
{
    // The AVX-512 writers' layouts, through a model of the instructions,
    // on the inputs and offsets the kernels are checked with.
    const kernel_set model{"avx512 model",
                           "",
                           nullptr,
                           portable_kernel::equal_prefix,
                           portable_kernel::differing_prefix,
                           modelled_avx512_whole_pieces,
                           modelled_avx512_piece,
                           portable_kernel::zero_prefix};
    check_line_pairs(model);
}

TEST(kernels, zero_scan_finds_the_first_byte_that_is_not_zero)
{
    // Spans starting at every alignment within a vector and a cache line,
    // of bytes of any value, zeros among them, in which the first byte that
    // is not zero moves from the front to past the end: every length up to
    // 300 with it at each position, then spans past many steps of each scan
    // (32, 128 and 256 bytes) with it at every position around each step's
    // edges.
    std::mt19937_64 random(8191);
    std::vector<unsigned char> buffer(70000 + 64);
    const auto check = [&](const kernel_set &set, std::size_t align, std::size_t size,
                           bool edges_only) {
        unsigned char *p = buffer.data() + align;
        for (std::size_t i = 0; i < size; ++i)
            p[i] = random() % 3 == 0 ? 0 : static_cast<unsigned char>(random());
        // Zeros up to `at`, a byte that is not zero there.
        for (std::size_t at = 0, zeros = 0; at <= size; ++at) {
            if (edges_only && (at + 3) % 32 > 6)
                continue;
            std::fill(p + zeros, p + at, 0);
            zeros = at;
            if (at < size)
                p[at] = static_cast<unsigned char>(1 + random() % 255);
            ASSERT_EQ(set.zero_prefix(p, size), at)
                << set.name << ", alignment " << align << ", size " << size;
        }
    };
    for (const kernel_set *set : runnable_kernel_sets()) {
        for (std::size_t align = 0; align < 64; ++align)
            for (std::size_t size = 0; size <= 300; ++size)
                check(*set, align, size, false);
        for (const std::size_t size : {4096u, 4096u + 255, 70000u})
            for (std::size_t align = 0; align < 64; align += 7)
                check(*set, align, size, true);
    }
}

} // namespace
