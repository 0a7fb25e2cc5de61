// SPDX-License-Identifier: MIT
// The argument walk: positional arguments, switch arguments without a
// table, result codes and what the record holds afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vortanex/args.h>

#include "args_fixture.h"

namespace {

using namespace vortanex;

// What the positional handler saw, and what it answers.
std::vector<std::string> handed_over;
// The positional count as it stood at each call of record_positional, in step with `handed_over`,
// so that a test can tell what the record said during the walk and not only after it.
std::vector<int> counts_seen;
// The handler is passed nothing but the argument, so it reaches the record through this pointer.
// It points at a local of the running test and has to be set again before each parse that uses
// record_positional.
arg_state *watched_state;
int refuse_at = 0; // the call (1-based) that gets `refusal`; 0 for none
int refusal = 0;

// Positional handler of these tests. It logs the argument and the count first and answers
// afterwards, so a refused argument is in the log too.
int record_positional(const char *argument)
{
    handed_over.emplace_back(argument);
    counts_seen.push_back(watched_state->positional_count);
    // The size already includes this call, so the first call compares 1 and a `refuse_at` of 0
    // never matches. With refuse_at 3 and refusal -1, "f1" and "f2" get 0 and "f3" gets -1.
    return static_cast<int>(handed_over.size()) == refuse_at ? refusal : 0;
}

// Uses neither parameter. Its 0 lets the walk go on: in {"-a", "f2"} the word after the switch
// still arrives as a positional argument.
int accept_switch(const char *, const char **) { return 0; }

// parse_args is given no length, so the row with letter 0 has to stay last to end the table.
const switch_entry one_row_table[] = {{'a', accept_switch, 0}, {0, nullptr, 0}};

struct walk_case {
    const char *name;
    std::vector<std::string> arguments;
    bool with_handler;
    bool with_table;
    int refuse_at;
    int refusal;
    // Either one of the ARGS_ codes or the handler's own nonzero answer, which parse_args hands
    // back unchanged, such as the 7 of refusal_stops_the_walk.
    int result;
    // Number of the last argument the walk looked at, counted from 1, including one that stopped
    // it. With no arguments it is not written, hence the primed 77 in no_arguments.
    int arg_index;
    // Includes an argument that was refused or had no handler to go to: no_positional_handler
    // expects 1 although nothing was handed over.
    int positional_count;
    std::vector<std::string> handed_over;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be shown
// as raw bytes instead of its name.
void PrintTo(const walk_case &c, std::ostream *os) { *os << c.name; }

class walk : public testing::TestWithParam<walk_case> {};

TEST_P(walk, result_and_record)
{
    const walk_case &c = GetParam();
    // The logs are globals and outlive a case, so what the previous one left has to go before the
    // parse.
    handed_over.clear();
    counts_seen.clear();
    refuse_at = c.refuse_at;
    refusal = c.refusal;
    arg_state state = primed_state();
    watched_state = &state;
    argument_vector argv(c.arguments);

    // No options are passed, so the defaults hold, under which a slash begins a switch just as a
    // dash does: "/tmp/a" without a table ends in ARGS_NO_SWITCH_TABLE and is not counted.
    int result = parse_args(argv.get(), c.with_handler ? record_positional : nullptr,
                            c.with_table ? one_row_table : nullptr, &state);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state.arg_index, c.arg_index);
    EXPECT_EQ(state.positional_count, c.positional_count);
    EXPECT_EQ(handed_over, c.handed_over);
    // Each positional argument is counted before its handler sees it.
    for (std::size_t i = 0; i < counts_seen.size(); ++i)
        EXPECT_EQ(counts_seen[i], static_cast<int>(i) + 1);

    // Set at the start of every parse; no switch matched in these cases.
    EXPECT_EQ(state.last_switch, 0xA8);
    // Holds as well for the walks that stop at a lone dash or slash or for want of a table: they
    // fail without recording a switch here.
    EXPECT_EQ(state.bad_switch, 0xA8);
    EXPECT_EQ(state.switch_count, 0);
    // Written only by an accepted switch.
    EXPECT_EQ(state.switch_letter, 'z');
    // The primed values are not zero, so clearing one of these fields would fail the test just as
    // storing a switch's value would.
    EXPECT_EQ(state.switch_flags, 0x1234u);
    EXPECT_EQ(state.number_value, 99);
    EXPECT_EQ(state.string_value, primed_string);
    EXPECT_EQ(state.sign_value, '?');
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, walk, testing::Values(
    walk_case{"no_arguments", {}, true, false, 0, 0, ARGS_OK, 77, 0, {}},
    walk_case{"two_names", {"f1", "f2"}, true, false, 0, 0, ARGS_OK, 2, 2, {"f1", "f2"}},
    walk_case{"third_name_refused", {"f1", "f2", "f3"}, true, false, 3, -1, -1, 3, 3, {"f1", "f2", "f3"}},
    walk_case{"refusal_stops_the_walk", {"f1", "f2", "f3"}, true, false, 1, 7, 7, 1, 1, {"f1"}},
    walk_case{"empty_argument_is_positional", {"", "f"}, true, false, 0, 0, ARGS_OK, 2, 2, {"", "f"}},
    walk_case{"dash_inside_is_text", {"a-b", "c/d"}, true, false, 0, 0, ARGS_OK, 2, 2, {"a-b", "c/d"}},
    walk_case{"switch_without_table", {"f1", "-x", "f2"}, true, false, 0, 0, ARGS_NO_SWITCH_TABLE, 2, 1, {"f1"}},
    walk_case{"absolute_path_without_table", {"/tmp/a"}, true, false, 0, 0, ARGS_NO_SWITCH_TABLE, 1, 0, {}},
    walk_case{"lone_dash_without_table", {"-"}, true, false, 0, 0, ARGS_NO_SWITCH_TABLE, 1, 0, {}},
    walk_case{"lone_slash_without_table", {"/"}, true, false, 0, 0, ARGS_NO_SWITCH_TABLE, 1, 0, {}},
    walk_case{"lone_dash_with_table", {"f", "-"}, true, true, 0, 0, ARGS_NO_LETTER, 2, 1, {"f"}},
    walk_case{"lone_slash_with_table", {"/"}, true, true, 0, 0, ARGS_NO_LETTER, 1, 0, {}},
    walk_case{"no_positional_handler", {"f"}, false, true, 0, 0, ARGS_NO_POSITIONAL_HANDLER, 1, 1, {}}),
    [](const testing::TestParamInfo<walk_case> &param) { return std::string(param.param.name); });
// clang-format on

// The options: which arguments begin a switch, and the "--" that ends them.
struct option_case {
    const char *name;
    // Bits that can be combined. ARGS_UNIX has the effect of all three others: in the case "unix"
    // a path and a lone dash are positional and "--" ends the switches.
    std::uint32_t options;
    std::vector<std::string> arguments;
    bool with_table;
    bool with_handler;
    int result;
    int arg_index;
    // The "--" that ends the switches moves arg_index but is not counted here: {"f", "--"} gives
    // index 2 and count 1.
    int positional_count;
    int switch_count;
    std::vector<std::string> handed_over;
};

void PrintTo(const option_case &c, std::ostream *os) { *os << c.name; }

class options : public testing::TestWithParam<option_case> {};

TEST_P(options, decide_what_is_positional)
{
    const option_case &c = GetParam();
    handed_over.clear();
    counts_seen.clear();
    // Enough to have every argument accepted; `refusal` may keep an older value, since it is read
    // only when a call matches.
    refuse_at = 0;
    arg_state state = primed_state();
    watched_state = &state;
    argument_vector argv(c.arguments);

    // In double_dash_ends_the_switches, "-a" is accepted and the first "--" is skipped. The five
    // arguments behind it are all positional, among them a second "-a", a second "--" and the
    // empty one, which gives index 7, count 5 and one switch.
    int result = parse_args(argv.get(), c.with_handler ? record_positional : nullptr,
                            c.with_table ? one_row_table : nullptr, &state, c.options);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state.arg_index, c.arg_index);
    EXPECT_EQ(state.positional_count, c.positional_count);
    EXPECT_EQ(state.switch_count, c.switch_count);
    EXPECT_EQ(handed_over, c.handed_over);
    // Switches and the ending "--" leave no gap: in "unix" the positional arguments stand at 1, 2,
    // 5 and 6 but are counted 1 to 4.
    for (std::size_t i = 0; i < counts_seen.size(); ++i)
        EXPECT_EQ(counts_seen[i], static_cast<int>(i) + 1);
}

// Names for the two flags of each row. Here the table comes before the handler, the reverse of
// walk_case, and the compiler would not notice a swap of two bools.
constexpr bool table = true, no_table = false, handler = true, no_handler = false;

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, options, testing::Values(
    option_case{"no_slash_path_is_positional", ARGS_NO_SLASH, {"/etc/passwd"}, no_table, handler,
                ARGS_OK, 1, 1, 0, {"/etc/passwd"}},
    option_case{"no_slash_with_a_table", ARGS_NO_SLASH, {"/a", "-a"}, table, handler,
                ARGS_OK, 2, 1, 1, {"/a"}},
    option_case{"no_slash_lone_slash", ARGS_NO_SLASH, {"/"}, table, handler, ARGS_OK, 1, 1, 0, {"/"}},
    option_case{"no_slash_keeps_dash_switches", ARGS_NO_SLASH, {"f", "-x"}, no_table, handler,
                ARGS_NO_SWITCH_TABLE, 2, 1, 0, {"f"}},
    option_case{"no_slash_keeps_the_lone_dash", ARGS_NO_SLASH, {"-"}, table, handler,
                ARGS_NO_LETTER, 1, 0, 0, {}},
    option_case{"double_dash_ends_the_switches", ARGS_DOUBLE_DASH, {"-a", "--", "-a", "/b", "-", "--", ""},
                table, handler, ARGS_OK, 7, 5, 1, {"-a", "/b", "-", "--", ""}},
    option_case{"double_dash_without_a_table", ARGS_DOUBLE_DASH, {"--", "-x"}, no_table, handler,
                ARGS_OK, 2, 1, 0, {"-x"}},
    option_case{"double_dash_last", ARGS_DOUBLE_DASH, {"f", "--"}, no_table, handler,
                ARGS_OK, 2, 1, 0, {"f"}},
    option_case{"double_dash_alone_only", ARGS_DOUBLE_DASH, {"--x"}, no_table, handler,
                ARGS_NO_SWITCH_TABLE, 1, 0, 0, {}},
    option_case{"double_dash_then_no_handler", ARGS_DOUBLE_DASH, {"--", "x"}, table, no_handler,
                ARGS_NO_POSITIONAL_HANDLER, 2, 1, 0, {}},
    option_case{"double_dash_is_a_switch_without_the_option", ARGS_UNIX & ~ARGS_DOUBLE_DASH, {"--", "x"},
                no_table, handler, ARGS_NO_SWITCH_TABLE, 1, 0, 0, {}},
    option_case{"lone_dash_is_positional", ARGS_LONE_DASH, {"-", "-"}, table, handler,
                ARGS_OK, 2, 2, 0, {"-", "-"}},
    option_case{"lone_dash_without_a_table", ARGS_LONE_DASH, {"-"}, no_table, handler,
                ARGS_OK, 1, 1, 0, {"-"}},
    option_case{"lone_dash_keeps_the_lone_slash", ARGS_LONE_DASH, {"/"}, table, handler,
                ARGS_NO_LETTER, 1, 0, 0, {}},
    option_case{"lone_dash_keeps_dash_switches", ARGS_LONE_DASH, {"-", "-a"}, no_table, handler,
                ARGS_NO_SWITCH_TABLE, 2, 1, 0, {"-"}},
    option_case{"unix", ARGS_UNIX, {"/etc/passwd", "-", "-a", "--", "-a", "--"}, table, handler,
                ARGS_OK, 6, 4, 1, {"/etc/passwd", "-", "-a", "--"}},
    option_case{"unix_without_a_table", ARGS_UNIX, {"/tmp/a", "-x"}, no_table, handler,
                ARGS_NO_SWITCH_TABLE, 2, 1, 0, {"/tmp/a"}},
    option_case{"none_is_the_plain_walk", 0, {"/tmp/a", "-", "--"}, table, handler,
                ARGS_UNKNOWN_SWITCH, 1, 0, 0, {}}),
    [](const testing::TestParamInfo<option_case> &param) { return std::string(param.param.name); });
// clang-format on

TEST(walk_switches, accepted_switches_need_no_positional_handler)
{
    arg_state state = primed_state();
    argument_vector argv({"-a"});
    // A null handler matters only once a positional argument turns up, and there is none here.
    EXPECT_EQ(parse_args(argv.get(), nullptr, one_row_table, &state), ARGS_OK);
    EXPECT_EQ(state.switch_count, 1);
    EXPECT_EQ(state.positional_count, 0);
}

TEST(walk_switches, every_parse_starts_afresh)
{
    // One record serves both parses and is deliberately not primed again, so anything carried over
    // from the failed one would show.
    arg_state state = primed_state();
    watched_state = &state;
    handed_over.clear();
    counts_seen.clear();
    refuse_at = 0;

    argument_vector failing({"f1", "-a", "-a"});
    // "f1" is counted, the first "-a" is accepted and the second stops the walk.
    EXPECT_EQ(parse_args(failing.get(), record_positional, one_row_table, &state),
              ARGS_REPEATED_SWITCH);
    // A failed parse leaves the record as far as it got.
    EXPECT_EQ(state.positional_count, 1);

    // Counters start from zero again, and 'a' may be given once more.
    argument_vector again({"-a", "f2"});
    // Only the counts are compared below. `handed_over` keeps "f1" and grows to two entries, which
    // changes no answer while refuse_at is 0.
    counts_seen.clear();
    EXPECT_EQ(parse_args(again.get(), record_positional, one_row_table, &state), ARGS_OK);
    EXPECT_EQ(state.positional_count, 1);
    EXPECT_EQ(state.switch_count, 1);
    // "f2" was seen with a count of 1; a count carried over from the first parse would have made
    // it 2.
    EXPECT_EQ(counts_seen, std::vector<int>{1});
}

} // namespace
