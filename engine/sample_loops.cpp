#include "engine/sample_loops.h"

#include <algorithm>
#include <cstring>

// Reads and writes the state of a `square_sum` for the loops below.
struct square_sum_access {
    static float* lanes(square_sum& s) { return s.lanes_; }
    static std::size_t whole(const square_sum& s) { return s.whole_; }
    static std::size_t& fed(square_sum& s) { return s.fed_; }
    static double& total(square_sum& s) { return s.total_; }
};

namespace {

constexpr std::size_t step = 16;    // samples per lane step: two vectors of 8
constexpr std::size_t chunk = 256;  // samples per chunk of lane sums

using float8 = float __attribute__((vector_size(32)));
using access = square_sum_access;

// Vectors go by reference: a vector argument wider than the baseline's registers would change the ABI.
void load(float8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
void save(float* p, const float8& v) { std::memcpy(p, &v, sizeof v); }

// The three ways to store, for a vector of 8 samples and for one sample. A copy moves the bits
// as they are, without passing them through an arithmetic register.
struct copy_op {
    static void vec(float* dst, const float8& x, float) { save(dst, x); }
    static void one(float* dst, const float* src, float) { std::memcpy(dst, src, sizeof(float)); }
};
struct scale_op {
    static void vec(float* dst, const float8& x, float gain) {
        const float8 y = x * gain;
        save(dst, y);
    }
    static void one(float* dst, const float* src, float gain) { *dst = *src * gain; }
};
struct mix_op {
    static void vec(float* dst, const float8& x, float gain) {
        float8 d;
        load(d, dst);
        d = d + x * gain;
        save(dst, d);
    }
    static void one(float* dst, const float* src, float gain) { *dst = *dst + *src * gain; }
};

// A chunk's total: its 8 lane pairs added in double.
[[gnu::always_inline]] inline double chunk_total(const float8& a, const float8& b) {
    const float8 pairs = a + b;
    double total = 0.0;
    for (int k = 0; k < 8; ++k) total += pairs[k];
    return total;
}

// Ends the chunk of lane sums kept in the sum: its total to the sum, its lanes back to zero.
[[gnu::always_inline]] inline void close_chunk(square_sum& s) {
    float* lanes = access::lanes(s);
    float8 a, b;
    load(a, lanes);
    load(b, lanes + 8);
    access::total(s) += chunk_total(a, b);
    std::fill(lanes, lanes + step, 0.0f);
}

// Adds the square of one sample, the next of the level block. Inlined, like every helper of the loops,
// so that each build of the loops keeps to its own instruction set.
[[gnu::always_inline]] inline void add_one(square_sum& s, float x) {
    std::size_t& fed = access::fed(s);
    if (fed < access::whole(s)) {
        float& lane = access::lanes(s)[fed % step];
        lane = lane + x * x;
        ++fed;
        if (fed % chunk == 0 || fed == access::whole(s)) close_chunk(s);
    } else {
        const double d = x;
        access::total(s) += d * d;
        ++fed;
    }
}

// Stores and measures whole chunks from sample `i` of the piece on, `group` at a time, while the
// piece holds that many: the lane sums of different chunks form independent chains, which the
// processor runs side by side, and the chunks' totals are added in order.
template <typename Op, std::size_t group>
[[gnu::always_inline]] inline void store_chunk_groups(float* __restrict dst, const float* __restrict src,
                                                      std::size_t count, float gain, square_sum& s, std::size_t& i) {
    std::size_t& fed = access::fed(s);
    const std::size_t whole = access::whole(s);
    while (fed % chunk == 0 && fed + group * chunk <= whole && count - i >= group * chunk) {
        float8 a[group] = {}, b[group] = {};
        for (std::size_t j = i; j < i + chunk; j += step) {
            for (std::size_t g = 0; g < group; ++g) {
                float8 x0, x1;
                load(x0, src + j + g * chunk);
                load(x1, src + j + g * chunk + 8);
                Op::vec(dst + j + g * chunk, x0, gain);
                Op::vec(dst + j + g * chunk + 8, x1, gain);
                a[g] += x0 * x0;
                b[g] += x1 * x1;
            }
        }
        for (std::size_t g = 0; g < group; ++g) access::total(s) += chunk_total(a[g], b[g]);
        fed += group * chunk;
        i += group * chunk;
    }
}

template <typename Op>
[[gnu::always_inline]] inline void store_measured(float* __restrict dst, const float* __restrict src, std::size_t count,
                                                  float gain, square_sum& s) {
    std::size_t i = 0;
    std::size_t& fed = access::fed(s);
    const std::size_t whole = access::whole(s);
    // One by one up to the next lane step, where this piece began inside one.
    for (; i < count && fed < whole && fed % step != 0; ++i) {
        Op::one(dst + i, src + i, gain);
        add_one(s, src[i]);
    }
    store_chunk_groups<Op, 4>(dst, src, count, gain, s, i);
    store_chunk_groups<Op, 2>(dst, src, count, gain, s, i);
    // Whole steps, a chunk (or what the piece has of it) at a time, the lanes kept in registers.
    while (fed < whole && count - i >= step) {
        const std::size_t chunk_end = std::min(whole, (fed / chunk + 1) * chunk);
        const std::size_t n = std::min(chunk_end - fed, (count - i) / step * step);
        float* lanes = access::lanes(s);
        float8 a, b;
        load(a, lanes);
        load(b, lanes + 8);
        for (const std::size_t end = i + n; i < end; i += step) {
            float8 x0, x1;
            load(x0, src + i);
            load(x1, src + i + 8);
            Op::vec(dst + i, x0, gain);
            Op::vec(dst + i + 8, x1, gain);
            a += x0 * x0;
            b += x1 * x1;
        }
        save(lanes, a);
        save(lanes + 8, b);
        fed += n;
        if (fed == chunk_end) close_chunk(s);
    }
    // The rest of the piece: a step it ends inside of, or the block's last samples.
    for (; i < count; ++i) {
        Op::one(dst + i, src + i, gain);
        add_one(s, src[i]);
    }
}

template <typename Op>
[[gnu::always_inline]] inline void store_only(float* __restrict dst, const float* __restrict src, std::size_t count,
                                              float gain) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        float8 x;
        load(x, src + i);
        Op::vec(dst + i, x, gain);
    }
    for (; i < count; ++i) Op::one(dst + i, src + i, gain);
}

// Where the platform can pick a function by processor at load time, an AVX2 build of the loops runs
// eight lanes to an instruction. Neither build has fused multiply-add, so every product is rounded
// before it is added, as in the baseline build. Not under the sanitizers: the loader runs the clone's
// resolver before their runtime is up, and an instrumented resolver crashes.
#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__clang__)
#define MERIVANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MERIVANE_CLONES
#endif

MERIVANE_CLONES void store_all(float* dst, const float* src, std::size_t count, store_mode mode, float gain,
                               square_sum* sum) {
    switch (mode) {
        case store_mode::copy:
            return sum ? store_measured<copy_op>(dst, src, count, gain, *sum)
                       : store_only<copy_op>(dst, src, count, gain);
        case store_mode::scale:
            return sum ? store_measured<scale_op>(dst, src, count, gain, *sum)
                       : store_only<scale_op>(dst, src, count, gain);
        case store_mode::mix:
            return sum ? store_measured<mix_op>(dst, src, count, gain, *sum)
                       : store_only<mix_op>(dst, src, count, gain);
    }
}

}  // namespace

void store_samples(float* dst, const float* src, std::size_t count, store_mode mode, float gain, square_sum* sum) {
    store_all(dst, src, count, mode, gain, sum);
}
