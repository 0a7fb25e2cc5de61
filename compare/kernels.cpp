// SPDX-License-Identifier: MIT
#include "kernels.h"

#include <cstring>

std::span<const kernel_set *const> built_kernel_sets()
{
    static const kernel_set *const sets[] = {
#ifdef VORTANEX_AVX512_KERNELS
        &avx512_kernels,
#endif
#ifdef VORTANEX_AVX2_KERNELS
        &avx2_kernels,
#endif
        &portable_kernels,
    };
    return sets;
}

const kernel_set &choose_kernels(const char *setting)
{
    // Naming a set tells a fault of one set from a fault of another, and
    // runs the tests with each.  A set the processor lacks, or a name no
    // set has, leaves the choice to the processor: code it lacks never
    // runs.
    if (setting != nullptr)
        for (const kernel_set *set : built_kernel_sets())
            if (std::strcmp(setting, set->name) == 0 && set->usable())
                return *set;
    for (const kernel_set *set : built_kernel_sets())
        if (set->usable())
            return *set;
    return portable_kernels;
}
