// SPDX-License-Identifier: MIT
// The exit statuses: how far a run got, not whether the files differ.
#pragma once

constexpr int exit_compared = 0;      // the comparison ran to its end
constexpr int exit_usage = 1;         // the command line was refused
constexpr int exit_no_memory = 252;   // the comparison could not have the memory it needs
constexpr int exit_write_error = 253; // the report or the closing message could not be written
constexpr int exit_file_2 = 254;      // the second file could not be opened or read
constexpr int exit_file_1 = 255;      // the first file could not be opened or read
