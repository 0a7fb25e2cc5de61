// SPDX-License-Identifier: MIT
// How much of a file the page cache holds: bytes there are read at the
// speed of memory, whatever disk they came from, so that the kind of disk
// matters only for the rest.
#pragma once

#include <cstdint>

// The share of the first `size` bytes of the regular file open on `fd` that
// the page cache holds, from 0 to 1; 1 for an empty file, which has nothing
// to read; negative when it cannot be told: `fd` is not a regular file, or
// the kernel will not say.  A file of up to 4 MiB is looked at whole, a
// larger one in 16 windows of 256 KiB spread evenly from its start to its
// end, so that the question costs the same few microseconds whatever the
// size.  The kernel counts the pages (cachestat(2)) where it can, else
// sampled_cached_share looks.  Nothing is read from the file.  With
// `least`, a share below it is told as soon as the windows looked at show
// it: exact only where it is `least` or more, else some share below.
double cached_share(int fd, std::int64_t size, double least = 0);

// The same, told by mincore(2) over the same windows whatever the kernel
// has: the way kernels before 6.5 are asked.  The windows are mapped but
// never touched, so that no page is read in.  The kernel tells only the
// owner of the file and those who may write it; for anyone else the share
// is negative.
double sampled_cached_share(int fd, std::int64_t size, double least = 0);
