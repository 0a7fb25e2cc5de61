// SPDX-License-Identifier: MIT
// The texts for the results of parse_args: short, in lower case and without
// a full stop, so that a program can put its name and the argument before
// them.
#include <vortanex/args.h>

namespace vortanex {

const char *args_message(int result)
{
    switch (result) {
    case ARGS_OK:
        return "no error";
    case ARGS_NO_LETTER:
        return "switch prefix without a letter";
    case ARGS_UNKNOWN_SWITCH:
        return "unknown switch";
    case ARGS_NO_POSITIONAL_HANDLER:
        return "only switches are accepted";
    case ARGS_EQUALS_MISSING:
        return "'=' missing after the switch letter";
    case ARGS_NUMBER_MISSING:
        return "number missing after the switch";
    case ARGS_QUOTE_MISSING:
        return "quote or delimiter missing before the switch's value";
    case ARGS_UNTERMINATED:
        return "closing delimiter missing after the switch's value";
    case ARGS_SWITCH_TOO_LATE:
        return "switch given after the first argument that is not one";
    case ARGS_REPEATED_SWITCH:
        return "switch given more than once";
    case ARGS_NO_SWITCH_TABLE:
        return "no switches are accepted";
    case ARGS_SIGN_MISSING:
        return "'+' or '-' missing after the switch";
    case ARGS_VALUE_TOO_LONG:
        return "switch value longer than 199 characters";
    default:
        return "stopped by a handler";
    }
}

} // namespace vortanex
