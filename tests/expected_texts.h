// SPDX-License-Identifier: MIT
// The program's texts as the end-to-end tests expect them, byte for byte.
#pragma once

#include <string>

inline std::string usage(int rc)
{
    return "\n\n"
           "[]--------------------------------------------------------[]\n"
           "|  VORTANEX.EXE Version " VORTANEX_VERSION " : Compare two binary files. |\n"
           "[]--------------------------------------------------------[]\n"
           "\n"
           "CORRECT SYNTAX:-\n"
           "        \"VORTANEX[.EXE]  File1  File2\"\n"
           "\n"
           "WHERE:-\n"
           "        File?  : Names of files to be compared.\n"
           "\n\a"
           "\nCommand failed, Rc = \"" +
           std::to_string(rc) +
           "\"\n"
           "Last flag found on command line = \"\xA8\"\n";
}

inline std::string comparing(const std::string &first, const std::string &second)
{
    return "\nComparing : \"" + first + "\" with \"" + second + "\".\n\n";
}

inline std::string identical(const std::string &count)
{
    return "The files are identical (" + count + " decimal bytes compared).\n\n";
}

inline std::string eof_1(const std::string &at, const std::string &name)
{
    return "EOF (at " + at + ") on the 1st file \"" + name + "\".\n\n\a";
}

inline std::string eof_2(const std::string &at, const std::string &name)
{
    return "EOF (at " + at + ") on the 2nd file \"" + name + "\".\n\n\a";
}

inline const std::string write_failed = "Could not write to standard output.\n\n\a";
