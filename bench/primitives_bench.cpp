// Times each slot of an operation through its stub. Add an operation with
// one Bench(...) call in main: a name, a byte count per call for the rate,
// and a callable run with g_cpuDispatchSlot set to each slot.
#include "block/copy_region/CopyRegion.h"
#include "block/memory/Memory.h"
#include "dispatch/CpuDispatch.h"
#include "mc/MotionCompensation.h"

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
    for (int32_t size : {16, 8, 4}) {
        char name[64];
        std::snprintf(name, sizeof name, "InterpolateLuma (2,2) %dx%d", size, size);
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
    return 0;
}
