// SPDX-License-Identifier: MIT
// The few routines the comparison spends its time in, as one complete set
// for each instruction set: the ends of equal and of differing stretches,
// and the line pairs of whole pieces and of a single piece.  The portable
// set is the reference that every other set is tested against; a vector set
// holds its own routine only where that measured clearly faster, and the
// portable one elsewhere.  The set is chosen once, before the comparison
// starts.
#pragma once

#include <cstddef>
#include <cstdint>

// The vector sets this target builds.  tests/CMakeLists.txt finds them by
// these names, to run the tests with the portable set too where there are any.
#if defined(__x86_64__) || defined(__i386__)
#define VORTANEX_AVX2_KERNELS 1
#define VORTANEX_AVX512_KERNELS 1
#endif

struct kernel_set {
    const char *name;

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
} // namespace portable_kernel

extern const kernel_set portable_kernels;
#ifdef VORTANEX_AVX2_KERNELS
extern const kernel_set avx2_kernels;
// Whether this processor and its operating system run AVX2 code.
bool avx2_usable();
// The AVX2 routine that the AVX-512 set takes too.
namespace avx2_kernel {
std::size_t differing_prefix(const unsigned char *a, const unsigned char *b, std::size_t size);
} // namespace avx2_kernel
#endif
#ifdef VORTANEX_AVX512_KERNELS
extern const kernel_set avx512_kernels;
// Whether this processor and its operating system run AVX-512 code with
// its byte permutes (VBMI), AVX2 included.
bool avx512_usable();
#endif

// The fastest set this processor runs, unless `setting` (the value of
// VORTANEX_ISA, or null) is "portable".
const kernel_set &choose_kernels(const char *setting);

// The set in use, chosen at start from the processor and VORTANEX_ISA.
extern const kernel_set &kernels;
