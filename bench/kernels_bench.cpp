// SPDX-License-Identifier: MIT
// Throughput of every checksum kernel of the build, beside the references:
// zlib's crc32, libdeflate and ISA-L when installed, an auto-vectorised byte
// sum and memcpy, all at the same sizes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "checksum/kernels/kernels.hpp"

#if defined(FWSEALCODE_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif
#if defined(FWSEALCODE_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

namespace {

namespace kernels = fwsealcode::checksum::kernels;

constexpr std::size_t kSizes[] = {
    64, 1024, 4096, 64 * 1024, 256 * 1024, 16 * 1024 * 1024, 64 * 1024 * 1024};

const std::vector<std::uint8_t>& randomBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937_64 rng(42);
        std::vector<std::uint8_t> out(64 * 1024 * 1024);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(rng());
        }
        return out;
    }();
    return bytes;
}

std::string sizeName(std::size_t size) {
    if (size >= 1024 * 1024) {
        return std::to_string(size / (1024 * 1024)) + "MiB";
    }
    if (size >= 1024) {
        return std::to_string(size / 1024) + "KiB";
    }
    return std::to_string(size) + "B";
}

// A plain byte-sum loop, compiled for AVX2 on x86-64 (for Advanced SIMD,
// the baseline, on AArch64) and left to the compiler's vectoriser: what the
// sum32 kernel must beat.
#if defined(__x86_64__)
#define FWSEALCODE_AUTOVECTORISED_TARGET __attribute__((target("avx2")))
#define FWSEALCODE_AUTOVECTORISED_NAME "sum auto-vectorised avx2 loop"
#else
#define FWSEALCODE_AUTOVECTORISED_TARGET
#define FWSEALCODE_AUTOVECTORISED_NAME "sum auto-vectorised loop"
#endif
FWSEALCODE_AUTOVECTORISED_TARGET std::uint32_t autoVectorisedSum(std::span<const std::uint8_t> b) {
    std::uint32_t sum = 0;
    for (const std::uint8_t val : b) {
        sum += val;
    }
    return sum;
}

template <typename Body>
void registerAt(const std::string& name, Body body) {
    for (const std::size_t size : kSizes) {
        benchmark::RegisterBenchmark(
            (name + "/" + sizeName(size)).c_str(), [body, size](benchmark::State& state) {
                const std::span<const std::uint8_t> bytes(randomBytes().data(), size);
                body(state, bytes);
                state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                        static_cast<std::int64_t>(size));
            });
    }
}

template <typename Kernel>
void registerKernels(std::span<const Kernel> list) {
    for (const Kernel& kernel : list) {
        registerAt(std::string(kernel.name),
                   [kernel](benchmark::State& state, std::span<const std::uint8_t> bytes) {
                       if (!kernel.supports(kernels::cpuFeatures())) {
                           state.SkipWithError("this processor lacks its instructions");
                           return;
                       }
                       for (auto _ : state) {
                           benchmark::DoNotOptimize(kernel.run(0xFFFFFFFFU, bytes));
                       }
                   });
    }
}

// The scan of --detect's first pass: the offsets of each size (the last
// word's three bytes past them), from the tool's starting state.
void registerScanKernels() {
    for (const kernels::ScanKernel& kernel : kernels::scanKernels()) {
        registerAt(std::string(kernel.name), [kernel](benchmark::State& state,
                                                      std::span<const std::uint8_t> bytes) {
            if (!kernel.supports(kernels::cpuFeatures())) {
                state.SkipWithError("this processor lacks its instructions");
                return;
            }
            std::vector<kernels::ScanHit> hits;
            for (auto _ : state) {
                hits.clear();
                benchmark::DoNotOptimize(kernel.run(
                    bytes.data(), bytes.size() - 3, kernels::ScanState{0, 0xFFFFFFFFU},
                    kernels::selectedCrcKernel().run, kernels::selectedSumKernel().run, hits));
            }
        });
    }
}

void registerReferences() {
    registerAt("crc32 zlib", [](benchmark::State& state, std::span<const std::uint8_t> bytes) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
        }
    });
#if defined(FWSEALCODE_HAVE_LIBDEFLATE)
    registerAt("crc32 libdeflate",
               [](benchmark::State& state, std::span<const std::uint8_t> bytes) {
                   for (auto _ : state) {
                       benchmark::DoNotOptimize(libdeflate_crc32(0, bytes.data(), bytes.size()));
                   }
               });
#endif
#if defined(FWSEALCODE_HAVE_ISAL)
    registerAt("crc32 isa-l crc32_gzip_refl",
               [](benchmark::State& state, std::span<const std::uint8_t> bytes) {
                   for (auto _ : state) {
                       benchmark::DoNotOptimize(crc32_gzip_refl(0, bytes.data(), bytes.size()));
                   }
               });
#endif
    registerAt(FWSEALCODE_AUTOVECTORISED_NAME,
               [](benchmark::State& state, std::span<const std::uint8_t> bytes) {
                   for (auto _ : state) {
                       benchmark::DoNotOptimize(autoVectorisedSum(bytes));
                   }
               });
    registerAt("memcpy", [](benchmark::State& state, std::span<const std::uint8_t> bytes) {
        std::vector<std::uint8_t> target(bytes.size());
        for (auto _ : state) {
            std::memcpy(target.data(), bytes.data(), bytes.size());
            benchmark::ClobberMemory();
        }
    });
}

#if defined(__x86_64__)
// The ceiling of the folding kernels: how many carry-less multiplies the core
// retires per second when nothing waits on anything (12 independent chains).
// The 256-bit kernel needs two VPCLMULQDQ per 32 bytes, the 128-bit one two
// PCLMULQDQ per 16 bytes; items/s here over that gives the bytes/s bound.
__attribute__((target("vpclmulqdq,pclmul,avx2"))) void multiplierYmm(benchmark::State& state) {
    __m256i a[12];
    for (int i = 0; i < 12; ++i) {
        a[i] = _mm256_set1_epi64x(i + 1);
    }
    const __m256i k = _mm256_set1_epi64x(0x1234567);
    for (auto _ : state) {
        for (int r = 0; r < 100; ++r) {
            for (auto& x : a) {
                x = _mm256_clmulepi64_epi128(x, k, 0x00);
            }
        }
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1200);
}

// The same for the 512-bit kernel, which needs two VPCLMULQDQ per 64 bytes.
__attribute__((target("vpclmulqdq,pclmul,avx512f"))) void multiplierZmm(benchmark::State& state) {
    __m512i a[12];
    for (int i = 0; i < 12; ++i) {
        a[i] = _mm512_set1_epi64(i + 1);
    }
    const __m512i k = _mm512_set1_epi64(0x1234567);
    for (auto _ : state) {
        for (int r = 0; r < 100; ++r) {
            for (auto& x : a) {
                x = _mm512_clmulepi64_epi128(x, k, 0x00);
            }
        }
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1200);
}

__attribute__((target("pclmul,sse4.1"))) void multiplierXmm(benchmark::State& state) {
    __m128i a[12];
    for (int i = 0; i < 12; ++i) {
        a[i] = _mm_set1_epi64x(i + 1);
    }
    const __m128i k = _mm_set1_epi64x(0x1234567);
    for (auto _ : state) {
        for (int r = 0; r < 100; ++r) {
            for (auto& x : a) {
                x = _mm_clmulepi64_si128(x, k, 0x00);
            }
        }
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1200);
}

void registerLimits() {
    if (kernels::cpuFeatures().vpclmul) {
        benchmark::RegisterBenchmark("limit: vpclmulqdq ymm multiplies", multiplierYmm);
    }
    if (kernels::cpuFeatures().vpclmul && kernels::cpuFeatures().avx512) {
        benchmark::RegisterBenchmark("limit: vpclmulqdq zmm multiplies", multiplierZmm);
    }
    if (kernels::cpuFeatures().pclmul) {
        benchmark::RegisterBenchmark("limit: pclmulqdq xmm multiplies", multiplierXmm);
    }
}
#else
void registerLimits() {}
#endif

}  // namespace

int main(int argc, char** argv) {
    registerKernels(kernels::crcKernels());
    registerKernels(kernels::sumKernels());
    registerScanKernels();
    registerReferences();
    registerLimits();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
