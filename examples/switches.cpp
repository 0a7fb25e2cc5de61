// SPDX-License-Identifier: MIT
// An example of the switch parser: a program that takes
//
//   switches_example [-v...] [-n=COUNT] [-oNAME] [-t'TITLE'] FILE...
//
// and says what it was given.  -v may be repeated (-v -V -vv), the title
// may run on over several arguments (-t'two words'), and switches may be
// clustered (-vn=2).  Build it against an installed library with
//
//   c++ -std=c++20 switches.cpp $(pkg-config --cflags --libs vortanex-args)
//
// or, in CMake, with find_package(vortanex CONFIG REQUIRED) and the target
// vortanex::args.
#include <cstdio>

#include <vortanex/args.h>

namespace {

// The parser's record: a handler reads the switch it is called for here.
vortanex::arg_state state;

int verbosity;
int count = 1;
// The parser's string values live only while the handler runs: keep copies.
char output[200] = "-";
char title[200] = "";

int on_verbose(const char *, const char **)
{
    ++verbosity;
    return 0;
}

int on_count(const char *, const char **)
{
    if (state.number_value < 1)
        return 1; // our own refusal, passed back by parse_args
    count = state.number_value;
    return 0;
}

int on_output(const char *, const char **)
{
    std::snprintf(output, sizeof output, "%s", state.string_value);
    return 0;
}

int on_title(const char *, const char **)
{
    std::snprintf(title, sizeof title, "%s", state.string_value);
    return 0;
}

int on_file(const char *name)
{
    std::printf("file %s\n", name);
    return 0;
}

const vortanex::switch_entry table[] = {
    {'v', on_verbose, vortanex::SW_REPEATABLE},
    {'n', on_count, vortanex::SW_EQUALS | vortanex::SW_NUMBER},
    {'o', on_output, vortanex::SW_STRING},
    {'t', on_title, vortanex::SW_DELIMITED},
    {0, nullptr, 0},
};

const char *reason(int result)
{
    switch (result) {
    case 1:
        return "the count must be 1 or more";
    case vortanex::ARGS_UNKNOWN_SWITCH:
        return "no such switch";
    case vortanex::ARGS_REPEATED_SWITCH:
        return "a switch given twice";
    case vortanex::ARGS_EQUALS_MISSING:
        return "-n needs an '=' (-n=3)";
    case vortanex::ARGS_NUMBER_MISSING:
        return "-n needs a number";
    case vortanex::ARGS_UNTERMINATED:
        return "the title has no closing delimiter";
    case vortanex::ARGS_QUOTE_MISSING:
        return "-t needs a delimiter (-t'title')";
    case vortanex::ARGS_VALUE_TOO_LONG:
        return "a value longer than 199 characters";
    default:
        return "a switch without a letter";
    }
}

} // namespace

int main(int, char **argv)
{
    const int result = vortanex::parse_args(argv, on_file, table, &state);
    if (result != vortanex::ARGS_OK) {
        std::fprintf(stderr, "switches_example: argument %d: %s\n", state.arg_index,
                     reason(result));
        return 2;
    }
    std::printf("verbosity %d\ncount %d\noutput %s\ntitle %s\n", verbosity, count, output, title);
    return 0;
}
