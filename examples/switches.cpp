// SPDX-License-Identifier: MIT
// An example of the switch parser: a program that takes
//
//   switches_example [-v...] [-n=COUNT] [-oNAME] [-t'TITLE'] [--] FILE...
//
// and says what it was given.  -v may be repeated (-v -V -vv), the title
// may run on over several arguments (-t'two words'), and switches may be
// clustered (-vn=2).  It reads its command line as Unix programs do: a FILE
// may be an absolute path or '-', and after "--" every argument is a FILE.
// Build it against an installed library with
//
//   c++ -std=c++11 switches.cpp $(pkg-config --cflags --libs vortanex-args)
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

// Our own refusal, which parse_args passes back; its codes are all below 0.
constexpr int count_too_small = 1;

int on_verbose(const char *, const char **)
{
    ++verbosity;
    return 0;
}

int on_count(const char *, const char **)
{
    if (state.number_value < 1)
        return count_too_small;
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

} // namespace

int main(int, char **argv)
{
    const int result = vortanex::parse_args(argv, on_file, table, &state, vortanex::ARGS_UNIX);
    if (result == count_too_small) {
        std::fprintf(stderr, "switches_example: argument %d: the count must be 1 or more\n",
                     state.arg_index);
        return 2;
    }
    if (result == vortanex::ARGS_UNKNOWN_SWITCH) {
        std::fprintf(stderr, "switches_example: argument %d: %s -%c\n", state.arg_index,
                     vortanex::args_message(result), state.bad_switch);
        return 2;
    }
    if (result != vortanex::ARGS_OK) {
        std::fprintf(stderr, "switches_example: argument %d: %s\n", state.arg_index,
                     vortanex::args_message(result));
        return 2;
    }
    std::printf("verbosity %d\ncount %d\noutput %s\ntitle %s\n", verbosity, count, output, title);
    return 0;
}
