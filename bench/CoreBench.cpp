// What this machine's core does with the kind of work the chain gives it: the
// clock, the throughput of 512-bit multiply-adds, permutes and divisions, and
// how that throughput falls when each vector's work is one long chain of
// dependent multiply-adds, as in the chain's passes (a vector's work there is a
// chain of 57 to 95 cycles). The figures say where the chain's floor is on the
// machine at hand; they time no code of the plug-in.

#include <benchmark/benchmark.h>

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define VEDODU_CORE_BENCH 1
#include <immintrin.h>
#endif

namespace
{
#if VEDODU_CORE_BENCH

bool hasAvx512()
{
    return __builtin_cpu_supports ("avx512f");
}

void skipWithoutAvx512 (benchmark::State& state)
{
    state.SkipWithError ("no AVX-512 on this machine");
}

/** Four dependent adds an iteration, one a cycle: the clock. */
void BM_CoreClock (benchmark::State& state)
{
    std::uint64_t x = 1;
    for (auto _ : state)
    {
        for (int i = 0; i < 1000; ++i)
            asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
    }
    benchmark::DoNotOptimize (x);
    state.counters["clock"] = benchmark::Counter (4000.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

/** Twelve independent operations at a time: the pipes' own throughput. */
template <int kind>
__attribute__ ((target ("avx512f"), noinline)) void independent (std::int64_t n, __m512* out)
{
    const __m512 m = _mm512_set1_ps (0.999f), c = _mm512_set1_ps (0.001f), d = _mm512_set1_ps (1.0001f);
    const __m512i rotate = _mm512_set_epi32 (14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15);
    __m512 a[12];
    for (int i = 0; i < 12; ++i)
        a[i] = _mm512_set1_ps ((float) i + 1.0f);

    for (std::int64_t k = 0; k < n; ++k)
    {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i)
        {
            if constexpr (kind == 0)
                a[i] = _mm512_fmadd_ps (a[i], m, c);
            else if constexpr (kind == 1)
                a[i] = _mm512_mask_permutexvar_ps (a[i], 0xffff, rotate, a[i]);
            else
                a[i] = _mm512_div_ps (a[i], d);
        }
    }

    for (int i = 1; i < 12; ++i)
        a[0] = _mm512_add_ps (a[0], a[i]);
    *out = a[0];
}

template <int kind>
void BM_CoreThroughput (benchmark::State& state)
{
    if (!hasAvx512())
        return skipWithoutAvx512 (state);

    __m512 out;
    for (auto _ : state)
        independent<kind> (1000, &out);
    benchmark::DoNotOptimize (out);
    state.counters["ops"] = benchmark::Counter (12000.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

/** 32 independent vectors a pass, each a chain of `depth` dependent
    multiply-adds, 4 cycles each: the pipes could take two a cycle, if the
    core held enough vectors in flight. */
template <int depth>
__attribute__ ((target ("avx512f"), noinline)) void chains (float* data, int passes)
{
    const __m512 m = _mm512_set1_ps (0.999f), c = _mm512_set1_ps (0.001f);
    for (int p = 0; p < passes; ++p)
    {
        for (int v = 0; v < 32; ++v)
        {
            __m512 x = _mm512_load_ps (data + 16 * v);
#pragma GCC unroll 64
            for (int i = 0; i < depth; ++i)
                x = _mm512_fmadd_ps (x, m, c);
            _mm512_store_ps (data + 16 * v, x);
        }
    }
}

template <int depth>
void BM_CoreChainedFma (benchmark::State& state)
{
    if (!hasAvx512())
        return skipWithoutAvx512 (state);

    alignas (64) static float data[32 * 16] = {};
    for (auto _ : state)
    {
        chains<depth> (data, 100);
        benchmark::ClobberMemory();
    }
    state.counters["fma"] =
        benchmark::Counter (3200.0 * depth * (double) state.iterations(), benchmark::Counter::kIsRate);
}
#endif
} // namespace

#if VEDODU_CORE_BENCH
BENCHMARK (BM_CoreClock);
BENCHMARK (BM_CoreThroughput<0>)->Name ("BM_CoreThroughput/fma");
BENCHMARK (BM_CoreThroughput<1>)->Name ("BM_CoreThroughput/permute");
BENCHMARK (BM_CoreThroughput<2>)->Name ("BM_CoreThroughput/divide");
BENCHMARK (BM_CoreChainedFma<4>)->Name ("BM_CoreChainedFma/16_cycles");
BENCHMARK (BM_CoreChainedFma<8>)->Name ("BM_CoreChainedFma/32_cycles");
BENCHMARK (BM_CoreChainedFma<12>)->Name ("BM_CoreChainedFma/48_cycles");
BENCHMARK (BM_CoreChainedFma<16>)->Name ("BM_CoreChainedFma/64_cycles");
BENCHMARK (BM_CoreChainedFma<24>)->Name ("BM_CoreChainedFma/96_cycles");
#endif

BENCHMARK_MAIN();
