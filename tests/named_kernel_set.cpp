// SPDX-License-Identifier: MIT
// A run of the suite for one kernel set, the one VORTANEX_ISA names.  Where
// this processor lacks that set, the program takes its own choice instead,
// so the run would only test that choice again under the set's name: it is
// skipped as a whole, saying why, with the status that ctest is told
// means skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels.h"

namespace {

class named_kernel_set : public testing::Environment {
public:
    void SetUp() override
    {
        // Unset or empty, it leaves the choice to the processor.
        const char *setting = std::getenv("VORTANEX_ISA");
        if (setting == nullptr || *setting == '\0')
            return;
        for (const kernel_set *set : built_kernel_sets())
            if (std::strcmp(setting, set->name) == 0) {
                if (set->usable())
                    return;
                std::fprintf(stderr, "%s: this processor lacks %s\n", set->name, set->needs);
                std::exit(VORTANEX_SKIPPED_STATUS);
            }
        std::fprintf(stderr, "%s: this build has no kernel set of that name\n", setting);
        std::exit(VORTANEX_SKIPPED_STATUS);
    }
};

[[maybe_unused]] testing::Environment *const registered =
    testing::AddGlobalTestEnvironment(new named_kernel_set);

} // namespace
