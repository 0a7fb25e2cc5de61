// SPDX-License-Identifier: MIT
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sys/ioctl.h>
#include <unistd.h>

bool progress_enabled;

namespace {

// Quick runs show nothing; long ones are redrawn a few times a second.
constexpr std::int64_t quiet_start_ns = 1'000'000'000;
constexpr std::int64_t redraw_interval_ns = 250'000'000;

std::int64_t total_positions = -1;
std::int64_t started_ns;
std::int64_t drawn_ns;
// Characters of the line now on the screen; 0 when none is.
std::size_t shown_width;

std::int64_t now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The status line is decoration: a failed write of it changes nothing.
void write_quietly(const char *text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDERR_FILENO, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

// "1.5 GiB", "830.2 MiB", "512 B".
void put_size(char *out, std::size_t room, double bytes)
{
    static constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    std::snprintf(out, room, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

// Columns the line may take: one less than the terminal is wide, so that
// it never wraps.
std::size_t line_room(std::size_t most)
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return std::min(most, std::size_t{size.ws_col} - 1);
    return std::min<std::size_t>(most, 79);
}

void draw(std::int64_t compared, std::int64_t now)
{
    char line[160];
    const std::size_t length =
        progress_line(line, sizeof line, compared, total_positions, now - started_ns);
    const std::size_t width = line_room(length);

    // Back to the start of the line; blanks cover what a longer line left.
    char text[2 + sizeof line + sizeof line];
    std::size_t size = 0;
    text[size++] = '\r';
    std::memcpy(text + size, line, width);
    size += width;
    for (std::size_t i = width; i < shown_width; ++i)
        text[size++] = ' ';
    write_quietly(text, size);
    shown_width = width;
    drawn_ns = now;
}

} // namespace

std::size_t progress_line(char *line, std::size_t room, std::int64_t compared, std::int64_t total,
                          std::int64_t elapsed_ns)
{
    char done[32];
    put_size(done, sizeof done, static_cast<double>(compared));
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    const double per_second = seconds > 0 ? static_cast<double>(compared) / seconds : 0;
    int length;
    if (total > 0 && per_second > 0) {
        char rate[32];
        put_size(rate, sizeof rate, per_second);
        const double percent = 100.0 * static_cast<double>(compared) / static_cast<double>(total);
        const auto left =
            static_cast<long long>(static_cast<double>(total - compared) / per_second + 0.5);
        length = std::snprintf(line, room, "%s compared (%.0f%%), %s/s, %lld:%02lld left", done,
                               percent, rate, left / 60, left % 60);
    } else {
        length = std::snprintf(line, room, "%s compared", done);
    }
    return std::min(static_cast<std::size_t>(std::max(length, 0)), room - 1);
}

void progress_start(std::int64_t total)
{
    progress_enabled = isatty(STDERR_FILENO) == 1;
    total_positions = total;
    started_ns = drawn_ns = progress_enabled ? now_ns() : 0;
}

void progress_update(std::int64_t compared)
{
    const std::int64_t now = now_ns();
    if (now - started_ns >= quiet_start_ns && now - drawn_ns >= redraw_interval_ns)
        draw(compared, now);
}

void progress_clear()
{
    if (shown_width == 0)
        return;
    char text[2 + 160];
    std::size_t size = 0;
    text[size++] = '\r';
    std::memset(text + size, ' ', shown_width);
    size += shown_width;
    text[size++] = '\r';
    write_quietly(text, size);
    shown_width = 0;
}
