// SPDX-License-Identifier: MIT
// Never run: assembled with the checksum kernels' options only so that the
// stack check (check_stack_vector_moves.cmake) sees what those options make
// of wide registers moved to and from the stack. The spills come from the
// compiler (vectors live across a call, whose callee may change every YMM
// and ZMM register); the moves written out below come as they are from the
// assembler, aligned, unless the options turn them into unaligned ones.
#include <immintrin.h>

namespace fwsealcode::probe {

__attribute__((target("avx2"))) void spillYmm(const __m256i* in, __m256i* out, void (*call)()) {
    const __m256i a = _mm256_loadu_si256(in);
    const __m256i b = _mm256_loadu_si256(in + 1);
    call();
    _mm256_storeu_si256(out, _mm256_add_epi64(a, b));
}

__attribute__((target("avx512f"))) void spillZmm(const __m512i* in, __m512i* out, void (*call)()) {
    const __m512i a = _mm512_loadu_si512(in);
    const __m512i b = _mm512_loadu_si512(in + 1);
    call();
    _mm512_storeu_si512(out, _mm512_add_epi64(a, b));
}

void alignedMoves() {
    __asm__ volatile(
        "vmovdqa %%ymm0, -32(%%rsp)\n\t"
        "vmovaps -32(%%rsp), %%ymm0\n\t"
        "vmovapd %%ymm0, -32(%%rsp)\n\t"
        "vmovdqa64 %%zmm0, -64(%%rsp)\n\t"
        "vmovaps -64(%%rsp), %%zmm0" ::
            : "memory");
}

}  // namespace fwsealcode::probe
