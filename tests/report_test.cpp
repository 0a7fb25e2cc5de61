// SPDX-License-Identifier: MIT
// The report columns and line pairs, driven directly and read back from a
// file that stands in for standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "entries.h"
#include "line_pair.h"
#include "output.h"
#include "program.h"
#include "report.h"
#include "vector.h"

namespace {

class report : public testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.path() + "/stdout";
        std::FILE *file = std::fopen(path_.c_str(), "w");
        ASSERT_NE(file, nullptr);
        saved_stdout_ = dup(1);
        dup2(fileno(file), 1);
        std::fclose(file);
    }
    void TearDown() override
    {
        out_flush();
        dup2(saved_stdout_, 1);
        close(saved_stdout_);
    }

    // Adds the pairs as the comparison loop does and flushes them as one run.
    void run_of(std::int64_t start, const std::vector<std::pair<int, int>> &pairs)
    {
        run_start = start;
        for (auto [first, second] : pairs) {
            add_report_byte(char_column_1, hex_column_1, first);
            add_report_byte(char_column_2, hex_column_2, second);
            ++run_length;
        }
        flush_report_lines();
    }

    std::string written()
    {
        out_flush();
        return read_file(path_);
    }

    // Pieces and runs of whole pieces, straight from the bytes, against the
    // columns.
    void pieces_read_as_the_columns_do();

private:
    scratch_dir dir_;
    std::string path_;
    int saved_stdout_ = -1;
};

TEST_F(report, worked_example)
{
    run_of(0x1A, {{0x41, 0x42}, {0x0D, 0x20}, {0x7A, 0x5A}});
    EXPECT_EQ(written(), "00001A 1: 41 0D 7A   ;A.z\n"
                         "       2: 42 20 5A   ;B Z\n\n");
}

TEST_F(report, flush_empties_the_columns_and_keeps_the_start)
{
    std::vector<std::pair<int, int>> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.emplace_back(i, 0xF0 + i);
    run_start = 0x30;
    for (auto [first, second] : sixteen) {
        add_report_byte(char_column_1, hex_column_1, first);
        add_report_byte(char_column_2, hex_column_2, second);
        ++run_length;
    }
    EXPECT_EQ(std::string(hex_column_1).size(), 48u);
    EXPECT_EQ(std::string(char_column_1).size(), 16u);
    flush_report_lines();

    EXPECT_EQ(run_length, 0);
    EXPECT_EQ(run_start, 0x30);
    EXPECT_STREQ(hex_column_1, "");
    EXPECT_STREQ(char_column_1, "");
    EXPECT_STREQ(hex_column_2, "");
    EXPECT_STREQ(char_column_2, "");
    EXPECT_EQ(written(),
              "000030 1: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ;................\n"
              "       2: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF   ;"
              "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF\n\n");
}

TEST_F(report, character_entries)
{
    // Below the blank a '.', from the blank up the byte itself, raw.
    run_of(0, {{0x00, 0x1F}, {0x20, 0x25}, {0x7F, 0x80}, {0xE9, 0xFF}});
    EXPECT_EQ(written(), "000000 1: 00 20 7F E9   ;. \x7F\xE9\n"
                         "       2: 1F 25 80 FF   ;.%\x80\xFF\n\n");
}

TEST_F(report, offsets_grow_past_six_digits)
{
    const std::pair<std::int64_t, const char *> offsets[] = {
        {0, "000000"},
        {0x9A09AF, "9A09AF"},
        {0x9A09AF, "9A09AF"},
        {0xFFFFFF, "FFFFFF"},
        {0x1000000, "1000000"},
        {0xFEDCBA98, "FEDCBA98"},
        {0xFEDCBA98, "FEDCBA98"},
        {0x7FFFFFFF, "7FFFFFFF"},
        {0x100000000, "100000000"},
        {0x123456789ABCDEF, "123456789ABCDEF"},
        {0x123456789ABCDEF, "123456789ABCDEF"},
        {0x7FFFFFFFFFFFFFFF, "7FFFFFFFFFFFFFFF"},
    };
    std::string expected;
    for (auto [offset, text] : offsets) {
        run_of(offset, {{'a', 'b'}});
        expected += std::string(text) + " 1: 61   ;a\n       2: 62   ;b\n\n";
    }
    EXPECT_EQ(written(), expected);
}

TEST_F(report, line_pairs_fill_past_the_output_buffer)
{
    // Enough full line pairs to flush the output buffer many times over.
    std::string tail;
    for (int i = 0; i < 16; ++i)
        tail += "78 ";
    tail += "  ;xxxxxxxxxxxxxxxx\n       2: ";
    for (int i = 0; i < 16; ++i)
        tail += "79 ";
    tail += "  ;yyyyyyyyyyyyyyyy\n\n";

    const std::vector<std::pair<int, int>> full(16, {'x', 'y'});
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        run_of(16 * i, full);
        char offset[16];
        std::snprintf(offset, sizeof offset, "%06X", 16 * i);
        expected += std::string(offset) + " 1: " + tail;
    }
    EXPECT_EQ(written(), expected);
}

void report::pieces_read_as_the_columns_do()
{
    // The same pairs once through the columns and once straight from the
    // bytes: pieces of every length, and runs of whole pieces whose offsets
    // grow from six digits to seven on the way.
    std::mt19937 random(16);
    auto random_pairs = [&](std::size_t count) {
        std::vector<std::pair<int, int>> pairs;
        for (std::size_t i = 0; i < count; ++i)
            pairs.emplace_back(static_cast<int>(random() % 256),
                               i == 0   ? 0x1F
                               : i == 1 ? 0x20
                                        : static_cast<int>(random() % 256));
        return pairs;
    };
    auto compare = [&](std::int64_t offset, const std::vector<std::pair<int, int>> &pairs) {
        std::vector<unsigned char> a, b;
        for (auto [first, second] : pairs) {
            a.push_back(static_cast<unsigned char>(first));
            b.push_back(static_cast<unsigned char>(second));
        }
        // As in a read block, a whole piece's bytes may be read.
        a.resize(a.size() + report_width, 0xAA);
        b.resize(b.size() + report_width, 0xAA);
        const std::size_t before = written().size();
        for (std::size_t at = 0; at < pairs.size(); at += 16)
            run_of(offset + static_cast<std::int64_t>(at),
                   {pairs.begin() + static_cast<std::ptrdiff_t>(at),
                    pairs.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, pairs.size()))});
        const std::string columns = written();
        if (pairs.size() % 16 == 0)
            report_whole_pieces(offset, a.data(), b.data(), pairs.size());
        else
            report_piece(offset, a.data(), b.data(), pairs.size());
        const std::string direct = written();
        EXPECT_EQ(direct.substr(columns.size()), columns.substr(before))
            << pairs.size() << " pairs at " << offset;
    };
    for (std::size_t count = 1; count <= 16; ++count)
        compare(static_cast<std::int64_t>(count) << 20, random_pairs(count));
    for (std::size_t pieces : {1u, 2u, 3u, 40u, 100u})
        compare(0x1000000 - 16 * 20, random_pairs(16 * pieces));
    compare(0x7FFFFFFFFFFF0000, random_pairs(16 * 300));
}

// Runs `test` with the vector code and, where the processor has it, with
// the portable code too; restores the choice afterwards.
template <class Test> void with_each_path(Test test)
{
    const bool saved = vector_enabled;
    for (bool vector : {false, true}) {
        if (vector && !vector_available())
            continue;
        vector_enabled = vector;
        SCOPED_TRACE(vector ? "vector code" : "portable code");
        test();
    }
    vector_enabled = saved;
}

TEST_F(report, pieces_read_as_the_columns_do_on_each_path)
{
    with_each_path([this] { pieces_read_as_the_columns_do(); });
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

TEST(line_pairs, vector_code_writes_what_printf_gives)
{
    if (!vector_available())
        GTEST_SKIP() << "this processor has no vector code";
    // Every byte value in every position of either file, then random
    // bytes; offsets of every length, with each hex digit somewhere.  A
    // batch of three line pairs stores nothing past its end, a single one
    // no more than line_pair_overrun bytes.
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
        unsigned char a[48 + 16], b[48 + 16];
        for (unsigned i = 0; i < sizeof a; ++i) {
            const auto at = static_cast<unsigned>(round) + i;
            a[i] = static_cast<unsigned char>(round < 256 ? at : random());
            b[i] = static_cast<unsigned char>(round < 256 ? 255 - at : random());
        }
        for (const std::int64_t offset : offsets) {
            const std::size_t digits = offset_digits(offset);
            ASSERT_EQ(offset_digits(offset + 32), digits);
            char lines[3 * line_pair_limit + line_pair_overrun];
            auto untouched_from = [&lines](const char *at) {
                return std::all_of(at, static_cast<const char *>(lines + sizeof lines),
                                   [](char c) { return c == '#'; });
            };
            const auto trace =
                "round " + std::to_string(round) + ", offset " + std::to_string(offset);

            std::memset(lines, '#', sizeof lines);
            char *end = put_line_pairs_vector(lines, offset, digits, a, b, 3);
            ASSERT_EQ(std::string(lines, static_cast<std::size_t>(end - lines)),
                      printed_line_pair(offset, a, b, 16) +
                          printed_line_pair(offset + 16, a + 16, b + 16, 16) +
                          printed_line_pair(offset + 32, a + 32, b + 32, 16))
                << trace;
            ASSERT_TRUE(untouched_from(end)) << trace;

            for (std::size_t count = 1; count <= 16; ++count) {
                const std::size_t at = count % 3 * 16;
                std::memset(lines, '#', sizeof lines);
                end = put_line_pair_vector(lines, offset, digits, a + at, b + at, count);
                ASSERT_EQ(std::string(lines, static_cast<std::size_t>(end - lines)),
                          printed_line_pair(offset, a + at, b + at, count))
                    << trace << ", " << count << " pairs";
                ASSERT_TRUE(untouched_from(end + line_pair_overrun)) << trace << ", " << count;
            }
        }
    }
}

} // namespace
