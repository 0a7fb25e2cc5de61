// SPDX-License-Identifier: MIT
// The program, from its argument vector to its exit status: the command
// line, the opening, the run's plan, the verdict.  The one place that ends
// the process, by an exit status or by the signal that asked it to end.
#pragma once

#include "engine.h"
#include "plan.h"

// Runs the program.  `adjust`, where given, may change the facts the plan
// is made from and the plan itself before the comparison starts, so that a
// test can run the program as it ships with small sizes, several workers or
// a disk taken for rotating.
using plan_adjustment = void (*)(storage_facts &facts, engine_sizes &sizes);
// `compare`, where given, makes the comparison in the place of
// compare_inputs, with the same arguments and the same promises, so that a
// program that shares the work among processes says what one process says.
using comparison_runner = comparison_result (*)(const engine_input &first,
                                                const engine_input &second, std::int64_t length,
                                                const engine_sizes &sizes);
int run_program(char **argv, plan_adjustment adjust = nullptr, comparison_runner compare = nullptr);
