#pragma once

// How the chain is built once per instruction set. GCC on x86-64 Linux builds
// it for the baseline and x86-64-v3 (AVX2 and FMA) in eight lanes, and for
// x86-64-v4 (AVX-512) in sixteen, one register each; other builds take their
// target's own instructions, in eight lanes.
//
// ThreadSanitizer instruments the load-time picker, which then runs before
// the sanitizer is set up: its builds take the baseline only. The chain itself
// is built once per instruction set as functions of their own, picked at the
// first call rather than at load time, so that a test or a benchmark can run
// any build this processor has.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&                           \
    !defined(__SANITIZE_THREAD__)
#define VEDODU_TARGET_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "arch=x86-64-v3", "default"), flatten))
#define VEDODU_CHAIN_BUILDS 1
#define VEDODU_BUILT_FOR(arch) __attribute__ ((target ("arch=" arch), flatten))
#else
#define VEDODU_TARGET_CLONES
#define VEDODU_CHAIN_BUILDS 0
#endif

#if defined(__GNUC__)
#define VEDODU_FLATTEN __attribute__ ((flatten))
#else
#define VEDODU_FLATTEN
#endif
