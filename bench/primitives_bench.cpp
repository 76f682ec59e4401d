// Times each slot of an operation through its stub. Add an operation with
// one Bench(...) call in main: a name, a byte count per call for the rate,
// and a callable run with g_cpuDispatchSlot set to each slot.
#include "block/copy_region/CopyRegion.h"
#include "block/deblock/Deblock.h"
#include "block/memory/Memory.h"
#include "block/transform/Transform.h"
#include "dispatch/CpuDispatch.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* const kSlotNames[kCpuSlotCount] = {"Generic", "SSE", "SSE2", "SSE3"};
const char* g_filter = nullptr;

template <typename Call>
void Bench(const char* name, double bytesPerCall, Call call) {
    if (g_filter && !std::strstr(name, g_filter)) return;
    std::printf("%-34s", name);
    for (int slot = 0; slot < kCpuSlotCount; ++slot) {
        g_cpuDispatchSlot.store(static_cast<CpuDispatchSlot>(slot));
        call();  // warm caches and code
        using Clock = std::chrono::steady_clock;
        long calls = 0;
        const Clock::time_point start = Clock::now();
        Clock::duration elapsed{};
        do {
            for (int i = 0; i < 16; ++i) call();
            calls += 16;
            elapsed = Clock::now() - start;
        } while (elapsed < std::chrono::milliseconds(200));
        const double seconds = std::chrono::duration<double>(elapsed).count();
        std::printf(" %7s %8.2f GB/s", kSlotNames[slot], bytesPerCall * calls / seconds / 1e9);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_filter = argv[1];
    std::vector<uint8_t> a(8 << 20, 1), b(8 << 20, 2);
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
        Bench(name, double(r.width) * r.height, [&] { CopyRegion(src, r.step, dst, r.step, r.width, r.height); });
    }
    {
        // Residual blocks are restored before every call, since the operations work in place.
        const int16_t residual[16] = {12, -7, 30, 4, -2, 9, -15, 1, 5, 5, -8, 22, 0, -3, 7, -11};
        const int16_t inverseZigzag[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
        int16_t block[16];
        int8_t nnz;
        uint8_t last;
        Bench("ForwardTransformQuant4x4 qp 26", 32, [&] {
            std::memcpy(block, residual, sizeof block);
            ForwardTransformQuant4x4(block, 26, &nnz, 1, inverseZigzag, &last);
        });
        const int16_t levels[16] = {6, -3, 1, 0, 2, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0};
        Bench("DequantInverseTransformAdd4x4 AC", 16, [&] {
            std::memcpy(block, levels, sizeof block);
            DequantInverseTransformAdd4x4(src, block, nullptr, dst, 16, 64, 26, 1);
        });
        // A smooth 16x16 macroblock with steps at every edge, filtered in a plane of step 64.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) src[64 * y + x] = static_cast<uint8_t>(100 + (x / 4) * 5 + (y / 4) * 3 + ((x ^ y) & 1));
        const uint8_t alpha[2] = {40, 36}, beta[2] = {9, 8};
        const uint8_t tc0[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        const uint8_t bs[16] = {2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};
        const uint8_t bsStrong[16] = {4, 4, 4, 4, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};
        uint8_t* mb = src + 4 * 64 + 4;
        Bench("DeblockLumaVerticalEdges", 256, [&] { DeblockLumaVerticalEdges(mb, 64, alpha, beta, tc0, bs); });
        Bench("DeblockLumaVerticalEdges bS 4", 256, [&] { DeblockLumaVerticalEdges(mb, 64, alpha, beta, tc0, bsStrong); });
        Bench("DeblockLumaHorizontalEdges", 256, [&] { DeblockLumaHorizontalEdges(mb, 64, alpha, beta, tc0, bs); });
        Bench("DeblockLumaHorizontalEdges bS 4", 256, [&] { DeblockLumaHorizontalEdges(mb, 64, alpha, beta, tc0, bsStrong); });
    }
    return 0;
}
