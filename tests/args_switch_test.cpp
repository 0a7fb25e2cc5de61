// SPDX-License-Identifier: MIT
// Switch tables: matching, clusters, values, the repetition and position
// rules and handler calls, with the whole record checked after each case.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <vortanex/args.h>

#include "args_fixture.h"

namespace {

using namespace vortanex;

// A handler gets only the cursor, so it reads the record through this pointer. It must point at
// the record passed to parse_args before any handler runs. The records are locals of the tests, so
// it dangles once a test ends and must be set anew for each record.
arg_state *state_seen_by_handlers;
// Switches and positionals go into the one string, parted by single blanks, so a case checks their
// order against each other too. parse() clears it.
std::string calls; // what the handlers saw, in order

// What log_switch does for table letter 'a' after logging it: nothing more, move the cursor to the
// end of the argument, or return 5. Other letters ignore this.
enum class behaviour { plain, a_takes_the_rest, a_returns_5 };
// This outlives the test that sets it, which is why the parameterised test assigns it for each
// case, plain ones included.
behaviour handler_behaviour = behaviour::plain;

// Logs one switch as the handler sees it: the table letter, the cursor's
// text, the argument index, and each value field that was set.
int log_switch(const char *cursor, const char **cursor_ref)
{
    const arg_state &s = *state_seen_by_handlers;
    // On entry both parameters give the same position. A handler consumes text by moving
    // *cursor_ref; `cursor` is its own copy, and moving that would tell the parser nothing.
    EXPECT_EQ(*cursor_ref, cursor);
    if (!calls.empty())
        calls += ' ';
    // This is the letter of the table row, not the one typed: "-A" is logged as "a". The typed
    // letter is in last_switch, which expect_state checks.
    calls += static_cast<char>(s.switch_letter);
    // The cursor is already past the letter and its value, so "-k12a" logs "k[a]1 n=12". The index
    // is that of the argument where the value ended: "-t'ab" followed by "xy'" logs 2, not 1.
    calls.append("[").append(cursor).append("]").append(std::to_string(s.arg_index));
    // -1 is what the field is reset to for each switch, so a number of -1 on the command line
    // would not show up here; a case for it would have to rely on the record instead.
    if (s.number_value != -1)
        calls.append(" n=").append(std::to_string(s.number_value));
    // The text is copied now because it must not be followed after the parse. An empty value is
    // not null, so "-o" logs s='' while a switch without a string logs nothing.
    if (s.string_value != nullptr)
        calls.append(" s='").append(s.string_value).append("'");
    if (s.sign_value != 0xFF)
        calls.append(" sign=").push_back(static_cast<char>(s.sign_value));

    // Stops on the terminating null, never past it. With "-abd" the cursor moves over "bd", so b
    // and d are not handled and the log ends at "a[bd]1".
    if (s.switch_letter == 'a' && handler_behaviour == behaviour::a_takes_the_rest)
        while (**cursor_ref != '\0')
            ++*cursor_ref;
    // A result other than 0 ends the parse and comes back from parse_args unchanged, which the
    // case handler_result_returned checks with "-abd" and "f": neither b, d nor the file is
    // logged.
    if (s.switch_letter == 'a' && handler_behaviour == behaviour::a_returns_5)
        return 5;
    return 0;
}

// Logs a positional argument as "f:" and its text, without an index. "f1", "-a", "f2" give "f:f1
// a[]2 f:f2".
int log_positional(const char *argument)
{
    if (!calls.empty())
        calls += ' ';
    calls.append("f:").append(argument);
    return 0;
}

// The table of the examples, and a few rows for the combinations of bits
// whose meaning this parser chose.
const switch_entry table[] = {
    {'a', log_switch, 0},
    {'b', log_switch, 0},
    {'d', log_switch, 0},
    {'k', log_switch, SW_NUMBER},
    {'e', log_switch, SW_EQUALS | SW_NUMBER},
    {'s', log_switch, SW_SIGN},
    {'o', log_switch, SW_STRING},
    {'t', log_switch, SW_DELIMITED},
    {'L', log_switch, SW_LEADING},
    {'r', log_switch, SW_REPEATABLE},
    {'X', log_switch, SW_EXACT_CASE},
    {'z', log_switch, 0},
    {'g', log_switch, SW_NUMBER | SW_SIGN},
    {'q', log_switch, SW_STRING | SW_DELIMITED},
    {'w', log_switch, SW_NUMBER | SW_DELIMITED},
    {0xE9, log_switch, 0},
    {0, nullptr, 0},
};

// What can be said of string_value from the pointer alone: still the primed one, so the parse did
// not write it; reset to null; or pointing at some value. The text of a value is checked through
// `calls`.
enum class string_is { primed, none, set };

// The record as a case expects it after the parse.  The defaults are what a
// parse of switches that match nothing leaves in a record primed as below.
struct expected_state {
    // The primed value. The expectations in this file all give an index of their own, so it would
    // only show where one forgot to.
    int arg_index = 77;
    // The record is primed with 55 and 66, so zeros here show that the parse resets both counts
    // itself.
    int positional_count = 0;
    int switch_count = 0;
    // Also written by the parse, over the primed 'q'. It stays at 0xA8 when the letter matches no
    // row; once a row matches, it holds the typed letter, even if the switch is then refused.
    unsigned char last_switch = 0xA8;
    // This and switch_flags change only when a switch is accepted. After "-k" with its number
    // missing, last_switch is 'k' but these two still hold the primed values.
    unsigned char switch_letter = 'z';
    std::uint32_t switch_flags = 0x1234;
    // The three value fields stay primed until a row matches, then are reset to -1, null and 0xFF
    // before the switch's own value is read. A refused switch can therefore leave them reset, or
    // partly filled.
    int number_value = 99;
    string_is string_value = string_is::primed;
    unsigned char sign_value = '?';
    // Set to the typed character when no row matches it, otherwise 0xA8, which replaces the primed
    // 'w'.
    unsigned char bad_switch = 0xA8;
};

// One run of the parser and all it should leave behind. The members with defaults come last, so
// that a case with plain handlers and no options can leave them out.
struct switch_case {
    // Becomes part of the test's name through case_name, so it must be unique within its
    // instantiation and made of letters, digits and underscores.
    const char *name;
    // Without the program name, which argument_vector puts in front; the first string here
    // therefore has arg_index 1.
    std::vector<std::string> args;
    int result;
    std::string calls;
    expected_state state;
    behaviour handlers = behaviour::plain;
    std::uint32_t options = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// switch_case. Without it a failure would dump the bytes of the case.
void PrintTo(const switch_case &c, std::ostream *os) { *os << c.name; }

// Runs parse_args with the logging handlers on a fresh log. The record is not primed here: the
// caller does that, and one that parses twice with the same record deliberately starts the second
// parse from what the first left.
int parse(const std::vector<std::string> &args, const switch_entry *with_table, arg_state &state,
          std::uint32_t options = 0)
{
    argument_vector argv(args);
    calls.clear();
    // Must come before parse_args, since the handlers dereference it during the call.
    state_seen_by_handlers = &state;
    return parse_args(argv.get(), log_positional, with_table, &state, options);
}

// Compares the whole record, so that a field written by mistake is caught as well as a missing
// one. The checks are EXPECT rather than ASSERT, so one failure lists every field that is off.
void expect_state(const arg_state &got, const expected_state &want)
{
    EXPECT_EQ(got.arg_index, want.arg_index);
    EXPECT_EQ(got.positional_count, want.positional_count);
    EXPECT_EQ(got.switch_count, want.switch_count);
    EXPECT_EQ(got.last_switch, want.last_switch);
    EXPECT_EQ(got.switch_letter, want.switch_letter);
    EXPECT_EQ(got.switch_flags, want.switch_flags);
    EXPECT_EQ(got.number_value, want.number_value);
    // After the parse the string must not be followed: only whether it is set.
    switch (want.string_value) {
    case string_is::primed:
        // Compares addresses, not text: the parse must not have touched the pointer at all.
        EXPECT_EQ(got.string_value, primed_string);
        break;
    case string_is::none:
        EXPECT_EQ(got.string_value, nullptr);
        break;
    case string_is::set:
        // Not null is not enough, since the primed pointer is not null either; the second check
        // tells a written value from an untouched field.
        EXPECT_NE(got.string_value, nullptr);
        EXPECT_NE(got.string_value, primed_string);
        break;
    }
    EXPECT_EQ(got.sign_value, want.sign_value);
    EXPECT_EQ(got.bad_switch, want.bad_switch);
}

class switches : public testing::TestWithParam<switch_case> {};

// The one body behind all the instantiations below. Each case gets a newly primed record, and the
// log is compared after the parse has filled it.
TEST_P(switches, result_record_and_handler_calls)
{
    const switch_case &c = GetParam();
    handler_behaviour = c.handlers;
    arg_state state = primed_state();
    EXPECT_EQ(parse(c.args, table, state, c.options), c.result);
    EXPECT_EQ(calls, c.calls);
    expect_state(state, c.state);
}

// Names the tests after their cases instead of numbering them, so a filter can pick one by name
// and adding a case does not rename the others.
std::string case_name(const testing::TestParamInfo<switch_case> &param) { return param.param.name; }

constexpr auto none = string_is::none;
constexpr auto set = string_is::set;
// The longest value accepted. One character more is refused: the cases add a 'v', or let a
// delimited value run on, where the joining blank is the 200th character.
const std::string long_value(199, 'v');

// What a switch with no value leaves: the reset value fields.
constexpr expected_state plain(int arg_index, int count, unsigned char typed, unsigned char letter)
{
    // `typed` and `letter` differ where the case does: "-A" gives 'A' and 'a'. The flags are 0, so
    // this fits only when the last accepted switch has a row without flags. After "-k12a" it still
    // fits, because a's own reset has cleared the 12. The initialisers must keep the order of the
    // members.
    return {.arg_index = arg_index,
            .switch_count = count,
            .last_switch = typed,
            .switch_letter = letter,
            .switch_flags = 0,
            .number_value = -1,
            .string_value = none,
            .sign_value = 0xFF};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(matching, switches, testing::Values(
    switch_case{"cluster", {"-abd"}, ARGS_OK, "a[bd]1 b[d]1 d[]1", plain(1, 3, 'd', 'd')},
    switch_case{"slash_prefix", {"/ab"}, ARGS_OK, "a[b]1 b[]1", plain(1, 2, 'b', 'b')},
    switch_case{"either_case", {"-A"}, ARGS_OK, "a[]1", plain(1, 1, 'A', 'a')},
    switch_case{"exact_case_matches", {"-X"}, ARGS_OK, "X[]1",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'X', .switch_letter = 'X',
                 .switch_flags = SW_EXACT_CASE, .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"exact_case_refuses", {"-x"}, ARGS_UNKNOWN_SWITCH, "", {.arg_index = 1, .bad_switch = 'x'}},
    switch_case{"top_of_the_alphabet", {"-Z"}, ARGS_OK, "z[]1", plain(1, 1, 'Z', 'z')},
    switch_case{"high_byte_matches_itself", {"-\xE9"}, ARGS_OK, "\xE9[]1", plain(1, 1, 0xE9, 0xE9)},
    switch_case{"high_bytes_have_no_case", {"-\xC9"}, ARGS_UNKNOWN_SWITCH, "", {.arg_index = 1, .bad_switch = 0xC9}},
    switch_case{"dash_in_cluster_is_a_letter", {"-a-b"}, ARGS_UNKNOWN_SWITCH, "a[-b]1",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'a', .switch_letter = 'a', .switch_flags = 0,
                 .number_value = -1, .string_value = none, .sign_value = 0xFF, .bad_switch = '-'}},
    switch_case{"lone_prefix_after_a_switch", {"-a", "-"}, ARGS_NO_LETTER, "a[]1", plain(2, 1, 'a', 'a')},
    switch_case{"switches_among_positionals", {"f1", "-a", "f2"}, ARGS_OK, "f:f1 a[]2 f:f2",
                {.arg_index = 3, .positional_count = 2, .switch_count = 1, .last_switch = 'a', .switch_letter = 'a',
                 .switch_flags = 0, .number_value = -1, .string_value = none, .sign_value = 0xFF}}),
    case_name);

// Repetition goes by table letter, so "-a" and "-A" are the same switch, within a cluster or
// across arguments. "-L f -L" breaks both rules and must report the repetition. A refused switch
// has already set last_switch but is not counted: after "f -l" the typed letter is 'l' while
// switch_count is 0 and switch_letter is still primed.
INSTANTIATE_TEST_SUITE_P(rules, switches, testing::Values(
    switch_case{"repeated_in_other_case", {"-a", "-A"}, ARGS_REPEATED_SWITCH, "a[]1", plain(2, 1, 'A', 'a')},
    switch_case{"repeated_in_one_cluster", {"-aba"}, ARGS_REPEATED_SWITCH, "a[ba]1 b[a]1", plain(1, 2, 'a', 'b')},
    switch_case{"repeatable", {"-r", "-R", "-rr"}, ARGS_OK, "r[]1 r[]2 r[r]3 r[]3",
                {.arg_index = 3, .switch_count = 4, .last_switch = 'r', .switch_letter = 'r',
                 .switch_flags = SW_REPEATABLE, .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"leading_before_positional", {"-L", "f"}, ARGS_OK, "L[]1 f:f",
                {.arg_index = 2, .positional_count = 1, .switch_count = 1, .last_switch = 'L', .switch_letter = 'L',
                 .switch_flags = SW_LEADING, .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"repetition_is_checked_before_position", {"-L", "f", "-L"}, ARGS_REPEATED_SWITCH, "L[]1 f:f",
                {.arg_index = 3, .positional_count = 1, .switch_count = 1, .last_switch = 'L', .switch_letter = 'L',
                 .switch_flags = SW_LEADING, .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"leading_too_late", {"f", "-l"}, ARGS_SWITCH_TOO_LATE, "f:f",
                {.arg_index = 2, .positional_count = 1, .last_switch = 'l', .number_value = -1,
                 .string_value = none, .sign_value = 0xFF}}),
    case_name);

// A number may follow blanks and a sign, is clamped to the range of 32 bits (2147483648 gives
// 2147483647), and ends at the first character that is not a digit, where the cluster goes on:
// "-k12a" is k with 12, then a. A missing number leaves 0, not -1. With both bits the number is
// read before the sign, so "-g7x" fails with 7 and 'x' in the record. In "-k \t+5x" k has been
// handled before x is found unknown.
INSTANTIATE_TEST_SUITE_P(numbers_and_signs, switches, testing::Values(
    switch_case{"number", {"-k12"}, ARGS_OK, "k[]1 n=12",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = 12, .string_value = none, .sign_value = 0xFF}},
    switch_case{"negative_number", {"-k-7"}, ARGS_OK, "k[]1 n=-7",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = -7, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_after_blanks", {"-k \t+5x"}, ARGS_UNKNOWN_SWITCH, "k[x]1 n=5",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = 5, .string_value = none, .sign_value = 0xFF,
                 .bad_switch = 'x'}},
    switch_case{"number_after_every_blank", {"-k \t\n\v\f\r7"}, ARGS_OK, "k[]1 n=7",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = 7, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_highest", {"-k2147483647"}, ARGS_OK, "k[]1 n=2147483647",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = 2147483647, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_lowest_but_one", {"-k-2147483647"}, ARGS_OK, "k[]1 n=-2147483647",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = -2147483647, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_clamped_high", {"-k2147483648"}, ARGS_OK, "k[]1 n=2147483647",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = 2147483647, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_lowest", {"-k-2147483648"}, ARGS_OK, "k[]1 n=-2147483648",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = INT32_MIN, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_clamped_low", {"-k-99999999999999999999999"}, ARGS_OK, "k[]1 n=-2147483648",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'k', .switch_letter = 'k',
                 .switch_flags = SW_NUMBER, .number_value = INT32_MIN, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_then_cluster", {"-k12a"}, ARGS_OK, "k[a]1 n=12 a[]1", plain(1, 2, 'a', 'a')},
    switch_case{"number_missing", {"-k"}, ARGS_NUMBER_MISSING, "",
                {.arg_index = 1, .last_switch = 'k', .number_value = 0, .string_value = none, .sign_value = 0xFF}},
    switch_case{"number_sign_alone", {"-k+"}, ARGS_NUMBER_MISSING, "",
                {.arg_index = 1, .last_switch = 'k', .number_value = 0, .string_value = none, .sign_value = 0xFF}},
    switch_case{"equals_number", {"-e=5"}, ARGS_OK, "e[]1 n=5",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'e', .switch_letter = 'e',
                 .switch_flags = SW_EQUALS | SW_NUMBER, .number_value = 5, .string_value = none, .sign_value = 0xFF}},
    switch_case{"equals_missing", {"-E5"}, ARGS_EQUALS_MISSING, "",
                {.arg_index = 1, .last_switch = 'E', .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"sign", {"-s+"}, ARGS_OK, "s[]1 sign=+",
                {.arg_index = 1, .switch_count = 1, .last_switch = 's', .switch_letter = 's',
                 .switch_flags = SW_SIGN, .number_value = -1, .string_value = none, .sign_value = '+'}},
    switch_case{"sign_wrong", {"-s*"}, ARGS_SIGN_MISSING, "",
                {.arg_index = 1, .last_switch = 's', .number_value = -1, .string_value = none, .sign_value = '*'}},
    switch_case{"sign_at_the_end", {"-s"}, ARGS_SIGN_MISSING, "",
                {.arg_index = 1, .last_switch = 's', .number_value = -1, .string_value = none, .sign_value = 0}},
    switch_case{"number_then_sign", {"-g7-b"}, ARGS_OK, "g[b]1 n=7 sign=- b[]1", plain(1, 2, 'b', 'b')},
    switch_case{"number_then_sign_missing", {"-g7x"}, ARGS_SIGN_MISSING, "",
                {.arg_index = 1, .last_switch = 'g', .number_value = 7, .string_value = none, .sign_value = 'x'}}),
    case_name);

// SW_STRING takes the rest of the argument, even if empty. SW_DELIMITED takes the character after
// the letter as the delimiter, and the cluster goes on after the closing one. A value that runs on
// is joined by one blank per argument, so "-t'ab", "", "xy'b" gives "ab  xy" with two blanks, then
// b, all at index 3. With both bits only a single or double quote will do as the delimiter, so
// "-q|x|" is refused.
INSTANTIATE_TEST_SUITE_P(strings, switches, testing::Values(
    switch_case{"rest_empty", {"-o"}, ARGS_OK, "o[]1 s=''",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'o', .switch_letter = 'o',
                 .switch_flags = SW_STRING, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"rest_takes_letters", {"-oabc-a"}, ARGS_OK, "o[]1 s='abc-a'",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'o', .switch_letter = 'o',
                 .switch_flags = SW_STRING, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"rest_longest", {"-o" + long_value}, ARGS_OK, "o[]1 s='" + long_value + "'",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'o', .switch_letter = 'o',
                 .switch_flags = SW_STRING, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"rest_too_long", {"-o" + long_value + "v"}, ARGS_VALUE_TOO_LONG, "",
                {.arg_index = 1, .last_switch = 'o', .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"delimited", {"-t'ab'"}, ARGS_OK, "t[]1 s='ab'",
                {.arg_index = 1, .switch_count = 1, .last_switch = 't', .switch_letter = 't',
                 .switch_flags = SW_DELIMITED, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"delimited_empty_then_cluster", {"-t''d"}, ARGS_OK, "t[d]1 s='' d[]1", plain(1, 2, 'd', 'd')},
    switch_case{"delimited_any_character", {"-t|a b|"}, ARGS_OK, "t[]1 s='a b'",
                {.arg_index = 1, .switch_count = 1, .last_switch = 't', .switch_letter = 't',
                 .switch_flags = SW_DELIMITED, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"delimited_runs_on", {"-t'ab", "xy'"}, ARGS_OK, "t[]2 s='ab xy'",
                {.arg_index = 2, .switch_count = 1, .last_switch = 't', .switch_letter = 't',
                 .switch_flags = SW_DELIMITED, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"delimited_over_empty_argument", {"-t'ab", "", "xy'b"}, ARGS_OK, "t[b]3 s='ab  xy' b[]3",
                plain(3, 2, 'b', 'b')},
    switch_case{"delimited_starts_with_blank", {"-t'", "x'"}, ARGS_OK, "t[]2 s=' x'",
                {.arg_index = 2, .switch_count = 1, .last_switch = 't', .switch_letter = 't',
                 .switch_flags = SW_DELIMITED, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"delimited_ends_with_blank", {"-t'ab", "'"}, ARGS_OK, "t[]2 s='ab '",
                {.arg_index = 2, .switch_count = 1, .last_switch = 't', .switch_letter = 't',
                 .switch_flags = SW_DELIMITED, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"delimited_swallows_a_switch", {"-t'ab", "-d'", "f"}, ARGS_OK, "t[]2 s='ab -d' f:f",
                {.arg_index = 3, .positional_count = 1, .switch_count = 1, .last_switch = 't', .switch_letter = 't',
                 .switch_flags = SW_DELIMITED, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"unterminated_alone", {"-t'ab"}, ARGS_UNTERMINATED, "",
                {.arg_index = 1, .last_switch = 't', .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"unterminated_after_run_on", {"-t'a", "b"}, ARGS_UNTERMINATED, "",
                {.arg_index = 2, .last_switch = 't', .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"delimited_too_long", {"-t'" + long_value, "'"}, ARGS_VALUE_TOO_LONG, "",
                {.arg_index = 2, .last_switch = 't', .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"delimiter_missing_at_end", {"-t"}, ARGS_QUOTE_MISSING, "",
                {.arg_index = 1, .last_switch = 't', .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"delimiter_missing_after_number", {"-w5", "'x'"}, ARGS_QUOTE_MISSING, "",
                {.arg_index = 1, .last_switch = 'w', .number_value = 5, .string_value = none, .sign_value = 0xFF}},
    switch_case{"quoted_double", {"-q\"a b\"d"}, ARGS_OK, "q[d]1 s='a b' d[]1", plain(1, 2, 'd', 'd')},
    switch_case{"quoted_single_runs_on", {"-q'a", "b'"}, ARGS_OK, "q[]2 s='a b'",
                {.arg_index = 2, .switch_count = 1, .last_switch = 'q', .switch_letter = 'q',
                 .switch_flags = SW_STRING | SW_DELIMITED, .number_value = -1, .string_value = set, .sign_value = 0xFF}},
    switch_case{"quoted_needs_a_quote", {"-q|x|"}, ARGS_QUOTE_MISSING, "",
                {.arg_index = 1, .last_switch = 'q', .number_value = -1, .string_value = none, .sign_value = 0xFF}},
    switch_case{"quoted_missing_at_end", {"-q"}, ARGS_QUOTE_MISSING, "",
                {.arg_index = 1, .last_switch = 'q', .number_value = -1, .string_value = none, .sign_value = 0xFF}}),
    case_name);

// The switch is counted before its handler runs, so switch_count is 1 even when the handler
// returns 5. The index then stays at 1, the argument where the parse stopped.
INSTANTIATE_TEST_SUITE_P(handlers, switches, testing::Values(
    switch_case{"handler_takes_the_rest", {"-abd"}, ARGS_OK, "a[bd]1", plain(1, 1, 'a', 'a'),
                behaviour::a_takes_the_rest},
    switch_case{"handler_result_returned", {"-abd", "f"}, 5, "a[bd]1", plain(1, 1, 'a', 'a'),
                behaviour::a_returns_5}),
    case_name);

// The options change what begins a switch argument, never what happens
// inside one.
INSTANTIATE_TEST_SUITE_P(options, switches, testing::Values(
    switch_case{"double_dash_inside_a_delimited_value", {"-t'a", "--", "b'", "-a"}, ARGS_OK,
                "t[]3 s='a -- b' a[]4", plain(4, 2, 'a', 'a'), behaviour::plain, ARGS_DOUBLE_DASH},
    switch_case{"double_dash_letters", {"--a"}, ARGS_UNKNOWN_SWITCH, "", {.arg_index = 1, .bad_switch = '-'},
                behaviour::plain, ARGS_DOUBLE_DASH},
    switch_case{"slash_in_a_cluster_is_a_letter", {"-a/"}, ARGS_UNKNOWN_SWITCH, "a[/]1",
                {.arg_index = 1, .switch_count = 1, .last_switch = 'a', .switch_letter = 'a', .switch_flags = 0,
                 .number_value = -1, .string_value = none, .sign_value = 0xFF, .bad_switch = '/'},
                behaviour::plain, ARGS_NO_SLASH},
    switch_case{"slash_path_then_switch", {"/r", "-r"}, ARGS_OK, "f:/r r[]2",
                {.arg_index = 2, .positional_count = 1, .switch_count = 1, .last_switch = 'r', .switch_letter = 'r',
                 .switch_flags = SW_REPEATABLE, .number_value = -1, .string_value = none, .sign_value = 0xFF},
                behaviour::plain, ARGS_NO_SLASH},
    switch_case{"lone_dash_counts_for_leading", {"-", "-L"}, ARGS_SWITCH_TOO_LATE, "f:-",
                {.arg_index = 2, .positional_count = 1, .last_switch = 'L', .number_value = -1,
                 .string_value = none, .sign_value = 0xFF},
                behaviour::plain, ARGS_UNIX},
    switch_case{"switches_after_double_dash_are_text", {"-a", "--", "-a", "-t'x"}, ARGS_OK, "a[]1 f:-a f:-t'x",
                {.arg_index = 4, .positional_count = 2, .switch_count = 1, .last_switch = 'a', .switch_letter = 'a',
                 .switch_flags = 0, .number_value = -1, .string_value = none, .sign_value = 0xFF},
                behaviour::plain, ARGS_UNIX}),
    case_name);
// clang-format on

TEST(switch_tables, shadowed_rows_share_their_letter)
{
    // An exact-case 'a' takes "-a"; "-A" falls to the second row, which has
    // the same table letter and so counts as the same switch.
    const switch_entry shadowing[] = {
        {'a', log_switch, SW_EXACT_CASE}, {'a', log_switch, 0}, {0, nullptr, 0}};
    arg_state state = primed_state();
    EXPECT_EQ(parse({"-a", "-A"}, shadowing, state), ARGS_REPEATED_SWITCH);
    EXPECT_EQ(calls, "a[]1");
    // The flags are still those of the first row: "-A" was refused as a repetition before its own
    // row's flags were written, though last_switch already names it.
    EXPECT_EQ(state.switch_flags, SW_EXACT_CASE);
    EXPECT_EQ(state.last_switch, 'A');

    // The record is reused without priming. "-A" alone is accepted, so the repetition came from
    // the first parse's "-a", and flags of 0 show that the second row matched.
    EXPECT_EQ(parse({"-A"}, shadowing, state), ARGS_OK);
    EXPECT_EQ(state.switch_flags, 0u);
}

TEST(switch_tables, empty_table_matches_nothing)
{
    // The null handler ends a table, not a letter of 0: this row has the letter 'a', and "-a" must
    // still not match it.
    const switch_entry empty[] = {{'a', nullptr, 0}};
    arg_state state = primed_state();
    EXPECT_EQ(parse({"-a"}, empty, state), ARGS_UNKNOWN_SWITCH);
    expect_state(state, {.arg_index = 1, .bad_switch = 'a'});
}

// The worked example of <vortanex/args.h>, call by call, as it is written
// there.
struct call_seen {
    std::string call;
    // A copy of the whole record, since the next switch overwrites the original. Its string_value
    // pointer must not be followed later; the member below holds the text.
    arg_state state;
    std::string string_value; // copied during the call; "null" for none
};
// Filled by record_switch and record_file. parse() does not clear it, so the test does so before
// each run.
std::vector<call_seen> example_calls;

void record_call(std::string call)
{
    const arg_state &s = *state_seen_by_handlers;
    // The test for null is needed because a std::string cannot be built from a null pointer.
    example_calls.push_back({std::move(call), s, s.string_value ? s.string_value : "null"});
}

int record_switch(const char *cursor, const char **)
{
    // The table letter and the remaining text: for "-vn=3" the first call is "on_v(n=3)" and the
    // second "on_n()", the "=3" being consumed by then.
    record_call(std::string("on_") + static_cast<char>(state_seen_by_handlers->switch_letter) +
                "(" + cursor + ")");
    return 0;
}

int record_file(const char *name)
{
    record_call(std::string("on_file(") + name + ")");
    return 0;
}

TEST(switch_tables, the_headers_worked_example)
{
    const switch_entry example_table[] = {
        {'v', record_switch, SW_REPEATABLE},
        {'n', record_switch, SW_EQUALS | SW_NUMBER},
        {'t', record_switch, SW_DELIMITED},
        {0, nullptr, 0},
    };
    // Counted from 1, "/etc/passwd" is argument 4, "--" is 5 and the last "-v" is 6. The "--"
    // takes an index but is neither a switch nor a positional, so the last file is seen with
    // arg_index 6 and positional_count 2.
    argument_vector argv({"-vn=3", "-t'two", "words'v", "/etc/passwd", "--", "-v"});
    arg_state state = primed_state();
    // Set by hand, as parse() is not used here: it would pass log_positional instead of
    // record_file.
    state_seen_by_handlers = &state;
    example_calls.clear();
    ASSERT_EQ(parse_args(argv.get(), record_file, example_table, &state, ARGS_UNIX), ARGS_OK);

    // The record as it stands during a call. A positional raises its own count before its handler
    // runs and leaves the switch fields alone, so both file rows still show the 'v' before them,
    // while every switch starts from reset values: v after t has a null string again.
    struct expected_call {
        const char *call;
        int arg_index, positional_count, switch_count;
        unsigned char last_switch, switch_letter;
        std::uint32_t switch_flags;
        int number_value;
        const char *string_value;
    };
    const std::uint32_t equals_number = SW_EQUALS | SW_NUMBER;
    // clang-format off
    const expected_call expected[] = {
        {"on_v(n=3)",         1, 0, 1, 'v', 'v', SW_REPEATABLE, -1, "null"},
        {"on_n()",            1, 0, 2, 'n', 'n', equals_number, 3, "null"},
        {"on_t(v)",           3, 0, 3, 't', 't', SW_DELIMITED, -1, "two words"},
        {"on_v()",            3, 0, 4, 'v', 'v', SW_REPEATABLE, -1, "null"},
        {"on_file(/etc/passwd)", 4, 1, 4, 'v', 'v', SW_REPEATABLE, -1, "null"},
        {"on_file(-v)",       6, 2, 4, 'v', 'v', SW_REPEATABLE, -1, "null"},
    };
    // clang-format on
    ASSERT_EQ(example_calls.size(), std::size(expected));
    // The sizes were asserted equal just before, so expected[i] stays in range.
    for (std::size_t i = 0; i < example_calls.size(); ++i) {
        const call_seen &got = example_calls[i];
        const expected_call &want = expected[i];
        // Adds the expected call to any failure below, which would otherwise not tell which row it
        // came from.
        SCOPED_TRACE(want.call);
        EXPECT_EQ(got.call, want.call);
        EXPECT_EQ(got.state.arg_index, want.arg_index);
        EXPECT_EQ(got.state.positional_count, want.positional_count);
        EXPECT_EQ(got.state.switch_count, want.switch_count);
        EXPECT_EQ(got.state.last_switch, want.last_switch);
        EXPECT_EQ(got.state.switch_letter, want.switch_letter);
        EXPECT_EQ(got.state.switch_flags, want.switch_flags);
        EXPECT_EQ(got.state.number_value, want.number_value);
        EXPECT_EQ(got.string_value, want.string_value);
        // No row of the example table takes a sign, so the reset value holds in every call.
        EXPECT_EQ(got.state.sign_value, 0xFF);
    }
    // Nothing changes after the last call: the final record equals the one on_file(-v) saw, apart
    // from string_value, which is checked only as a null pointer.
    expect_state(state, {.arg_index = 6,
                         .positional_count = 2,
                         .switch_count = 4,
                         .last_switch = 'v',
                         .switch_letter = 'v',
                         .switch_flags = SW_REPEATABLE,
                         .number_value = -1,
                         .string_value = none,
                         .sign_value = 0xFF});

    // Without options the absolute path is a cluster of letters.
    example_calls.clear();
    // The same arguments again, now with '/' as a switch prefix. The first three go as before;
    // then "/etc/passwd" is read as a cluster whose first letter, e, has no row, so the parse
    // stops at argument 4.
    EXPECT_EQ(parse_args(argv.get(), record_file, example_table, &state), ARGS_UNKNOWN_SWITCH);
    EXPECT_EQ(state.bad_switch, 'e');
    EXPECT_EQ(state.arg_index, 4);
}

TEST(switch_tables, a_new_parse_forgets_the_switches_seen)
{
    // The cases before may have left another behaviour, and this test relies on "-a" being
    // accepted.
    handler_behaviour = behaviour::plain;
    arg_state state = primed_state();
    // Leaves a record with 'a' seen and one positional counted, for the next parse to start from.
    EXPECT_EQ(parse({"f", "-a", "-a"}, table, state), ARGS_REPEATED_SWITCH);
    // The same record, not primed again. If the set of seen switches or the counts carried over,
    // "-a" would be refused or the counts below would be too high.
    EXPECT_EQ(parse({"-a", "-k3"}, table, state), ARGS_OK);
    EXPECT_EQ(calls, "a[]1 k[]2 n=3");
    EXPECT_EQ(state.positional_count, 0);
    EXPECT_EQ(state.switch_count, 2);
}

} // namespace
