// SPDX-License-Identifier: MIT
// The report columns and line pairs, driven directly and read back from a
// file that stands in for standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report.h"
#include "sink.h"
#include "text.h"

namespace {

// Line pairs made in a small buffer, which hands what it holds to a text
// whenever it is full, as a page hands its bytes to the writer.
struct text_sink {
    static char *make_room(sink &s)
    {
        auto &self = *static_cast<text_sink *>(s.owner);
        self.text.append(s.data, s.next);
        s.next = s.data;
        return s.next;
    }
    text_sink()
    {
        out.data = out.next = room;
        out.end = room + sizeof room;
        out.make_room = &make_room;
        out.owner = this;
    }
    std::string take()
    {
        make_room(out);
        return text;
    }

    char room[2 * output_reserve_limit];
    sink out;
    std::string text;
};

class report : public testing::Test {
protected:
    void add_pairs(const std::vector<std::pair<int, int>> &pairs)
    {
        for (auto [first, second] : pairs) {
            lines_.add_report_byte(lines_.char_column_1, lines_.hex_column_1, first);
            lines_.add_report_byte(lines_.char_column_2, lines_.hex_column_2, second);
            ++lines_.run_length;
        }
    }

    // Adds the pairs as the comparison loop does and flushes them as one run.
    void run_of(std::int64_t start, const std::vector<std::pair<int, int>> &pairs)
    {
        lines_.run_start = start;
        add_pairs(pairs);
        lines_.flush_report_lines();
    }

    std::string written() { return made_.take(); }

    text_sink made_;
    report_lines lines_{made_.out};
};

TEST_F(report, flush_empties_the_columns_and_keeps_the_start)
{
    std::vector<std::pair<int, int>> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.emplace_back(i, 0xF0 + i);
    lines_.run_start = 0x30;
    add_pairs(sixteen);
    EXPECT_EQ(std::string(lines_.hex_column_1).size(), 48u);
    EXPECT_EQ(std::string(lines_.char_column_1).size(), 16u);
    lines_.flush_report_lines();

    EXPECT_EQ(lines_.run_length, 0);
    EXPECT_EQ(lines_.run_start, 0x30);
    EXPECT_STREQ(lines_.hex_column_1, "");
    EXPECT_STREQ(lines_.char_column_1, "");
    EXPECT_STREQ(lines_.hex_column_2, "");
    EXPECT_STREQ(lines_.char_column_2, "");
    EXPECT_EQ(written(),
              "000030 1: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ;................\n"
              "       2: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF   ;"
              "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF\n\n");
}

// One run and the line pair it must give: the worked example, every kind
// of character entry, and offsets of every width.  A run made twice in a
// row must give its line pair twice.
struct run_case {
    const char *name;
    std::int64_t start;
    std::vector<std::pair<int, int>> pairs;
    std::string lines;
    int times = 1;
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

std::string run_name(const testing::TestParamInfo<run_case> &param) { return param.param.name; }

class report_runs : public report, public testing::WithParamInterface<run_case> {};

TEST_P(report_runs, give_their_line_pair)
{
    const run_case &c = GetParam();
    std::string expected;
    for (int i = 0; i < c.times; ++i) {
        run_of(c.start, c.pairs);
        expected += c.lines;
    }
    EXPECT_EQ(written(), expected);
}

// The line pair of the one pair 'a' and 'b' at the offset written `offset`.
std::string a_b_at(const char *offset)
{
    return std::string(offset) + " 1: 61   ;a\n       2: 62   ;b\n\n";
}

const std::vector<std::pair<int, int>> a_b{{'a', 'b'}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(lines, report_runs, testing::Values(
    run_case{"worked_example", 0x1A, {{0x41, 0x42}, {0x0D, 0x20}, {0x7A, 0x5A}},
             "00001A 1: 41 0D 7A   ;A.z\n"
             "       2: 42 20 5A   ;B Z\n\n"},
    // Below the blank a '.', from the blank up the byte itself, raw.
    run_case{"character_entries", 0, {{0x00, 0x1F}, {0x20, 0x25}, {0x7F, 0x80}, {0xE9, 0xFF}},
             "000000 1: 00 20 7F E9   ;. \x7F\xE9\n"
             "       2: 1F 25 80 FF   ;.%\x80\xFF\n\n"}),
    run_name);

// Offsets are at least six digits wide and grow past them.
INSTANTIATE_TEST_SUITE_P(offsets, report_runs, testing::Values(
    run_case{"zero", 0, a_b, a_b_at("000000")},
    run_case{"six_digits_twice", 0x9A09AF, a_b, a_b_at("9A09AF"), 2},
    run_case{"largest_of_six_digits", 0xFFFFFF, a_b, a_b_at("FFFFFF")},
    run_case{"seven_digits", 0x1000000, a_b, a_b_at("1000000")},
    run_case{"eight_digits_twice", 0xFEDCBA98, a_b, a_b_at("FEDCBA98"), 2},
    run_case{"largest_below_2_gib", 0x7FFFFFFF, a_b, a_b_at("7FFFFFFF")},
    run_case{"four_gib", 0x100000000, a_b, a_b_at("100000000")},
    run_case{"fifteen_digits_twice", 0x123456789ABCDEF, a_b, a_b_at("123456789ABCDEF"), 2},
    run_case{"largest", 0x7FFFFFFFFFFFFFFF, a_b, a_b_at("7FFFFFFFFFFFFFFF")}),
    run_name);
// clang-format on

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

TEST_F(report, pieces_read_as_the_columns_do)
{
    // The same pairs once through the columns and once straight from the
    // bytes, with the kernels in use: pieces of every length, and runs of
    // whole pieces whose offsets grow from six digits to seven on the way.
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
        // A piece is read report_width bytes wide, as from a block.
        a.resize(std::max(a.size(), report_width_size));
        b.resize(std::max(b.size(), report_width_size));
        const std::size_t before = written().size();
        for (std::size_t at = 0; at < pairs.size(); at += 16)
            run_of(offset + static_cast<std::int64_t>(at),
                   {pairs.begin() + static_cast<std::ptrdiff_t>(at),
                    pairs.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, pairs.size()))});
        const std::string columns = written();
        if (pairs.size() % 16 == 0)
            lines_.put_whole_pieces(offset, a.data(), b.data(), pairs.size());
        else
            lines_.put_piece(offset, a.data(), b.data(), pairs.size());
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

} // namespace
