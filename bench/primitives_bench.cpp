// Times each slot of an operation through its stub. Add an operation with
// one Bench(...) call in main: a name, a byte count per call for the rate,
// and a callable run with g_cpuDispatchSlot set to each slot. Each line gives,
// per slot, nanoseconds per call and the speed-up over Generic (x); the
// byte rate of the copies follows in GB/s for the Generic and SSE2 slots.
#include "block/copy_region/CopyRegion.h"
#include "block/deblock/Deblock.h"
#include "block/memory/Memory.h"
#include "block/residual/Residual.h"
#include "block/sad/Sad.h"
#include "block/transform/Transform.h"
#include "block/transform/TransformChroma.h"
#include "block/transform/TransformReconstruct4x4.h"
#include "dispatch/CpuDispatch.h"
#include "mc/MotionCompensation.h"
#include "resize/ResizePlane.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* const kSlotNames[kCpuSlotCount] = {"Generic", "SSE", "SSE2", "SSE3"};
// Part of a name that selects which benchmarks run; null runs them all. It is set from the first
// argument before the first Bench call.
const char* g_filter = nullptr;

// Prints one table row. Generic has to come first in the slot loop, because each ratio divides its
// time, which stays 0 until that slot has been measured. The dispatch slot is global state, so one
// call must finish before the next starts.
template <typename Call>
void Bench(const char* name, double bytesPerCall, Call call) {
    // The match is case-sensitive and may lie anywhere in the name: "Sad8x8" runs the
    // ComputeSad8x8 rows but not ComputeSadSplit8x8.
    if (g_filter && !std::strstr(name, g_filter)) return;
    std::printf("%-34s", name);
    double nsGeneric = 0, nsSse2 = 0;
    for (int slot = 0; slot < kCpuSlotCount; ++slot) {
        g_cpuDispatchSlot.store(static_cast<CpuDispatchSlot>(slot));
        call();  // warm caches and code
        using Clock = std::chrono::steady_clock;
        long calls = 0;
        const Clock::time_point start = Clock::now();
        Clock::duration elapsed{};
        do {
            // Sixteen calls share one clock reading, which keeps the cost of Clock::now small
            // beside calls of a few nanoseconds. The limit is tested after the batch, so a call of
            // 50 ms still runs 16 times, about 800 ms per slot.
            for (int i = 0; i < 16; ++i) call();
            calls += 16;
            elapsed = Clock::now() - start;
        } while (elapsed < std::chrono::milliseconds(200));
        const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / calls;
        if (slot == CPU_SLOT_GENERIC) nsGeneric = ns;
        if (slot == CPU_SLOT_SSE2) nsSse2 = ns;
        // With 100 ns for Generic and 25 ns for this slot the ratio prints as 4.00x. The field is
        // 17 characters wide, to match the header printed in main.
        std::printf(" | %10.1f %5.2fx", ns, nsGeneric / ns);
    }
    // Bytes per nanosecond equal GB/s, with a GB of 10^9 bytes: 65536 bytes in 4096 ns give 16.00.
    // The limit leaves out small blocks, such as the 16x16 copy with its 256 bytes.
    if (bytesPerCall >= 4096)
        std::printf(" | %6.2f / %6.2f GB/s", bytesPerCall / nsGeneric, bytesPerCall / nsSse2);
    std::printf("\n");
    // Setup code between two benchmarks would otherwise run on the last slot measured.
    g_cpuDispatchSlot.store(CPU_SLOT_GENERIC);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_filter = argv[1];
    std::printf("%-34s | %17s | %17s | %17s | %17s\n", "operation (ns per call, x Generic)", "Generic", "SSE",
                "SSE2", "SSE3");
    // Filling the vectors writes to their pages before any timing, so first-touch page faults stay
    // out of the results. 8 MiB holds the largest case, 4 MiB, plus the alignment and the 3-byte
    // offset.
    std::vector<uint8_t> a(8 << 20, 1), b(8 << 20, 2);
    // Moves up to the next multiple of 32: a remainder of 16 adds 16, and a remainder of 0 adds a
    // full 32.
    uint8_t* src = a.data() + 32 - reinterpret_cast<uintptr_t>(a.data()) % 32;
    uint8_t* dst = b.data() + 32 - reinterpret_cast<uintptr_t>(b.data()) % 32;

    for (int32_t n : {64, 4096, 65536, 1 << 20, 4 << 20}) {
        char name[64];
        std::snprintf(name, sizeof name, "ZeroBytes %d", n);
        Bench(name, n, [&] { ZeroBytes(dst, n); });
        std::snprintf(name, sizeof name, "ZeroBytes %d unaligned", n);
        Bench(name, n, [&] { ZeroBytes(dst + 3, n); });
    }
    struct Region {
        int32_t width, height, step;
    };
    for (const Region& r : {Region{16, 16, 64}, Region{64, 4, 64}, Region{720, 576, 768}, Region{1920, 1080, 1920}}) {
        char name[64];
        std::snprintf(name, sizeof name, "CopyRegion %dx%d step %d", r.width, r.height, r.step);
        // The byte count covers the copied pixels and not the gaps between rows: 720x576 at step
        // 768 counts as 414720.
        Bench(name, double(r.width) * r.height, [&] { CopyRegion(src, r.step, dst, r.step, r.width, r.height); });
    }
    for (int32_t size : {16, 8, 4}) {
        char name[64];
        std::snprintf(name, sizeof name, "InterpolateLuma (2,2) %dx%d", size, size);
        // The block starts at row 8, column 8 of a plane of step 64, so a filter that also reads a
        // few rows above and columns to the left stays inside the buffer.
        Bench(name, double(size) * size, [&] { InterpolateLuma(src + 64 * 8 + 8, 64, dst, 16, 2, 2, size, size); });
        std::snprintf(name, sizeof name, "InterpolateLuma (1,3) %dx%d", size, size);
        Bench(name, double(size) * size, [&] { InterpolateLuma(src + 64 * 8 + 8, 64, dst, 16, 1, 3, size, size); });
        std::snprintf(name, sizeof name, "InterpolateChroma (3,5) %dx%d", size / 2, size / 2);
        Bench(name, double(size) * size / 4, [&] { InterpolateChroma(src + 64 * 8 + 8, 64, dst, 16, 3, 5, size / 2, size / 2); });
    }
    for (uint32_t size : {16u, 8u, 4u}) {
        char name[64];
        std::snprintf(name, sizeof name, "AverageBlocks %ux%u", size, size);
        Bench(name, double(size) * size, [&] { AverageBlocks(src, src + 4096, dst, size, size, 16); });
    }

    // Block costs and residuals: a source plane of row step 64 (odd offset:
    // unaligned loads) against a reference plane.
    const int32_t step = 64;
    const uint8_t* plane = src + 64;
    // dst + 64 is still a multiple of 32, so the 3 makes the reference unaligned; the "aligned"
    // rows below pass ref - 3 to undo it.
    const uint8_t* ref = dst + 64 + 3;
    uint32_t sad = 0;
    uint16_t split[16];
    static const char* const kModeNames[] = {"full", "V", "H", "HV"};
    // The cell picks both the name and the last argument, which is 0, 4, 8 and 12 for full, V, H
    // and HV, so the order of kModeNames matters.
    for (uint32_t cell = 0; cell < 4; ++cell) {
        char name[64];
        std::snprintf(name, sizeof name, "ComputeSad16x16 %s", kModeNames[cell]);
        Bench(name, 256, [&] { ComputeSad16x16(plane, step, ref, step, &sad, 4 * cell); });
        std::snprintf(name, sizeof name, "ComputeSad8x8 %s", kModeNames[cell]);
        Bench(name, 64, [&] { ComputeSad8x8(plane, step, ref, step, &sad, 4 * cell); });
    }
    Bench("ComputeSad16x16 full aligned", 256, [&] { ComputeSad16x16(plane, step, ref - 3, step, &sad, 0); });
    Bench("ComputeSad4x4", 16, [&] { ComputeSad4x4(plane, step, ref, step, &sad, 0); });
    Bench("ComputeSadSplit8x8", 256, [&] { ComputeSadSplit8x8(plane, step, ref, step, split, 0); });
    Bench("ComputeSadSplit4x4", 256, [&] { ComputeSadSplit4x4(plane, step, ref, step, split, 0); });
    Bench("ComputeSadSplit4x4 aligned", 256, [&] { ComputeSadSplit4x4(plane, step, ref - 3, step, split, 0); });
    uint8_t edge = 0;
    Bench("DetectEdges16x16 (no early stop)", 256, [&] { DetectEdges16x16(plane, step, 25, 255, &edge); });
    alignas(16) int16_t residual[256];
    int16_t dc[16];
    Bench("ComputeResidual4x4", 16, [&] { ComputeResidual4x4(plane, step, ref, 16, residual, 8, 0, 0, 0, 0); });
    Bench("ComputeChromaResidual8x8", 64, [&] { ComputeChromaResidual8x8(plane, step, ref, 16, dc, residual); });
    Bench("ComputeChromaResidual8x8 sums", 64, [&] { ComputeChromaResidual8x8(plane, step, ref, 16, dc, nullptr); });
    Bench("ComputeLumaResidual16x16", 256, [&] { ComputeLumaResidual16x16(plane, step, ref, 16, dc, residual); });
    Bench("ComputeLumaResidual16x16 aligned", 256,
          [&] { ComputeLumaResidual16x16(plane, step, ref - 3, 16, dc, residual); });
    Bench("ComputeLumaResidual16x16 sums", 256, [&] { ComputeLumaResidual16x16(plane, step, ref, 16, dc, nullptr); });
    {
        // Residual blocks are restored before every call, since the operations work in place.
        const int16_t residual[16] = {12, -7, 30, 4, -2, 9, -15, 1, 5, 5, -8, 22, 0, -3, 7, -11};
        // Indexed by raster position, each entry holds the bit of that coefficient's place in the
        // scan: raster 4 is third in the scan, so entry 4 is 1 << 2 = 0x0004. The zigzag table
        // further down is the inverse mapping, and the two must change together.
        const uint16_t zigzagBits[16] = {0x0001, 0x0002, 0x0020, 0x0040, 0x0004, 0x0010, 0x0080, 0x1000,
                                         0x0008, 0x0100, 0x0800, 0x2000, 0x0200, 0x0400, 0x4000, 0x8000};
        int16_t block[16];
        int8_t nnz;
        uint16_t mask;
        Bench("ForwardTransformQuant4x4 qp 26", 32, [&] {
            // This copy is part of the timed call, so its cost is included in the figure for each
            // slot and pulls the ratios slightly towards 1.
            std::memcpy(block, residual, sizeof block);
            ForwardTransformQuant4x4(block, 26, &nnz, 1, zigzagBits, &mask);
        });
        const int16_t levels[16] = {6, -3, 1, 0, 2, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0};
        Bench("DequantInverseTransformAdd4x4 AC", 16, [&] {
            std::memcpy(block, levels, sizeof block);
            DequantInverseTransformAdd4x4(src, block, nullptr, dst, 16, 64, 26, 1);
        });
        Bench("TransformQuantReconstruct4x4 qp 26", 16, [&] {
            TransformQuantReconstruct4x4(src, 64, src + 4, 64, dst, 64, block, 26, 1, zigzagBits, &nnz, &mask);
        });
        {
            // The CAVLC records of four sparse blocks, by the one-block entry and in one call.
            const uint32_t zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
            // Gathers the scan bits of the nonzero levels. They sit at raster 0, 1, 2, 4, 5, 8 and
            // 12, which gives 0x023F.
            uint16_t levelMask = 0;
            for (int k = 0; k < 16; ++k)
                if (levels[k]) levelMask = static_cast<uint16_t>(levelMask | zigzagBits[k]);
            int16_t four[64];
            for (int j = 0; j < 4; ++j) std::memcpy(four + 16 * j, levels, sizeof levels);
            const uint8_t index[4] = {0, 1, 2, 3};
            const uint16_t masks[4] = {levelMask, levelMask, levelMask, levelMask};
            CavlcRecord records[4];
            // One timed call covers all four blocks, so its nanoseconds compare directly with the
            // batched row below.
            Bench("ComputeCavlcRecord4x4 x4", 64, [&] {
                for (int j = 0; j < 4; ++j) ComputeCavlcRecord4x4(four + 16 * j, 0, zigzag, 9, &records[j]);
            });
            Bench("ComputeCavlcRecords4x4 x4", 64,
                  [&] { ComputeCavlcRecords4x4(four, 0xF, 0, masks, zigzag, index, records); });
        }
        {
            // Both chroma planes: DCs through the quantiser and back, then the
            // planes with two blocks of levels.
            const int16_t sums[8] = {300, -100, 50, 20, 35, -12, 60, 8};
            int16_t dcLevels[8], dcCoeffs[8], chromaBlocks[32];
            int8_t dcCounts[2];
            Bench("ForwardTransformQuantChromaDcs qp 26", 8, [&] {
                std::memcpy(dcLevels, sums, sizeof dcLevels);
                ForwardTransformQuantChromaDcs(dcLevels, dcCoeffs, 26, dcCounts, 1);
            });
            Bench("DequantChromaDcs qp 26", 8, [&] {
                std::memcpy(dcLevels, sums, sizeof dcLevels);
                DequantChromaDcs(dcLevels, 26);
            });
            Bench("DequantInverseTransformAddChroma two coded", 128, [&] {
                std::memcpy(chromaBlocks, levels, sizeof levels);
                std::memcpy(chromaBlocks + 16, levels, sizeof levels);
                // 0x21 has two bits set, as many as there are blocks of levels restored above. The
                // second output plane starts eight rows of step 64 below the first.
                DequantInverseTransformAddChroma(src, 16, sums, chromaBlocks, 0x21, 0x21, dst, dst + 8 * 64, 64, 26);
            });
        }
        // A smooth 16x16 macroblock with steps at every edge, filtered in a plane of step 64.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) src[64 * y + x] = static_cast<uint8_t>(100 + (x / 4) * 5 + (y / 4) * 3 + ((x ^ y) & 1));
        // These limits lie above the steps in the plane, so the H.264 edge conditions can hold: in
        // the top row, x = 3 is 101 and x = 4 is 105, and a vertical edge steps by 4 or 6.
        const uint8_t alpha[2] = {40, 36}, beta[2] = {9, 8};
        const uint8_t tc0[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        const uint8_t bs[16] = {2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};
        // Differs from bs in the first four entries, those of the outer edge, where H.264 allows
        // strength 4.
        const uint8_t bsStrong[16] = {4, 4, 4, 4, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};
        // Row 4, column 4 of the 20x20 patch: filtering the outer edges also reads up to four
        // samples on the far side, so these must exist to the left and above.
        uint8_t* mb = src + 4 * 64 + 4;
        Bench("DeblockLumaVerticalEdges", 256, [&] { DeblockLumaVerticalEdges(mb, 64, alpha, beta, tc0, bs); });
        Bench("DeblockLumaVerticalEdges bS 4", 256, [&] { DeblockLumaVerticalEdges(mb, 64, alpha, beta, tc0, bsStrong); });
        Bench("DeblockLumaHorizontalEdges", 256, [&] { DeblockLumaHorizontalEdges(mb, 64, alpha, beta, tc0, bs); });
        Bench("DeblockLumaHorizontalEdges bS 4", 256, [&] { DeblockLumaHorizontalEdges(mb, 64, alpha, beta, tc0, bsStrong); });
    }

    // Picture resize: the encoder's 1080 to 1088 rows (linear, 8-bit luma
    // plane), and a 2:1 area-averaging downscale of the same plane.
    std::vector<uint8_t> picture(1920 * 1088 + 64, 7), resized(1920 * 1088 + 64);
    // Keeps the low 8 bits, so the samples vary along and between rows: the first sample of row 1
    // is 13441 mod 256 = 129.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + i / 1920);
    Bench("ResizePlane 1920x1080->1088 linear", 1920.0 * 1088, [&] {
        ResizePlane(picture.data(), 1920, 1080, 1920, PrimRect{0, 0, 1920, 1080}, resized.data(), 1920, 1920, 1088, 1.0,
                    1088.0 / 1080, RESIZE_LINEAR);
    });
    // The rate counts source bytes, 1920 * 1080, although a quarter as many are written. The
    // factors are destination over source: 960 / 1920 = 0.5.
    Bench("ResizePlane 1920x1080 super 2:1", 1920.0 * 1080, [&] {
        ResizePlane(picture.data(), 1920, 1080, 1920, PrimRect{0, 0, 1920, 1080}, resized.data(), 960, 960, 540, 0.5,
                    0.5, RESIZE_SUPER);
    });
    return 0;
}
