// SPDX-License-Identifier: MIT
// The report rules applied to one span of positions that both files have:
// the whole of the comparison's logic, for every worker's block loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report.h"

// Applies the rules to a[0..size) and b[0..size), the first pair at
// `offset`: a run that the columns hold goes on while the pairs differ,
// and every run gives a line pair for each piece of up to report_width
// pairs.  A last piece that reaches the end of the span waits in the
// columns, since the next span may add to it.  Returns whether any pair
// differed.
bool compare_span(report_lines &r, std::int64_t offset, const unsigned char *a,
                  const unsigned char *b, std::size_t size);
