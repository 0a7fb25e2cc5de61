// SPDX-License-Identifier: MIT
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "output.h"
#include "process.h"
#include "signals.h"

namespace {

// Quick runs show nothing; long ones are redrawn a few times a second.
constexpr std::int64_t quiet_start_ns = 1'000'000'000;
constexpr std::int64_t redraw_interval_ns = 250'000'000;

// The line's pace: this room writes it (process.h).
progress_state &pace = process.progress;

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

} // namespace

std::size_t progress_line(char *line, std::size_t room, std::int64_t compared, std::int64_t total,
                          std::int64_t elapsed_ns)
{
    char done[32];
    put_size(done, sizeof done, static_cast<double>(compared));
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    const double per_second = seconds > 0 ? static_cast<double>(compared) / seconds : 0;
    int length;
    // A file that grows while it is compared outruns the expected total:
    // from there on only the count is true.
    if (total > 0 && compared <= total && per_second > 0) {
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

void progress_start(std::int64_t total, std::int64_t now)
{
    pace.total = total;
    pace.started_ns = pace.drawn_ns = now;
}

void progress_update(std::int64_t compared, std::int64_t now)
{
    // The time stopped is no part of the rate; after a stop the line, which
    // was erased for it, is drawn again at once.
    const std::int64_t elapsed = now - pace.started_ns - stopped_ns();
    const bool stopped_since = stops_taken() != pace.stops_seen;
    if (elapsed < quiet_start_ns || (now - pace.drawn_ns < redraw_interval_ns && !stopped_since))
        return;
    char line[status_line_limit + 1];
    const std::size_t length = progress_line(line, sizeof line, compared, pace.total, elapsed);
    status_line_draw({line, length});
    pace.drawn_ns = now;
    pace.stops_seen = stops_taken();
}
