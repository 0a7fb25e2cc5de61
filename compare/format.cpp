// SPDX-License-Identifier: MIT
// Messages made into a sink: the conversions of format.h, and names shown
// safely where they go to a terminal.
#include "format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "text.h"

void put(sink &s, std::string_view text)
{
    while (!text.empty()) {
        if (s.next == s.end)
            s.make_room(s);
        const std::size_t size = std::min(text.size(), static_cast<std::size_t>(s.end - s.next));
        std::memcpy(s.next, text.data(), size);
        s.next += size;
        text.remove_prefix(size);
    }
}

namespace {

void put_number(sink &s, unsigned long long value, unsigned base, bool negative)
{
    char digits[24];
    char *start = digits + sizeof digits;
    do {
        *--start = hex_digits[value % base];
        value /= base;
    } while (value != 0);
    if (negative)
        *--start = '-';
    put(s, {start, static_cast<std::size_t>(digits + sizeof digits - start)});
}

// The length of the valid UTF-8 sequence at the start of `text`, and the
// character it encodes; 0 where it is not one.
std::size_t utf8_sequence(std::string_view text, unsigned &character)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t size;
    unsigned least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        character = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        character = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        character = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < size)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        character = character << 6 | (next & 0x3Fu);
    }
    const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
    return character < least || character > 0x10FFFF || surrogate ? 0 : size;
}

// A name as it is, or, where `safe`, with each control character shown as
// '?': C0 and DEL, and the C1 controls (0x80 to 0x9F) both as raw bytes
// and as UTF-8 (U+0080 to U+009F), which terminals that take 8-bit
// controls obey, so that a name cannot move the cursor, retitle the window
// or clear the screen.  Every other UTF-8 character goes out as it is.
void put_name(sink &s, const char *name, bool safe)
{
    std::string_view rest(name);
    if (!safe) {
        put(s, rest);
        return;
    }
    while (!rest.empty()) {
        const auto byte = static_cast<unsigned char>(rest[0]);
        unsigned character = 0;
        const std::size_t sequence = byte >= 0x80 ? utf8_sequence(rest, character) : 1;
        if (byte < 0x20 || byte == 0x7F || (sequence == 0 && byte <= 0x9F) ||
            (sequence == 2 && character <= 0x9F)) {
            put(s, "?");
            rest.remove_prefix(sequence == 0 ? 1 : sequence);
        } else {
            const std::size_t size = sequence == 0 ? 1 : sequence;
            put(s, rest.substr(0, size));
            rest.remove_prefix(size);
        }
    }
}

void put_decimal(sink &s, long long value)
{
    const bool negative = value < 0;
    // Negated in unsigned arithmetic, so that the lowest value works too.
    const auto magnitude = static_cast<unsigned long long>(value);
    put_number(s, negative ? 0 - magnitude : magnitude, 10, negative);
}

} // namespace

void put_formatted(sink &s, const char *format, const format_argument *args, bool safe)
{
    while (const char *percent = std::strchr(format, '%')) {
        put(s, {format, static_cast<std::size_t>(percent - format)});
        const detail::parsed_conversion found = detail::parse_conversion(percent, 1);
        const format_argument &arg = *args++;
        switch (found.kind) {
        case conversion::text:
            put_name(s, arg.text, safe);
            break;
        case conversion::character: {
            const char c = static_cast<char>(arg.number);
            put(s, {&c, 1});
            break;
        }
        case conversion::decimal:
        case conversion::wide_decimal:
            put_decimal(s, arg.number);
            break;
        case conversion::wide_hex:
            put_number(s, static_cast<unsigned long long>(arg.number), 16, false);
            break;
        case conversion::none:
            break;
        }
        format = percent + 1 + found.length;
    }
    put(s, format);
    line_done(s);
}
