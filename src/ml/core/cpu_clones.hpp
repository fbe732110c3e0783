// QUORVEL_ML_AVX2_CLONES marks a hot kernel to be compiled twice, for AVX2
// and for the baseline, the loader choosing one for the CPU at start.
//
// Under ThreadSanitizer it marks nothing: the loader runs a clone's
// resolver while it relocates the program, before the sanitizer's runtime
// is set up, and the resolver the sanitizer instruments then crashes the
// program before main. The baseline build alone gives the same bits, since
// no clone is built with fused multiply-adds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUORVEL_ML_AVX2_CLONES
#else
#define QUORVEL_ML_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
