#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Large enough that dense reports go out in few system calls.
constexpr std::size_t output_capacity = 256 * 1024;

char output_buffer[output_capacity];
std::size_t output_length;
bool output_broken;

bool write_all(const char *data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // Nothing written is a failure too, or we would try for ever.
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool out_flush()
{
    if (!output_broken && output_length > 0 && !write_all(output_buffer, output_length))
        output_broken = true;
    output_length = 0;
    return !output_broken;
}

bool out_failed() { return output_broken; }

char *out_reserve(std::size_t size)
{
    if (output_capacity - output_length < size)
        out_flush();
    return output_buffer + output_length;
}

void out_commit(char *end) { output_length = static_cast<std::size_t>(end - output_buffer); }

void out_write(std::string_view text)
{
    while (!text.empty()) {
        if (output_length == output_capacity)
            out_flush();
        std::size_t size = std::min(text.size(), output_capacity - output_length);
        std::memcpy(output_buffer + output_length, text.data(), size);
        output_length += size;
        text.remove_prefix(size);
    }
}

void out_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);

    const std::size_t room = output_capacity - output_length;
    const int size = std::vsnprintf(output_buffer + output_length, room, format, args);
    if (size >= 0 && static_cast<std::size_t>(size) < room) {
        output_length += static_cast<std::size_t>(size);
    } else if (size >= 0) {
        // It did not fit: flush and format it again into the empty buffer, or,
        // when it is longer than the whole buffer, straight to the descriptor.
        out_flush();
        if (static_cast<std::size_t>(size) < output_capacity) {
            std::vsnprintf(output_buffer, output_capacity, format, again);
            output_length = static_cast<std::size_t>(size);
        } else if (!output_broken && vdprintf(STDOUT_FILENO, format, again) != size) {
            output_broken = true;
        }
    }
    va_end(again);
    va_end(args);
}
