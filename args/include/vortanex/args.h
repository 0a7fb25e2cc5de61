// SPDX-License-Identifier: MIT
// A table-driven parser of single-letter command-line switches.
//
// parse_args walks an argument vector once.  An argument that starts with
// '-' or '/' is a switch argument: its letters are looked up in the caller's
// switch table, and each matching row's handler is called.  Any other
// argument is positional and goes whole to the positional handler.  What the
// walk learns is written into the caller's arg_state.
#pragma once

#include <cstdint>

namespace vortanex {

// Called once for each positional argument; 0 lets the walk go on, anything
// else stops it and becomes the result of parse_args.
using positional_handler = int (*)(const char *argument);

// Called once for each accepted switch.  `cursor` points just past the
// switch letter and its value; a handler may move *cursor_ref forward, at
// most onto the argument's terminating zero, to take characters of its own.
// 0 lets the parse go on, anything else stops it and is returned.
using switch_handler = int (*)(const char *cursor, const char **cursor_ref);

// One row of a switch table.  The table ends at the first row whose handler
// is null.
struct switch_entry {
    unsigned char letter;
    switch_handler handler;
    std::uint32_t flags;
};

// The parse state, owned by the caller.  parse_args never clears it whole:
// each field is written only at the moments listed beside it.
struct arg_state {
    std::int32_t arg_index;        // argument being parsed (0 is the program)
    std::int32_t positional_count; // positional arguments met so far
    std::int32_t switch_count;     // switch occurrences accepted so far
    unsigned char last_switch;     // last matched switch, as typed
    unsigned char switch_letter;   // table letter of the last accepted switch
    std::uint32_t switch_flags;    // flags of that row
    std::int32_t number_value;     // number that followed the switch
    const char *string_value;      // string value; valid only inside a handler
    unsigned char sign_value;      // '+' or '-' that followed the switch
    unsigned char bad_switch;      // typed letter that matched no row
};

// Flag bits of switch_entry::flags.
constexpr std::uint32_t SW_EXACT_CASE = 0x01; // letter must match exactly
constexpr std::uint32_t SW_EQUALS = 0x02;     // '=' must follow the letter
constexpr std::uint32_t SW_NUMBER = 0x04;     // a decimal number follows
constexpr std::uint32_t SW_STRING = 0x08;     // rest of the argument is the value
constexpr std::uint32_t SW_DELIMITED = 0x10;  // a delimited value follows
constexpr std::uint32_t SW_LEADING = 0x20;    // only before any positional
constexpr std::uint32_t SW_REPEATABLE = 0x40; // may be given more than once
constexpr std::uint32_t SW_SIGN = 0x80;       // '+' or '-' must follow

// Results of parse_args.  A handler's nonzero result is returned unchanged
// and shares this value space.
constexpr int ARGS_OK = 0;
constexpr int ARGS_NO_LETTER = -1;
constexpr int ARGS_UNKNOWN_SWITCH = -2;
constexpr int ARGS_NO_POSITIONAL_HANDLER = -3;
constexpr int ARGS_EQUALS_MISSING = -4;
constexpr int ARGS_NUMBER_MISSING = -5;
constexpr int ARGS_QUOTE_MISSING = -6;
constexpr int ARGS_UNTERMINATED = -7;
constexpr int ARGS_SWITCH_TOO_LATE = -8;
constexpr int ARGS_REPEATED_SWITCH = -9;
constexpr int ARGS_NO_SWITCH_TABLE = -10;
constexpr int ARGS_SIGN_MISSING = -11;
constexpr int ARGS_VALUE_TOO_LONG = -12; // a string value over 199 characters

// A short English text for a result of parse_args, in lower case and without
// a full stop ("unknown switch"); for a value that is none of the codes
// above, one that says a handler stopped the parse.  Handlers' results share
// the codes' values, so a handler's -1 reads as ARGS_NO_LETTER's text.
const char *args_message(int result);

// Options of parse_args.  Without any, every argument that begins with '-'
// or '/' is a switch argument; a Unix program passes ARGS_UNIX.
constexpr std::uint32_t ARGS_NO_SLASH = 0x01;    // '/' begins a positional argument
constexpr std::uint32_t ARGS_DOUBLE_DASH = 0x02; // "--" is taken; all after it is positional
constexpr std::uint32_t ARGS_LONE_DASH = 0x04;   // "-" alone is positional
constexpr std::uint32_t ARGS_UNIX = ARGS_NO_SLASH | ARGS_DOUBLE_DASH | ARGS_LONE_DASH;

// Walks argv (program name at argv[0], null-terminated) and returns ARGS_OK,
// one of the negative codes above, or a handler's nonzero result.  Either
// handler or table may be null.
int parse_args(char *const *argv, positional_handler on_positional, const switch_entry *table,
               arg_state *state, std::uint32_t options = 0);

} // namespace vortanex
