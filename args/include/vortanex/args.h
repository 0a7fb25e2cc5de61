// SPDX-License-Identifier: MIT
// <vortanex/args.h>: a table-driven parser of single-letter command-line
// switches.  This header is the library's whole manual.  It needs C++11;
// link the library as vortanex::args (CMake) or with pkg-config's
// vortanex-args.  Every name is in namespace vortanex.
//
// THE WALK
//
// parse_args walks an argument vector once, from argv[1] to the null entry
// that ends it; argv[0], the program's name, is never looked at.  The first
// character of an argument alone decides its kind:
//
//   - A switch argument begins with a switch prefix, '-' or '/', and holds
//     one or more switch letters: "-abc" is the cluster -a -b -c.
//   - Every other argument, the empty one included, is positional and goes
//     whole to the positional handler.
//
// The options, parse_args's fifth argument, narrow what a switch prefix is
// (ARGS_NO_SLASH, ARGS_LONE_DASH) and let "--" end the switches
// (ARGS_DOUBLE_DASH); a Unix program passes ARGS_UNIX.  Without options the
// walk is as above, and "/etc/passwd", "-" and "--" are switch arguments.
//
// The parse stops at the first nonzero result, the parser's own or a
// handler's, and parse_args returns it: no later argument is looked at and
// nothing written so far is undone.  Handlers are called in the order of the
// arguments, and within a cluster in the order of its letters.
//
// SWITCHES
//
// Each letter of a switch argument is matched against the table's rows in
// order, and the first row that matches takes it: with SW_EXACT_CASE the
// letter must equal the row's; otherwise both are compared after mapping
// 'a'..'z' onto 'A'..'Z' (ASCII only, whatever the locale; bytes from 0x80
// match only themselves).  On a match these steps run in this order, each
// only when its flag is set; the first that fails ends the parse:
//
//   1. last_switch is set to the typed letter, and the value fields are
//      reset: number_value -1, string_value null, sign_value 0xFF.
//   2. Without SW_REPEATABLE: a switch whose table letter was already
//      accepted in this parse is refused (ARGS_REPEATED_SWITCH), so -a and
//      -A are one switch.
//   3. SW_LEADING: refused once a positional argument came before it
//      (ARGS_SWITCH_TOO_LATE).
//   4. SW_EQUALS: an '=' must follow the letter (ARGS_EQUALS_MISSING); it is
//      skipped.
//   5. SW_NUMBER: a decimal number follows: optional white space, an
//      optional '+' or '-', one or more digits (ARGS_NUMBER_MISSING, with
//      number_value 0, when there is no digit).  It goes to number_value,
//      clamped to -2147483648..2147483647.
//   6. SW_SIGN: a '+' or '-' must follow (ARGS_SIGN_MISSING); sign_value
//      holds the character found, whatever it is (0 at the argument's end).
//   7. SW_STRING: the rest of the argument is the value (possibly empty).
//   8. SW_DELIMITED: the character after the letter (and its '=', number or
//      sign) is a delimiter, and the value runs to its next copy; at the end
//      of an argument it runs on into the next, joined by one blank, and
//      arg_index follows it (ARGS_UNTERMINATED when the arguments run out).
//      The arguments it takes in are value, never walked.  After the closing
//      delimiter, the argument's next character is a switch letter again.
//   9. The switch is accepted: switch_letter, switch_flags and switch_count
//      are set, and the row's handler is called.
//
// Then the character at the cursor, wherever the handler left it, is the
// next letter of the cluster, until the argument ends; a '-' or '/' there
// is a letter like any other.  A string value (steps 7 and 8) is copied
// into the parser's buffer of 199 characters and its terminator.
//
// CHOICES THIS PARSER MAKES where its design left the behaviour open:
//
//   1. A string value longer than 199 characters is refused with
//      ARGS_VALUE_TOO_LONG; nothing is written past the buffer, and
//      string_value is null.
//   2. A delimited value whose argument ends where the delimiter should
//      stand (the letter, its '=', number or sign ended it) is refused with
//      ARGS_QUOTE_MISSING; nothing is read past the argument's end.
//   3. A row with both SW_STRING and SW_DELIMITED takes a quoted value: the
//      delimiter must be a double or a single quote (-q"a b"), else the
//      result is ARGS_QUOTE_MISSING; the rest-of-argument step does not run.
//
// AN EXAMPLE
//
// With the options ARGS_UNIX and this table (handlers on_v, on_n, on_t and
// the positional handler on_file; every handler returns 0 and leaves the
// cursor alone):
//
//   const vortanex::switch_entry table[] = {
//       {'v', on_v, vortanex::SW_REPEATABLE},
//       {'n', on_n, vortanex::SW_EQUALS | vortanex::SW_NUMBER},
//       {'t', on_t, vortanex::SW_DELIMITED},
//       {0, nullptr, 0},
//   };
//
// the argument vector
//
//   argv[0] "prog"   [1] "-vn=3"   [2] "-t'two"   [3] "words'v"
//   argv[4] "/etc/passwd"   [5] "--"   [6] "-v"   [7] null
//
// gives these calls, each seeing the record as shown (fields not named keep
// their values from the call before):
//
//   on_v(cursor "n=3")        arg_index 1, positional_count 0,
//                             switch_count 1, last_switch 'v', switch_letter
//                             'v', switch_flags SW_REPEATABLE, number_value
//                             -1, string_value null, sign_value 0xFF
//   on_n(cursor "")           switch_count 2, last_switch 'n', switch_letter
//                             'n', switch_flags SW_EQUALS | SW_NUMBER,
//                             number_value 3
//   on_t(cursor "v")          arg_index 3, switch_count 3, last_switch 't',
//                             switch_letter 't', switch_flags SW_DELIMITED,
//                             number_value -1, string_value "two words"
//   on_v(cursor "")           switch_count 4, last_switch 'v', switch_letter
//                             'v', switch_flags SW_REPEATABLE, string_value
//                             null
//   on_file("/etc/passwd")    arg_index 4, positional_count 1
//   ("--" is taken: arg_index 5, and what follows is positional)
//   on_file("-v")             arg_index 6, positional_count 2
//
// and parse_args returns ARGS_OK with arg_index 6, positional_count 2,
// switch_count 4, last_switch 'v', switch_letter 'v', switch_flags
// SW_REPEATABLE, number_value -1, sign_value 0xFF, bad_switch 0xA8, and a
// string_value that must not be followed.  Without options, "/etc/passwd"
// would be the switch letters "etc/passwd", and the parse would end there
// with ARGS_UNKNOWN_SWITCH and bad_switch 'e'.
#pragma once

#if __cplusplus < 201103L
#error "<vortanex/args.h> needs C++11 or later"
#endif

#include <cstdint>

// The library's version, as its packages carry it: 93.090.1 is 93, 90, 1.
#define VORTANEX_ARGS_VERSION_MAJOR 93
#define VORTANEX_ARGS_VERSION_MINOR 90
#define VORTANEX_ARGS_VERSION_PATCH 1

namespace vortanex {

// Called once for each positional argument, with its whole text, after
// positional_count has counted it (the first is seen with 1).  0 lets the
// walk go on; anything else stops it and parse_args returns it unchanged.
using positional_handler = int (*)(const char *argument);

// Called once for each accepted switch.  `cursor` points just past the
// switch letter and whatever its value steps took (for a delimited value
// that ran on, into the argument that holds the closing delimiter).  A
// handler may move *cursor_ref forward, at most onto the argument's
// terminating zero, to take characters of its own.  0 lets the parse go on;
// anything else stops it and parse_args returns it unchanged.  Neither
// handler is given the record: a program reaches its arg_state as it likes.
using switch_handler = int (*)(const char *cursor, const char **cursor_ref);

// One row of a switch table.  A table is an array of rows in the caller's
// storage, read and never written; it ends at the first row whose handler is
// null, whose letter and flags are never read.  The end row alone is an
// empty table, which matches nothing.
struct switch_entry {
    unsigned char letter;   // the switch letter, as the table spells it
    switch_handler handler; // called for each accepted occurrence
    std::uint32_t flags;    // SW_ bits below; only the low 8 mean anything
};

// Flag bits of switch_entry::flags; they combine freely, and the steps they
// ask for run in the order given under SWITCHES above.
constexpr std::uint32_t SW_EXACT_CASE = 0x01; // letter must match exactly
constexpr std::uint32_t SW_EQUALS = 0x02;     // '=' must follow the letter
constexpr std::uint32_t SW_NUMBER = 0x04;     // a decimal number follows
constexpr std::uint32_t SW_STRING = 0x08;     // rest of the argument is the value
constexpr std::uint32_t SW_DELIMITED = 0x10;  // a delimited value follows
constexpr std::uint32_t SW_LEADING = 0x20;    // only before any positional
constexpr std::uint32_t SW_REPEATABLE = 0x40; // may be given more than once
constexpr std::uint32_t SW_SIGN = 0x80;       // '+' or '-' must follow

// The parse state, owned by the caller, who passes it to every parse.
// parse_args never clears it as a whole: a field that the start of a parse
// does not set keeps the caller's value until a switch writes it.  "None"
// below is the value a field holds when it has nothing to hold.
struct arg_state {
    // Index in argv of the argument being parsed.  Written at the start of
    // each argument, and again each time a delimited value runs on into the
    // next one; not at all when argv holds nothing after the program's name.
    std::int32_t arg_index;
    // Positional arguments met so far.  0 at the start of every parse; one
    // more for each, before its handler is called.
    std::int32_t positional_count;
    // Switches accepted so far, every occurrence of a repeatable one
    // counted.  0 at the start of every parse; one more for each switch that
    // passed its steps, before its handler is called.
    std::int32_t switch_count;
    // The letter of the most recent match, as typed.  0xA8 at the start of
    // every parse (none matched yet); set on every match, also of a switch
    // that a later step refuses.
    unsigned char last_switch;
    // The table letter of the row the last accepted switch matched.  Set
    // before each accepted switch's handler; never reset, so it holds the
    // caller's value until a switch is accepted.
    unsigned char switch_letter;
    // That row's whole flags word, written with switch_letter.
    std::uint32_t switch_flags;
    // The switch's number.  -1 on every match (none); the number for a row
    // with SW_NUMBER; 0 when ARGS_NUMBER_MISSING found no digit.
    std::int32_t number_value;
    // The switch's string value, in the parser's own buffer.  Null on every
    // match (none); set for a row with SW_STRING or SW_DELIMITED.  Good only
    // during that switch's handler call: copy what you need.  Never follow
    // it after parse_args has returned, whatever the result.
    const char *string_value;
    // The character after the switch for a row with SW_SIGN, '+' or '-' when
    // accepted.  0xFF on every match (none).
    unsigned char sign_value;
    // The typed letter that matched no row.  0xA8 at the start of every
    // parse (none); set with ARGS_UNKNOWN_SWITCH.
    unsigned char bad_switch;
};

// Results of parse_args.  After a failure arg_index names the argument the
// parse stood in, and the fields hold what the steps before the failing one
// wrote: switch_letter, switch_flags and switch_count still describe the
// last accepted switch.  A handler's nonzero result is returned unchanged
// and shares these values, so a handler's -1 is ARGS_NO_LETTER's value.
//
// Every argument was walked.  arg_index is the last argument's (or the
// caller's value when there was none), bad_switch is 0xA8.
constexpr int ARGS_OK = 0;
// A switch argument is a prefix alone ("-" or "/") and a table was given.
constexpr int ARGS_NO_LETTER = -1;
// No row matches a switch letter; bad_switch holds it, and last_switch
// still holds the letter of the previous match (or 0xA8).
constexpr int ARGS_UNKNOWN_SWITCH = -2;
// A positional argument was met and no positional handler was given;
// positional_count already counts it.
constexpr int ARGS_NO_POSITIONAL_HANDLER = -3;
// The row has SW_EQUALS and no '=' follows the letter.
constexpr int ARGS_EQUALS_MISSING = -4;
// The row has SW_NUMBER and no digit follows; number_value is 0.
constexpr int ARGS_NUMBER_MISSING = -5;
// A delimited value has nothing where its delimiter should stand, or a row
// with both SW_STRING and SW_DELIMITED finds no double or single quote.
constexpr int ARGS_QUOTE_MISSING = -6;
// The arguments ran out before a delimited value's closing delimiter;
// arg_index is the last argument's, string_value null.
constexpr int ARGS_UNTERMINATED = -7;
// The row has SW_LEADING and a positional argument came before it.
constexpr int ARGS_SWITCH_TOO_LATE = -8;
// The row lacks SW_REPEATABLE and its table letter was already accepted in
// this parse.
constexpr int ARGS_REPEATED_SWITCH = -9;
// A switch argument was met and no table was given (the letter is not looked
// at): switch_count is 0, last_switch and bad_switch are 0xA8.
constexpr int ARGS_NO_SWITCH_TABLE = -10;
// The row has SW_SIGN and neither '+' nor '-' follows; sign_value holds
// what does, and number_value the number of a row that also has SW_NUMBER.
constexpr int ARGS_SIGN_MISSING = -11;
// A string value is longer than 199 characters; string_value is null.
constexpr int ARGS_VALUE_TOO_LONG = -12;

// A short English text for a result of parse_args, in lower case and without
// a full stop, to follow a program's name and the argument's number
// ("unknown switch"); for a value that is none of the codes above, one that
// says a handler stopped the parse.  A handler's result that equals a code
// reads as that code's text.
const char *args_message(int result);

// Options of parse_args, its fifth argument; they change only which whole
// arguments are switch arguments, never what happens inside one.  Other bits
// are reserved: pass 0 for them.
constexpr std::uint32_t ARGS_NO_SLASH = 0x01;    // '/' begins a positional argument
constexpr std::uint32_t ARGS_DOUBLE_DASH = 0x02; // "--" is taken; all after it is positional
constexpr std::uint32_t ARGS_LONE_DASH = 0x04;   // "-" alone is positional
constexpr std::uint32_t ARGS_UNIX = ARGS_NO_SLASH | ARGS_DOUBLE_DASH | ARGS_LONE_DASH;

// Walks argv (the program's name at argv[0], a null entry at the end; a
// char ** fits) and returns ARGS_OK, one of the codes above, or a handler's
// nonzero result.  Without a positional handler only switches are accepted;
// without a table (null) only positional arguments.  Every call is a parse
// from scratch; it keeps nothing between calls outside the caller's record.
int parse_args(char *const *argv, positional_handler on_positional, const switch_entry *table,
               arg_state *state, std::uint32_t options = 0);

} // namespace vortanex
