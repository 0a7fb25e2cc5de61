// SPDX-License-Identifier: MIT
// The few routines the comparison spends its time in, as one complete set
// for each instruction set: the ends of equal and of differing stretches,
// and the line pairs of whole pieces and of a single piece.  The portable
// set is the reference that every other set is tested against; a vector set
// holds its own routine only where that measured clearly faster, and the
// portable one elsewhere.  The set is chosen once, on first use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#if defined(__x86_64__) || defined(__i386__)
#define VORTANEX_AVX2_KERNELS 1
#define VORTANEX_AVX512_KERNELS 1
#endif

struct kernel_set {
    // The set's name, as VORTANEX_ISA gives it.
    const char *name;
    // What a processor needs to run the set, for a message, and whether
    // this one has it, its operating system's part included.
    const char *needs;
    bool (*usable)();

    // Length of the common prefix of a[0..size) and b[0..size): size when
    // the spans are equal.
    std::size_t (*equal_prefix)(const unsigned char *a, const unsigned char *b, std::size_t size);

    // Length of the prefix of a[0..size) and b[0..size) in which every pair
    // differs.
    std::size_t (*differing_prefix)(const unsigned char *a, const unsigned char *b,
                                    std::size_t size);

    // Writes the line pairs of `pieces` whole pieces of report_width pairs,
    // a[16 k] and b[16 k] on at offset + 16 k, whose offsets all have
    // `digits` digits; returns their end.  Nothing is stored past it.
    char *(*put_whole_pieces)(char *out, std::int64_t offset, std::size_t digits,
                              const unsigned char *a, const unsigned char *b, std::size_t pieces);

    // Writes the line pair of one piece of `count` (1 to report_width)
    // pairs; returns its end.  report_width bytes are read at `a` and at
    // `b`, whatever `count`, and the stores may reach past the end, up to
    // line_pair_limit bytes from `out`: the room the caller reserves.
    char *(*put_piece)(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
                       const unsigned char *b, std::size_t count);

    // Length of the prefix of p[0..size) that is all zeros: size when every
    // byte is.  Where one file is a hole, the other's bytes are checked so.
    std::size_t (*zero_prefix)(const unsigned char *p, std::size_t size);
};

// The portable kernels, which a vector set takes where its own would not
// pay.
namespace portable_kernel {
std::size_t equal_prefix(const unsigned char *a, const unsigned char *b, std::size_t size);
std::size_t differing_prefix(const unsigned char *a, const unsigned char *b, std::size_t size);
char *put_whole_pieces(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
                       const unsigned char *b, std::size_t pieces);
char *put_piece(char *out, std::int64_t offset, std::size_t digits, const unsigned char *a,
                const unsigned char *b, std::size_t count);
std::size_t zero_prefix(const unsigned char *p, std::size_t size);
} // namespace portable_kernel

extern const kernel_set portable_kernels;
#ifdef VORTANEX_AVX2_KERNELS
extern const kernel_set avx2_kernels;
// The AVX2 routines that the AVX-512 set takes too.
namespace avx2_kernel {
std::size_t equal_prefix(const unsigned char *a, const unsigned char *b, std::size_t size);
std::size_t differing_prefix(const unsigned char *a, const unsigned char *b, std::size_t size);
std::size_t zero_prefix(const unsigned char *p, std::size_t size);
} // namespace avx2_kernel
#endif
#ifdef VORTANEX_AVX512_KERNELS
extern const kernel_set avx512_kernels;
#endif

// Every set built for this processor family, the fastest first and the
// portable one last.
std::span<const kernel_set *const> built_kernel_sets();

// The set that `setting` (the value of VORTANEX_ISA, or null) names, if
// this processor runs it; else the fastest set it runs.
const kernel_set &choose_kernels(const char *setting);

// The set in use: chosen on first use, from the processor and
// VORTANEX_ISA, and kept.  Every later call costs the test of one pointer.
// Threads that meet the first use together each choose the same set, so
// that no lock is needed (nor a guarded local static, whose runtime support
// would bring the C++ runtime's terminate handler into the program).
inline std::atomic<const kernel_set *> kernels_in_use{nullptr};
inline const kernel_set &kernels()
{
    const kernel_set *chosen = kernels_in_use.load(std::memory_order_acquire);
    if (chosen == nullptr) {
        chosen = &choose_kernels(std::getenv("VORTANEX_ISA"));
        kernels_in_use.store(chosen, std::memory_order_release);
    }
    return *chosen;
}
