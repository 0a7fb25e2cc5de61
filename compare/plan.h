// SPDX-License-Identifier: MIT
// The run's plan: how many workers compare, and in what sizes, decided from
// plain facts about the inputs and the machine, so that a table of facts
// can test every rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "input.h"

// The most workers: past that the reads share the memory's bandwidth and
// gain nothing.
constexpr int max_workers = 8;

// A pair at least this much in the page cache is read as memory is read,
// whatever disk it came from.
constexpr double mostly_cached = 0.9;
// The bytes of each file the disk should serve at a turn where it seeks:
// the head moves between the two files a few times a second, not at every
// block.  Where the kernel reads each file this far ahead by itself, its
// reading ahead makes the stretches, and the reader's blocks can stay
// short; elsewhere each block is a stretch.
constexpr std::size_t rotating_stretch = 8 * 1024 * 1024;

struct storage_facts {
    bool regular = false;     // both inputs are regular files
    std::int64_t length = -1; // the shorter one's size, where both are
    int processors = 1;       // the processors this process may run on
    bool rotational = false;  // either lies on a disk the kernel calls rotational
    // The share of the less cached file that the page cache holds, 0 to 1
    // (below mostly_cached, some share below it); negative when it could
    // not be told, or was not asked.
    double cached = -1;
    // The bytes the kernel reads ahead of a reader going front to back, on
    // the disk of either file that reads ahead less; negative when either
    // could not be told.
    std::int64_t read_ahead = -1;
};

// Several workers for two regular files of some size whose bytes come at
// any offset as fast as in order: in the page cache, or on a disk that does
// not rotate; as many as there are processors, at most max_workers.  One
// worker for everything else, reading front to back: pipes, FIFOs,
// devices, short files, and on a disk that the kernel calls rotational, a
// pair less than mostly_cached in the page cache (or not known to be),
// which it reads each file in turn: in blocks of rotating_stretch, unless
// the kernel reads that far ahead by itself, which keeps the blocks short
// and so in the processor's caches.
engine_sizes plan_for(const storage_facts &facts);

// The facts of two open inputs on this machine.
storage_facts storage_facts_of(const input_file &first, const input_file &second);
