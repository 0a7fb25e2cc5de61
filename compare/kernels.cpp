// SPDX-License-Identifier: MIT
#include "kernels.h"

#include <cstdlib>
#include <cstring>

const kernel_set &choose_kernels(const char *setting)
{
    // Naming the portable set rules the vector code out, to tell a fault of
    // the one from a fault of the other.  Any other value leaves the choice
    // to the processor: code it lacks never runs.
    if (setting != nullptr && std::strcmp(setting, "portable") == 0)
        return portable_kernels;
#ifdef VORTANEX_AVX512_KERNELS
    if (avx512_usable())
        return avx512_kernels;
#endif
#ifdef VORTANEX_AVX2_KERNELS
    if (avx2_usable())
        return avx2_kernels;
#endif
    return portable_kernels;
}

const kernel_set &kernels = choose_kernels(std::getenv("VORTANEX_ISA"));
