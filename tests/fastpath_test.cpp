// SPDX-License-Identifier: MIT
// The block reads and bulk skipping against a plain byte-at-a-time model of
// the comparison, on random pairs of files, read-block boundaries included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "input.h"
#include "program.h"

namespace {

struct expected_run {
    std::string out;
    std::string err;
};

// The comparison's rules, one position at a time, written for clarity.
expected_run model(const std::string &a, const std::string &b)
{
    expected_run r;
    r.out = "\nComparing : \"a\" with \"b\".\n\n";
    std::string hex_1, chars_1, hex_2, chars_2;
    std::size_t run_start = 0, run_length = 0;
    bool difference_seen = false;
    char text[64];

    auto entry = [&](unsigned char byte, std::string &hex, std::string &chars) {
        std::snprintf(text, sizeof text, "%02X ", byte);
        hex += text;
        chars += byte < 32 ? '.' : static_cast<char>(byte);
    };
    auto flush = [&] {
        std::snprintf(text, sizeof text, "%06zX 1: ", run_start);
        r.out += text + hex_1 + "  ;" + chars_1 + "\n";
        r.out += "       2: " + hex_2 + "  ;" + chars_2 + "\n\n";
        hex_1.clear(), chars_1.clear(), hex_2.clear(), chars_2.clear();
        run_length = 0;
    };

    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) {
            if (run_length != 0)
                flush();
            continue;
        }
        if (run_length == 16)
            flush();
        if (run_length == 0)
            run_start = i;
        entry(static_cast<unsigned char>(a[i]), hex_1, chars_1);
        entry(static_cast<unsigned char>(b[i]), hex_2, chars_2);
        ++run_length;
        difference_seen = true;
    }
    if (run_length != 0)
        flush();

    if (a.size() < b.size()) {
        std::snprintf(text, sizeof text, "EOF (at %zX) on the 1st file \"a\".\n\n\a", common);
        r.err = text;
    } else if (b.size() < a.size()) {
        std::snprintf(text, sizeof text, "EOF (at %zX) on the 2nd file \"b\".\n\n\a", common);
        r.err = text;
    } else if (!difference_seen) {
        std::snprintf(text, sizeof text,
                      "The files are identical (%zu decimal bytes compared).\n\n", common);
        r.err = text;
    }
    return r;
}

class fast_path : public testing::Test {
protected:
    // Runs the program on the pair and checks it against the model.
    void check(const std::string &a, const std::string &b, const std::string &what,
               std::vector<std::string> environment = {})
    {
        dir_.file("a", a);
        dir_.file("b", b);
        run_options options = in_directory(dir_.path());
        options.environment = std::move(environment);
        program_result got = run_vortanex({"a", "b"}, options);
        expected_run want = model(a, b);
        ASSERT_EQ(got.status, 0) << what;
        // Whole-text comparisons of megabytes print badly; say where they part.
        auto parted =
            std::mismatch(got.out.begin(), got.out.end(), want.out.begin(), want.out.end());
        ASSERT_TRUE(got.out == want.out)
            << what << ": standard output differs at byte " << (parted.first - got.out.begin())
            << " of " << got.out.size() << " (model: " << want.out.size() << ")";
        ASSERT_EQ(got.err, want.err) << what;
    }

    std::mt19937_64 random_{20261222};
    scratch_dir dir_;
};

// A copy of `a` in which each byte differs with the given probability; the
// changed bytes take any other value, control and high bytes included.
std::string with_differences(std::mt19937_64 &random, std::string a, double density)
{
    std::bernoulli_distribution differs(density);
    for (char &c : a)
        if (differs(random))
            c = static_cast<char>(c + 1 + static_cast<char>(random() % 255));
    return a;
}

TEST_F(fast_path, random_pairs_of_many_lengths_and_densities)
{
    const double densities[] = {0.0, 0.00002, 0.001, 0.05, 0.5, 0.97, 1.0};
    constexpr std::size_t block = block_size;
    // clang-format off
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 4095, 65537,
                                   block - 1, block, block + 1,
                                   2 * block - 1, 2 * block + 1, 3 * block + 12345};
    // clang-format on
    for (std::size_t length : lengths)
        for (double density : densities) {
            std::string a = random_bytes(random_, length);
            std::string b = with_differences(random_, a, density);
            std::string what =
                "length " + std::to_string(length) + ", density " + std::to_string(density);
            check(a, b, what);

            // The same pair with one file cut short, either way round.
            std::size_t cut = length == 0 ? 0 : random_() % length;
            check(a.substr(0, cut), b, what + ", first cut at " + std::to_string(cut));
            check(a, b.substr(0, cut), what + ", second cut at " + std::to_string(cut));
        }
}

TEST_F(fast_path, runs_across_the_block_boundary)
{
    // Runs short of a line pair, of one, just over one and of several,
    // starting at every position from 20 before a read-block boundary to 3
    // after it, so that pieces start and end on every side of it.
    const std::string a = random_bytes(random_, 2 * block_size + 64);
    for (std::size_t run : {1u, 2u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 48u, 49u})
        for (std::size_t start = block_size - 20; start <= block_size + 3; ++start) {
            std::string b = a;
            for (std::size_t i = start; i < start + run; ++i)
                b[i] = static_cast<char>(~b[i]);
            check(a, b, "run of " + std::to_string(run) + " starting at " + std::to_string(start));
        }
}

TEST_F(fast_path, reads_that_come_back_short)
{
    // One file delivered in pieces of varying size, as from a pipe: the two
    // files' blocks no longer line up, and a run may end or start at any of
    // their edges.
    for (const char *faulty : {"a", "b"})
        for (double density : {0.001, 0.3, 1.0}) {
            std::string a = random_bytes(random_, 3 * block_size + 777);
            std::string b = with_differences(random_, a, density);
            check(a, b,
                  std::string("short reads of ") + faulty + ", density " + std::to_string(density),
                  {"LD_PRELOAD=" IO_FAULT_LIBRARY, "READ_FAULT_PATH=" + dir_.path() + "/" + faulty,
                   "READ_FAULT_SHORT=5000", "ASAN_OPTIONS=verify_asan_link_order=0"});
        }
}

TEST_F(fast_path, stretches_of_every_length_past_the_scan_steps)
{
    // Equal stretches of every length from 0 to a little over 4 KiB, each
    // ended by one differing pair, then differing stretches of every length
    // from 1 to a little over 2 KiB, each ended by one equal pair: each scan
    // stops at every position of its steps (32 and 128 bytes, 256 bytes and
    // 1 KiB), and the stretches fall on every side of the block edges.
    std::string a, b;
    for (std::size_t equal = 0; equal <= 4200; ++equal) {
        std::string stretch = random_bytes(random_, equal + 1);
        a += stretch;
        stretch.back() = static_cast<char>(~stretch.back());
        b += stretch;
    }
    for (std::size_t differing = 1; differing <= 2100; ++differing) {
        const std::string stretch = random_bytes(random_, differing + 1);
        a += stretch;
        b += with_differences(random_, stretch.substr(0, differing), 1.0) + stretch.back();
    }
    check(a, b, "stretches of every length");
}

TEST_F(fast_path, a_difference_at_every_word_position)
{
    // One difference at each byte of a word and around it, at every distance
    // from the start, so that the word-wise search must name it exactly.
    const std::string a = random_bytes(random_, 200);
    for (std::size_t at = 0; at < 80; ++at) {
        std::string b = a;
        b[at] = static_cast<char>(b[at] ^ 0x40);
        b[at + 40] = static_cast<char>(b[at + 40] ^ 0x01);
        check(a, b, "differences at " + std::to_string(at) + " and " + std::to_string(at + 40));
    }
}

} // namespace
