// SPDX-License-Identifier: MIT
// A plain model of the comparison, one position at a time, written for
// clarity, that the program's fast paths are held to.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "program.h"

struct expected_run {
    std::string out;
    std::string err;
};

// What the program must write comparing files named "a" and "b" that hold
// `a` and `b`.
expected_run model(const std::string &a, const std::string &b);

// Whether a run on "a" and "b" wrote what the model says, and exited 0.
testing::AssertionResult matches_model(const program_result &got, const std::string &a,
                                       const std::string &b);

// A copy of `a` in which each byte differs with the given probability; the
// changed bytes take any other value, control and high bytes included.
std::string with_differences(std::mt19937_64 &random, std::string a, double density);
