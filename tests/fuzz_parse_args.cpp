// SPDX-License-Identifier: MIT
// libFuzzer target for parse_args.  The input is a switch table and an
// argument vector:
//
//   byte 0        number of table rows, 0 to 15 (low four bits); bit 4 set
//                 means no positional handler, bit 5 no table at all, bit 6
//                 that options follow
//   byte 1        with bit 6, the options of parse_args (ARGS_UNIX's bits)
//   then per row  letter, flags, handler kind
//   the rest      the arguments, separated by zero bytes
//
// Every argument lives in a heap block of exactly its size, so that reading
// past a terminator is caught by AddressSanitizer.  After each parse the
// result and the record are checked against what the parser promises.  A
// parse with options whose arguments give them nothing to decide ("-",
// "--" or a leading '/') must come out as the same parse without them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <vortanex/args.h>

using namespace vortanex;

namespace {

// Values a handler may return; none of them is one of the parser's codes.
constexpr int stop_positional = 1000;
constexpr int stop_switch = -1000;

struct arguments {
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<std::size_t> sizes;
};

arguments *current_arguments;
arg_state *current_state;
std::uint32_t current_options;
const char *strings_seen[64]; // string values handlers saw, by call
std::size_t strings_seen_count;
std::size_t letters_in_arguments;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "parse_args broke its contract: %s\n", what);
    std::abort();
}

bool points_into_arguments(const char *p)
{
    for (std::size_t i = 0; i < current_arguments->storage.size(); ++i) {
        const char *start = current_arguments->storage[i].get();
        if (p >= start && p <= start + current_arguments->sizes[i])
            return true;
    }
    return false;
}

// What every switch handler checks of the record it is called with.
void check_inside_handler(const char *cursor, const char **cursor_ref)
{
    if (*cursor_ref != cursor)
        fail("the cursor reference does not hold the cursor");
    if (!points_into_arguments(cursor))
        fail("the cursor is outside the arguments");
    const char *value = current_state->string_value;
    if (value != nullptr) {
        // The value is the parser's own copy, and short enough for its buffer.
        if (points_into_arguments(value))
            fail("string_value points into an argument");
        if (std::strlen(value) > 199)
            fail("string_value is longer than its buffer");
        if (strings_seen_count < 64)
            strings_seen[strings_seen_count++] = value;
    }
}

int return_zero(const char *cursor, const char **ref)
{
    check_inside_handler(cursor, ref);
    return 0;
}

int return_nonzero(const char *cursor, const char **ref)
{
    check_inside_handler(cursor, ref);
    return stop_switch;
}

int take_one(const char *cursor, const char **ref)
{
    check_inside_handler(cursor, ref);
    if (**ref != '\0')
        ++*ref;
    return 0;
}

int take_all(const char *cursor, const char **ref)
{
    check_inside_handler(cursor, ref);
    *ref += std::strlen(*ref);
    return 0;
}

constexpr switch_handler handlers[] = {return_zero, return_nonzero, take_one, take_all};

// Whether the walk takes an argument for a switch argument under `options`;
// with ARGS_DOUBLE_DASH, a "--" so taken ends the switches instead.
bool taken_for_switch(const char *argument, std::uint32_t options)
{
    if (argument[0] == '/')
        return (options & ARGS_NO_SLASH) == 0;
    if (argument[0] != '-')
        return false;
    return argument[1] != '\0' || (options & ARGS_LONE_DASH) == 0;
}

bool is_double_dash(const char *argument) { return std::strcmp(argument, "--") == 0; }

int positional(const char *argument)
{
    if (!points_into_arguments(argument))
        fail("a positional argument is not one of the arguments");
    // A switch argument is handed over only when a "--" before it ended the
    // switches.
    if (taken_for_switch(argument, current_options)) {
        bool switches_ended = false;
        for (std::size_t i = 1; current_arguments->storage[i].get() != argument; ++i)
            switches_ended |= (current_options & ARGS_DOUBLE_DASH) &&
                              is_double_dash(current_arguments->storage[i].get());
        if (!switches_ended)
            fail("a switch argument was handed over as a positional one");
    }
    // Stop at the third, as the comparison's handler does.
    return current_state->positional_count == 3 ? stop_positional : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t header = data[0];
    const std::size_t rows = header & 0x0F;
    const bool with_positional = (header & 0x10) == 0;
    const bool with_table = (header & 0x20) == 0;
    std::size_t at = 1;
    std::uint32_t options = 0;
    if (header & 0x40) {
        if (size < 2)
            return 0;
        options = data[at++] & ARGS_UNIX;
    }
    if (size < at + 3 * rows)
        return 0;

    std::vector<switch_entry> table;
    for (std::size_t i = 0; i < rows; ++i, at += 3)
        table.push_back({data[at], handlers[data[at + 2] % 4], data[at + 1]});
    // The end row: its letter and flags must never be read, so make them
    // something that would match.
    table.push_back(
        {table.empty() ? static_cast<unsigned char>('a') : table.front().letter, nullptr, 0xFF});

    arguments args;
    args.storage.emplace_back(new char[5]);
    std::memcpy(args.storage.back().get(), "prog", 5);
    args.sizes.push_back(4);
    letters_in_arguments = 0;
    while (at <= size && args.storage.size() < 64) {
        const std::uint8_t *end =
            static_cast<const std::uint8_t *>(std::memchr(data + at, 0, size - at));
        std::size_t length = (end ? static_cast<std::size_t>(end - data) : size) - at;
        auto text = std::make_unique<char[]>(length + 1);
        std::memcpy(text.get(), data + at, length);
        text[length] = '\0';
        args.storage.push_back(std::move(text));
        args.sizes.push_back(length);
        letters_in_arguments += length;
        at += length + 1;
        if (end == nullptr)
            break;
    }
    std::vector<char *> argv;
    for (auto &text : args.storage)
        argv.push_back(text.get());
    argv.push_back(nullptr);

    static const char primed[] = "primed";
    current_arguments = &args;
    const auto parse = [&](std::uint32_t with_options, arg_state &state) {
        state = arg_state{};
        state.arg_index = -5;
        state.string_value = primed;
        current_state = &state;
        current_options = with_options;
        strings_seen_count = 0;
        return parse_args(argv.data(), with_positional ? positional : nullptr,
                          with_table ? table.data() : nullptr, &state, with_options);
    };
    arg_state state;
    const int result = parse(options, state);

    const int argument_count = static_cast<int>(argv.size()) - 2;
    if (!(result == ARGS_OK || (result >= ARGS_VALUE_TOO_LONG && result < 0) ||
          result == stop_positional || result == stop_switch))
        fail("the result is neither a code of the parser nor a handler's");
    if (result == stop_positional && !with_positional)
        fail("a positional handler's result without a positional handler");
    if (argument_count == 0 ? state.arg_index != -5
                            : state.arg_index < 1 || state.arg_index > argument_count)
        fail("arg_index names no argument of the vector");
    if (state.positional_count < 0 || state.positional_count > argument_count)
        fail("positional_count is out of range");
    if (state.switch_count < 0 ||
        static_cast<std::size_t>(state.switch_count) > letters_in_arguments)
        fail("switch_count is out of range");
    if (!with_table && (state.switch_count != 0 || state.last_switch != 0xA8))
        fail("a switch matched without a table");
    if (result == ARGS_OK && state.bad_switch != 0xA8)
        fail("bad_switch set on success");
    // The results that the walk gives for the argument it stands on.
    const char *last = argument_count == 0 ? "" : argv[static_cast<std::size_t>(state.arg_index)];
    if (result == ARGS_NO_LETTER && !(taken_for_switch(last, options) && last[1] == '\0'))
        fail("ARGS_NO_LETTER for an argument that is no lone prefix");
    if (result == ARGS_NO_SWITCH_TABLE && (with_table || !taken_for_switch(last, options) ||
                                           ((options & ARGS_DOUBLE_DASH) && is_double_dash(last))))
        fail("ARGS_NO_SWITCH_TABLE for an argument that is no switch argument");

    // Not followed after the parse: only where it points is checked.  It is
    // none, the caller's own value, or a value a handler was shown.
    bool known = state.string_value == nullptr || state.string_value == primed;
    for (std::size_t i = 0; i < strings_seen_count && !known; ++i)
        known = state.string_value == strings_seen[i];
    if (!known && strings_seen_count < 64)
        fail("string_value points somewhere no handler was shown");

    bool options_decide = false;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i)
        options_decide |=
            argv[i][0] == '/' || std::strcmp(argv[i], "-") == 0 || is_double_dash(argv[i]);
    if (options != 0 && !options_decide) {
        arg_state plain;
        if (parse(0, plain) != result || plain.arg_index != state.arg_index ||
            plain.positional_count != state.positional_count ||
            plain.switch_count != state.switch_count || plain.last_switch != state.last_switch ||
            plain.switch_letter != state.switch_letter ||
            plain.switch_flags != state.switch_flags || plain.number_value != state.number_value ||
            plain.sign_value != state.sign_value || plain.bad_switch != state.bad_switch ||
            (plain.string_value == nullptr) != (state.string_value == nullptr))
            fail("options changed a parse that they had nothing to decide in");
    }
    return 0;
}
