// SPDX-License-Identifier: MIT
// What the argument walk and the switch processing share during one call
// of parse_args.
#pragma once

#include <cstddef>

#include <vortanex/args.h>

namespace vortanex {

// Room for a string value of at most 199 characters and its terminator.
constexpr std::size_t value_capacity = 200;

// The working storage of one parse; it lives on parse_args's stack and ends
// with the call.
struct parse_context {
    char *const *argv;
    const switch_entry *table;
    arg_state *state;
    int index;          // current argument
    const char *cursor; // next character to read in argv[index]
    char value_buffer[value_capacity];
    bool seen_switches[256]; // table letters of accepted non-repeatable rows
};

// Handles `letter`, the first letter of the switch argument argv[ctx.index]
// (cursor just past it), and every further letter of that argument.  A
// delimited value may advance ctx.index into the arguments that follow.
// Returns ARGS_OK when the argument is done, otherwise the result for
// parse_args to return.
int process_switches(parse_context &ctx, unsigned char letter);

} // namespace vortanex
