// SPDX-License-Identifier: MIT
// args_message: a text of its own for every result code of parse_args, and
// one for whatever a handler returns.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include <vortanex/args.h>

namespace {

using namespace vortanex;

const std::string handler_text = "stopped by a handler";

TEST(args_message, every_code_has_a_text_of_its_own)
{
    std::set<std::string> texts;
    for (int code = ARGS_VALUE_TOO_LONG; code <= ARGS_OK; ++code) {
        const std::string text = args_message(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text, handler_text) << code;
        // Written to follow "program: argument N: ".
        EXPECT_TRUE(text.front() < 'A' || text.front() > 'Z') << text;
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_TRUE(texts.insert(text).second) << code << " shares the text \"" << text << "\"";
    }
}

struct message_case {
    int result;
    const char *text;
};

class texts : public testing::TestWithParam<message_case> {};

TEST_P(texts, read_as_written) { EXPECT_STREQ(args_message(GetParam().result), GetParam().text); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(codes_and_handlers, texts, testing::Values(
    message_case{ARGS_OK, "no error"},
    message_case{ARGS_UNKNOWN_SWITCH, "unknown switch"},
    message_case{ARGS_NO_SWITCH_TABLE, "no switches are accepted"},
    message_case{ARGS_VALUE_TOO_LONG, "switch value longer than 199 characters"},
    // Handlers' results share the codes' values: -1 is ARGS_NO_LETTER's.
    message_case{-1, "switch prefix without a letter"},
    message_case{1, "stopped by a handler"},
    message_case{ARGS_VALUE_TOO_LONG - 1, "stopped by a handler"},
    message_case{1000, "stopped by a handler"},
    message_case{INT_MIN, "stopped by a handler"},
    message_case{INT_MAX, "stopped by a handler"}));
// clang-format on

} // namespace
