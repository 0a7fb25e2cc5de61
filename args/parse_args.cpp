// SPDX-License-Identifier: MIT
// The argument walk: sorts each argument into a positional or a switch
// argument and hands it on.
#include <cstdint>

#include <vortanex/args.h>

#include "parse_context.h"

namespace vortanex {

namespace {

// Only the first character decides, and the options narrow what begins a
// switch: without ARGS_NO_SLASH a '/' does, without ARGS_LONE_DASH so does
// a '-' that stands alone.
bool is_switch_argument(const char *argument, std::uint32_t options)
{
    if (argument[0] == '/')
        return !(options & ARGS_NO_SLASH);
    if (argument[0] == '-')
        return argument[1] != '\0' || !(options & ARGS_LONE_DASH);
    return false;
}

bool is_double_dash(const char *argument)
{
    return argument[0] == '-' && argument[1] == '-' && argument[2] == '\0';
}

} // namespace

int parse_args(char *const *argv, positional_handler on_positional, const switch_entry *table,
               arg_state *state, std::uint32_t options)
{
    state->bad_switch = 0xA8;
    state->last_switch = 0xA8;
    state->switch_count = 0;
    state->positional_count = 0;

    parse_context ctx{};
    ctx.argv = argv;
    ctx.table = table;
    ctx.state = state;
    bool switches_ended = false;

    for (ctx.index = 1; argv[ctx.index] != nullptr; ++ctx.index) {
        const char *argument = argv[ctx.index];
        state->arg_index = ctx.index;

        if (!switches_ended && is_switch_argument(argument, options)) {
            // "--" is taken, not handed over; whatever follows is positional.
            if ((options & ARGS_DOUBLE_DASH) && is_double_dash(argument)) {
                switches_ended = true;
                continue;
            }
            // Without a table no switch can exist; the letter is not even looked at.
            if (table == nullptr)
                return ARGS_NO_SWITCH_TABLE;
            if (argument[1] == '\0')
                return ARGS_NO_LETTER;
            ctx.cursor = argument + 2;
            // May move ctx.index past arguments a delimited value took in.
            if (int result = process_switches(ctx, static_cast<unsigned char>(argument[1])))
                return result;
            continue;
        }

        // Counted before the handler runs, so that the handler can tell which
        // positional argument it is given.
        ++state->positional_count;
        if (on_positional == nullptr)
            return ARGS_NO_POSITIONAL_HANDLER;
        if (int result = on_positional(argument))
            return result;
    }
    return ARGS_OK;
}

} // namespace vortanex
