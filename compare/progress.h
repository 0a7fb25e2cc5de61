// SPDX-License-Identifier: MIT
// What the status line says while a long comparison runs, and when it is
// redrawn; drawing and erasing it is the output's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "process.h"

// Starts the clock at `now`, when there is a status line to draw.  `total`
// is the number of positions the comparison is expected to cover when both
// files are regular files, otherwise -1.
void progress_start(std::int64_t total, std::int64_t now);

void progress_update(std::int64_t compared, std::int64_t now);

// Called with the positions compared so far and the time: now and then it
// redraws the line, where there is one to draw.
inline void progress_tick(std::int64_t compared, std::int64_t now)
{
    if (process.progress.whole != nullptr)
        compared = process.progress.whole(compared);
    if (process.out.status_line)
        progress_update(compared, now);
}

// The status line's text: the positions compared, and while they do not
// exceed a known total, the share done, the rate and the time left.
// Returns its length (at most room - 1).
std::size_t progress_line(char *line, std::size_t room, std::int64_t compared, std::int64_t total,
                          std::int64_t elapsed_ns);
