// SPDX-License-Identifier: MIT
// The formats of the program's messages, checked when the program is
// compiled: a format may use only the conversions below, each with an
// argument of its type, and anything else fails the build.
//
//   %s    a zero-terminated text (const char *), of any length
//   %c    one character (char or unsigned char)
//   %d    an int, in decimal
//   %lld  a long long, in decimal
//   %llX  a long long, in upper-case hexadecimal, taken as unsigned
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "sink.h"

enum class conversion { none, text, character, decimal, wide_decimal, wide_hex };

// One argument of a message, as its conversion takes it.
struct format_argument {
    conversion kind = conversion::none;
    const char *text = nullptr;
    long long number = 0;

    constexpr format_argument() = default;
    constexpr format_argument(const char *value) : kind(conversion::text), text(value) {}
    constexpr format_argument(char value) : kind(conversion::character), number(value) {}
    constexpr format_argument(unsigned char value) : kind(conversion::character), number(value) {}
    constexpr format_argument(int value) : kind(conversion::decimal), number(value) {}
    constexpr format_argument(long long value) : kind(conversion::wide_decimal), number(value) {}
};

namespace detail {

// Not constexpr: reaching it while a format is checked fails the build.
void format_does_not_fit_its_arguments();

// The conversion that starts at format[at], just past a '%', and how many
// characters it takes.
struct parsed_conversion {
    conversion kind;
    std::size_t length;
};
constexpr parsed_conversion parse_conversion(const char *format, std::size_t at)
{
    switch (format[at]) {
    case 's':
        return {conversion::text, 1};
    case 'c':
        return {conversion::character, 1};
    case 'd':
        return {conversion::decimal, 1};
    case 'l':
        if (format[at + 1] == 'l' && format[at + 2] == 'd')
            return {conversion::wide_decimal, 3};
        if (format[at + 1] == 'l' && format[at + 2] == 'X')
            return {conversion::wide_hex, 3};
        break;
    }
    return {conversion::none, 0};
}

// Whether an argument made as `given` suits `wanted`: %llX takes the same
// long long as %lld.
constexpr bool suits(conversion given, conversion wanted)
{
    return given == wanted || (wanted == conversion::wide_hex && given == conversion::wide_decimal);
}

} // namespace detail

// A format checked against the types of its arguments.
template <class... Args> struct message_format {
    const char *text;

    template <std::size_t size> consteval message_format(const char (&format)[size]) : text(format)
    {
        const conversion given[] = {format_argument(Args()).kind..., conversion::none};
        std::size_t used = 0;
        for (std::size_t at = 0; at + 1 < size; ++at) {
            if (format[at] != '%')
                continue;
            const detail::parsed_conversion found = detail::parse_conversion(format, at + 1);
            if (found.kind == conversion::none || used == sizeof...(Args) ||
                !detail::suits(given[used], found.kind))
                detail::format_does_not_fit_its_arguments();
            ++used;
            at += found.length;
        }
        if (used != sizeof...(Args))
            detail::format_does_not_fit_its_arguments();
    }
};

// Copies `text` into `s`, handing the full buffer to its owner as it goes.
void put(sink &s, std::string_view text);

// Writes `format` with its arguments into `s` piece by piece, so that a
// name of any length goes out whole.  `args` ends with an argument of no
// conversion.  Names show their control characters as '?' where `safe`.
void put_formatted(sink &s, const char *format, const format_argument *args, bool safe);
