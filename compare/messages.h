// SPDX-License-Identifier: MIT
// Every message the program writes, each spelled here and nowhere else; the
// text of the report lines is text.h's, and that of the status line, which
// is no message but a picture of the progress, progress.cpp's.  The formats
// use only the conversions format.h lists, which the build checks.
#pragma once

#include "version.h"

namespace msg {

// Usage text, on standard output, for a command line that does not name
// exactly two files.
inline constexpr char banner[] =
    "\n\n"
    "[]--------------------------------------------------------[]\n"
    "|  VORTANEX.EXE Version " VORTANEX_VERSION " : Compare two binary files. |\n"
    "[]--------------------------------------------------------[]\n"
    "\n"
    "CORRECT SYNTAX:-\n"
    "        \"VORTANEX[.EXE]  File1  File2\"\n"
    "\n";
inline constexpr char arguments[] = "WHERE:-\n"
                                    "        File?  : Names of files to be compared.\n"
                                    "\n\a";
inline constexpr char command_failed[] = "\nCommand failed, Rc = \"%d\"\n";
inline constexpr char last_flag[] = "Last flag found on command line = \"%c\"\n";

// Standard output, once both files are open.
inline constexpr char comparing[] = "\nComparing : \"%s\" with \"%s\".\n\n";

// Standard error.  Offsets and counts are 64-bit and passed as long long.
inline constexpr char open_failed_1[] = "Could not open the 1st File \"%s\".\n\n\a";
inline constexpr char open_failed_2[] = "Could not open the 2nd File \"%s\".\n\n\a";
inline constexpr char read_failed_1[] = "Could not read the 1st File \"%s\" (at %llX).\n\n\a";
inline constexpr char read_failed_2[] = "Could not read the 2nd File \"%s\" (at %llX).\n\n\a";
inline constexpr char output_is_input_1[] =
    "Standard output is the 1st File \"%s\": nothing compared.\n\n\a";
inline constexpr char output_is_input_2[] =
    "Standard output is the 2nd File \"%s\": nothing compared.\n\n\a";
inline constexpr char write_failed[] = "Could not write to standard output.\n\n\a";
inline constexpr char no_memory[] = "Not enough memory to compare the files.\n\n\a";
inline constexpr char identical[] = "The files are identical (%lld decimal bytes compared).\n\n";
inline constexpr char eof_1[] = "EOF (at %llX) on the 1st file \"%s\".\n\n\a";
inline constexpr char eof_2[] = "EOF (at %llX) on the 2nd file \"%s\".\n\n\a";

} // namespace msg
