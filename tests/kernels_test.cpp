// SPDX-License-Identifier: MIT
// Every kernel set the processor runs, against plain loops and printf: the
// scans for the end of an equal and of a differing stretch, and the line
// pairs of whole pieces and of single pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "text.h"

namespace {

// Every kernel set this processor runs, the portable one first.
std::vector<const kernel_set *> runnable_kernel_sets()
{
    std::vector<const kernel_set *> sets{&portable_kernels};
#ifdef VORTANEX_AVX2_KERNELS
    if (avx2_usable())
        sets.push_back(&avx2_kernels);
#endif
#ifdef VORTANEX_AVX512_KERNELS
    if (avx512_usable())
        sets.push_back(&avx512_kernels);
#endif
    return sets;
}

TEST(kernels, the_choice_is_the_processors_unless_portable_is_asked_for)
{
    // The set in use is the one VORTANEX_ISA chose at start.
    const char *setting = std::getenv("VORTANEX_ISA");
    EXPECT_EQ(&kernels, &choose_kernels(setting));
    if (setting != nullptr && std::string(setting) == "portable") {
        EXPECT_EQ(&kernels, &portable_kernels);
    }

    const kernel_set &best = choose_kernels(nullptr);
    EXPECT_EQ(&best, runnable_kernel_sets().back());
    EXPECT_EQ(&choose_kernels("portable"), &portable_kernels);
    for (const char *other : {"", "avx2", "PORTABLE", "portable ", "avx512", "avx2 "})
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

TEST(kernels, line_pairs_are_what_printf_gives)
{
    // Every byte value in every position of either file, then random
    // bytes; offsets of every length, with each hex digit somewhere.
    // Nothing is stored past a batch of three line pairs, or past the room
    // a single one reserves.
    for (const kernel_set *set : runnable_kernel_sets())
        check_line_pairs(*set);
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
