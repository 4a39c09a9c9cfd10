#pragma once
// The values the interface's fuzzers draw a request's fields from: mostly
// valid ones, mixed with zero, all-ones, the largest counts, values just
// past the valid ones, out-of-range enumerations, nulls and numbers that
// are none. Seeded, so that a seed names one run exactly.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace rhi_fuzz {

class Values {
public:
    // Seeds a step apart in the stream's own increment would give one
    // stream shifted: the seed is spread by another odd constant first.
    explicit Values(uint64_t seed) : state(seed * 0xD1B54A32D192ED03ull + 0x8CB92BA72F3D8DD7ull) {}

    uint64_t next() {
        // splitmix64: every seed gives a full-period, well-mixed stream.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }

    // A count or index: from [lo, hi] two times in three, else one of the
    // values a bad request brings.
    uint32_t u32(uint32_t lo, uint32_t hi) {
        if (below(3) != 0) return lo + below(hi - lo + 1);
        switch (below(6)) {
        case 0: return 0;
        case 1: return UINT32_MAX;
        case 2: return UINT32_MAX - 1;
        case 3: return hi + 1;
        case 4: return 0x80000000u;
        default: return uint32_t(next());
        }
    }
    uint64_t u64(uint64_t lo, uint64_t hi) {
        if (below(3) != 0) return lo + next() % (hi - lo + 1);
        switch (below(5)) {
        case 0: return 0;
        case 1: return UINT64_MAX;
        case 2: return uint64_t(1) << 63;
        case 3: return hi + 1;
        default: return next();
        }
    }
    // An enumeration whose valid values are 0..last.
    template <typename E> E enumeration(E last) {
        const uint32_t l = static_cast<uint32_t>(last);
        if (below(4) != 0) return static_cast<E>(below(l + 1));
        const uint32_t odd[] = {l + 1, UINT32_MAX, 0x7FFFFFFFu, uint32_t(next())};
        return static_cast<E>(odd[below(4)]);
    }
    // A bit set of the valid bits `mask`, now and then with others.
    uint32_t bits(uint32_t mask) {
        const uint32_t v = uint32_t(next()) & mask;
        return chance(15) ? v | uint32_t(next()) : v;
    }
    float f32(float lo, float hi) {
        if (below(3) != 0) return lo + (hi - lo) * float(below(1001)) / 1000.0f;
        const float odd[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e30f};
        return odd[below(6)];
    }
    template <typename T> T* orNull(T* valid) { return chance(12) ? nullptr : valid; }
    // A whole record as no caller fills one: all zero, all 0xFF or noise.
    void wholeRecord(void* record, size_t size) {
        const uint32_t kind = below(3);
        auto* bytes = static_cast<unsigned char*>(record);
        for (size_t i = 0; i < size; i++) bytes[i] = kind == 0 ? 0 : kind == 1 ? 0xFF : (unsigned char)next();
    }

private:
    uint64_t state;
};

} // namespace rhi_fuzz
