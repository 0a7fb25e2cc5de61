// SPDX-License-Identifier: MIT
// Switch processing: matches each letter of a switch argument against the
// table, applies the row's rules, takes its value and calls its handler.
#include <cstdint>

#include <vortanex/args.h>

#include "parse_context.h"

namespace vortanex {

namespace {

// Fixed ASCII mapping: only 'a'..'z' change, whatever the locale.
constexpr unsigned char ascii_upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool letter_matches(const switch_entry &row, unsigned char typed)
{
    if (row.flags & SW_EXACT_CASE)
        return row.letter == typed;
    return ascii_upper(row.letter) == ascii_upper(typed);
}

const switch_entry *find_row(const switch_entry *table, unsigned char typed)
{
    for (const switch_entry *row = table; row->handler != nullptr; ++row)
        if (letter_matches(*row, typed))
            return row;
    return nullptr;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal number at *cursor: optional white space, optional sign, digits.
// Clamps to the 32-bit range.  Moves *cursor past the digits and returns
// true when there were any; otherwise leaves it and sets *value to 0.
bool take_number(const char **cursor, std::int32_t *value)
{
    const char *p = *cursor;
    while (is_space(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9') {
        *value = 0;
        return false;
    }
    // Accumulate the magnitude, saturating just past the largest one we can
    // represent so that arbitrarily long digit strings cannot overflow.
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (magnitude < limit)
            magnitude = magnitude * 10 + (*p - '0');
    if (negative)
        *value = static_cast<std::int32_t>(magnitude >= limit ? INT32_MIN : -magnitude);
    else
        *value = static_cast<std::int32_t>(magnitude >= limit ? INT32_MAX : magnitude);
    *cursor = p;
    return true;
}

// The rest of the current argument becomes the value.
int take_rest(parse_context &ctx)
{
    std::size_t length = 0;
    for (const char *p = ctx.cursor; *p != '\0'; ++p) {
        if (length == value_capacity - 1)
            return ARGS_VALUE_TOO_LONG;
        ctx.value_buffer[length++] = *p;
    }
    ctx.value_buffer[length] = '\0';
    ctx.cursor += length;
    ctx.state->string_value = ctx.value_buffer;
    return ARGS_OK;
}

// A value between two copies of the delimiter found at the cursor.  At the
// end of an argument the value runs on into the next one, joined by one
// blank.  `quotes_only` restricts the delimiter to a double or single quote.
int take_delimited(parse_context &ctx, bool quotes_only)
{
    const char delimiter = *ctx.cursor;
    // The switch's argument ended before any delimiter: nothing to read.
    if (delimiter == '\0')
        return ARGS_QUOTE_MISSING;
    if (quotes_only && delimiter != '"' && delimiter != '\'')
        return ARGS_QUOTE_MISSING;
    ++ctx.cursor;

    std::size_t length = 0;
    while (*ctx.cursor != delimiter) {
        char c = *ctx.cursor;
        if (c == '\0') {
            if (ctx.argv[ctx.index + 1] == nullptr)
                return ARGS_UNTERMINATED;
            ++ctx.index;
            ctx.state->arg_index = ctx.index;
            ctx.cursor = ctx.argv[ctx.index];
            c = ' ';
        } else {
            ++ctx.cursor;
        }
        if (length == value_capacity - 1)
            return ARGS_VALUE_TOO_LONG;
        ctx.value_buffer[length++] = c;
    }
    ctx.value_buffer[length] = '\0';
    ++ctx.cursor;
    ctx.state->string_value = ctx.value_buffer;
    return ARGS_OK;
}

// Everything that happens to one matched letter, up to and including its
// handler call.  The steps run in a fixed order, whatever the order of the
// flag bits; the first that fails ends the parse.
int accept_switch(parse_context &ctx, const switch_entry &row, unsigned char typed)
{
    arg_state &state = *ctx.state;
    const std::uint32_t flags = row.flags;

    state.last_switch = typed;
    state.string_value = nullptr;
    state.sign_value = 0xFF;
    state.number_value = -1;

    // Recorded by table letter, so either case of a letter is one switch.
    if (!(flags & SW_REPEATABLE)) {
        if (ctx.seen_switches[row.letter])
            return ARGS_REPEATED_SWITCH;
        ctx.seen_switches[row.letter] = true;
    }
    if ((flags & SW_LEADING) && state.positional_count != 0)
        return ARGS_SWITCH_TOO_LATE;
    if (flags & SW_EQUALS) {
        if (*ctx.cursor != '=')
            return ARGS_EQUALS_MISSING;
        ++ctx.cursor;
    }
    if ((flags & SW_NUMBER) && !take_number(&ctx.cursor, &state.number_value))
        return ARGS_NUMBER_MISSING;
    if (flags & SW_SIGN) {
        state.sign_value = static_cast<unsigned char>(*ctx.cursor);
        if (*ctx.cursor != '+' && *ctx.cursor != '-')
            return ARGS_SIGN_MISSING;
        ++ctx.cursor;
    }
    // A row with both string bits takes a quoted value, not the plain rest.
    if (flags & SW_DELIMITED) {
        if (int result = take_delimited(ctx, (flags & SW_STRING) != 0))
            return result;
    } else if (flags & SW_STRING) {
        if (int result = take_rest(ctx))
            return result;
    }

    state.switch_letter = row.letter;
    state.switch_flags = flags;
    ++state.switch_count;
    return row.handler(ctx.cursor, &ctx.cursor);
}

} // namespace

int process_switches(parse_context &ctx, unsigned char letter)
{
    for (;;) {
        const switch_entry *row = find_row(ctx.table, letter);
        if (row == nullptr) {
            ctx.state->bad_switch = letter;
            return ARGS_UNKNOWN_SWITCH;
        }
        if (int result = accept_switch(ctx, *row, letter))
            return result;

        // Whatever follows, where the handler left the cursor, is the next
        // letter of the cluster.
        letter = static_cast<unsigned char>(*ctx.cursor);
        if (letter == '\0')
            return ARGS_OK;
        ++ctx.cursor;
    }
}

} // namespace vortanex
