#include "engine/sample_loops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Reads and writes the state of a `square_sum` for the loops below.
struct square_sum_access {
    static float* lanes(square_sum& s) { return s.lanes_; }
    static std::size_t whole(const square_sum& s) { return s.whole_; }
    static std::size_t left(const square_sum& s) { return s.count_ - s.fed_; }
    static std::size_t& fed(square_sum& s) { return s.fed_; }
    static double& total(square_sum& s) { return s.total_; }
};

namespace {

constexpr std::size_t step = 16;    // samples per lane step: one per lane
constexpr std::size_t chunk = 256;  // samples per chunk of lane sums

// The loops are written once for a vector of W floats: 4 (SSE2) or 8 (AVX2). A lane step is 16 / W
// vectors, and lane k of a chunk lives in element k mod W of vector k / W, whatever W is.
using float4 = float __attribute__((vector_size(16)));
using float8 = float __attribute__((vector_size(32)));
using access = square_sum_access;

template <typename V>
constexpr std::size_t width = sizeof(V) / sizeof(float);

// Vectors go by reference: a vector argument wider than the baseline's registers would change the ABI.
template <typename V>
[[gnu::always_inline]] inline void load(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline void save(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// The three ways to store, for a vector of samples and for one sample. A copy moves the bits as
// they are, without passing them through an arithmetic register.
struct copy_op {
    template <typename V>
    static void vec(float* dst, const V& x, float) {
        save(dst, x);
    }
    static void one(float* dst, const float* src, float) { std::memcpy(dst, src, sizeof(float)); }
};
struct scale_op {
    template <typename V>
    static void vec(float* dst, const V& x, float gain) {
        const V y = x * gain;
        save(dst, y);
    }
    static void one(float* dst, const float* src, float gain) { *dst = *src * gain; }
};
struct mix_op {
    template <typename V>
    static void vec(float* dst, const V& x, float gain) {
        V d;
        load(d, dst);
        d = d + x * gain;
        save(dst, d);
    }
    static void one(float* dst, const float* src, float gain) { *dst = *dst + *src * gain; }
};

// A chunk's total from its 16 lane sums: lane pairs k and k + 8 added in float, the 8 pairs added
// in double in the order of k.
template <typename V>
[[gnu::always_inline]] inline double chunk_total(const V* lanes) {
    constexpr std::size_t half = 8 / width<V>;
    double total = 0.0;
    for (std::size_t h = 0; h < half; ++h) {
        const V pairs = lanes[h] + lanes[h + half];
        for (std::size_t j = 0; j < width<V>; ++j) total += pairs[j];
    }
    return total;
}

// Ends the chunk of lane sums kept in the sum: its total to the sum, its lanes back to zero.
[[gnu::always_inline]] inline void close_chunk(square_sum& s) {
    float* lanes = access::lanes(s);
    float4 v[4];
    for (std::size_t k = 0; k < 4; ++k) load(v[k], lanes + 4 * k);
    access::total(s) += chunk_total(v);
    std::fill(lanes, lanes + step, 0.0f);
}

// Adds the square of one sample, the next of the level block. Inlined, like every helper of the
// loops, so that each build of the loops keeps to its own instruction set.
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

// With `out`, the samples it points to take the place of `src`'s once those are read, in the same
// pass: a block passed on as it is taken in. `out` never overlaps `dst`, so `dst`, `src` and `out` are
// three separate runs of samples.
template <bool swap>
[[gnu::always_inline]] inline void give_out_one(float* src, const float* out) {
    if constexpr (swap) std::memcpy(src, out, sizeof(float));
}

// Stores one sample, feeds it to the sum and hands out the one in its place.
template <typename Op, bool swap>
[[gnu::always_inline]] inline void store_one(float* dst, float* src, const float* out, float gain, square_sum& s) {
    Op::one(dst, src, gain);
    add_one(s, *src);
    give_out_one<swap>(src, out);
}

// Stores one vector of samples, hands out the vector in its place, and leaves the stored one in `x`.
template <typename Op, bool swap, typename V>
[[gnu::always_inline]] inline void store_vector(float* __restrict dst, float* __restrict src,
                                                const float* __restrict out, float gain, V& x) {
    load(x, src);
    if constexpr (swap) {
        V y;
        load(y, out);
        save(src, y);
    }
    Op::vec(dst, x, gain);
}

// Stores and squares one lane step of 16 samples into the lane sums `acc`.
template <typename Op, bool swap, typename V>
[[gnu::always_inline]] inline void store_step(float* __restrict dst, float* __restrict src, const float* __restrict out,
                                              float gain, V* acc) {
    for (std::size_t v = 0; v < step / width<V>; ++v) {
        V x;
        store_vector<Op, swap>(dst + v * width<V>, src + v * width<V>, out + v * width<V>, gain, x);
        acc[v] = acc[v] + x * x;
    }
}

// Stores and measures chunks one at a time from sample `i` on, while one starts there and the piece
// holds all of it, the level block's last and shorter chunk too: their lane sums start at zero and
// go to the total straight from registers.
template <typename Op, bool swap, typename V>
[[gnu::always_inline]] inline void store_chunks(float* __restrict dst, float* __restrict src,
                                                const float* __restrict out, std::size_t count, float gain,
                                                square_sum& s, std::size_t& i) {
    constexpr std::size_t n = step / width<V>;
    std::size_t& fed = access::fed(s);
    const std::size_t whole = access::whole(s);
    while (fed % chunk == 0 && fed < whole && count - i >= std::min(chunk, whole - fed)) {
        const std::size_t length = std::min(chunk, whole - fed);
        V acc[n] = {};
        for (std::size_t j = i; j < i + length; j += step) store_step<Op, swap>(dst + j, src + j, out + j, gain, acc);
        access::total(s) += chunk_total(acc);
        fed += length;
        i += length;
    }
}

// Stores and measures whole steps of a chunk that the piece began or ends inside of, on the lane sums
// the chunk has so far, and keeps them there for the piece that goes on with it.
template <typename Op, bool swap, typename V>
[[gnu::always_inline]] inline void store_steps_of_chunk(float* __restrict dst, float* __restrict src,
                                                        const float* __restrict out, std::size_t count, float gain,
                                                        square_sum& s, std::size_t& i) {
    constexpr std::size_t n = step / width<V>;
    std::size_t& fed = access::fed(s);
    const std::size_t whole = access::whole(s);
    if (fed >= whole || count - i < step) return;
    const std::size_t chunk_end = std::min(whole, (fed / chunk + 1) * chunk);
    const std::size_t run = std::min(chunk_end - fed, (count - i) / step * step);
    float* lanes = access::lanes(s);
    V acc[n];
    for (std::size_t v = 0; v < n; ++v) load(acc[v], lanes + v * width<V>);
    for (const std::size_t end = i + run; i < end; i += step)
        store_step<Op, swap>(dst + i, src + i, out + i, gain, acc);
    for (std::size_t v = 0; v < n; ++v) save(lanes + v * width<V>, acc[v]);
    fed += run;
    if (fed == chunk_end) close_chunk(s);
}

// Stores one piece and feeds its samples to the level block's sum.
template <typename Op, bool swap, typename V>
[[gnu::always_inline]] inline void store_measured(float* __restrict dst, float* __restrict src,
                                                  const float* __restrict out, std::size_t count, float gain,
                                                  square_sum& s) {
    std::size_t i = 0;
    std::size_t& fed = access::fed(s);
    const std::size_t whole = access::whole(s);
    // One by one up to the next lane step, where this piece began inside one.
    for (; i < count && fed < whole && fed % step != 0; ++i) store_one<Op, swap>(dst + i, src + i, out + i, gain, s);
    // The rest of a chunk this piece began inside of.
    if (fed % chunk != 0) store_steps_of_chunk<Op, swap, V>(dst, src, out, count, gain, s, i);
    store_chunks<Op, swap, V>(dst, src, out, count, gain, s, i);
    // The steps of a chunk this piece ends inside of.
    store_steps_of_chunk<Op, swap, V>(dst, src, out, count, gain, s, i);
    // The rest of the piece: a step it ends inside of, or the block's last samples.
    for (; i < count; ++i) store_one<Op, swap>(dst + i, src + i, out + i, gain, s);
}

template <typename Op, bool swap, typename V>
[[gnu::always_inline]] inline void store_only(float* __restrict dst, float* __restrict src, const float* __restrict out,
                                              std::size_t count, float gain) {
    std::size_t i = 0;
    for (; i + width<V> <= count; i += width<V>) {
        V x;
        store_vector<Op, swap>(dst + i, src + i, out + i, gain, x);
    }
    for (; i < count; ++i) {
        Op::one(dst + i, src + i, gain);
        give_out_one<swap>(src + i, out + i);
    }
}

// Feeds the sums one after the other, each with as many samples as it still takes.
template <typename Op, bool swap, typename V>
[[gnu::always_inline]] inline void store_as(float* dst, float* src, const float* out, std::size_t count, float gain,
                                            square_sum* sums) {
    if (!sums) return store_only<Op, swap, V>(dst, src, out, count, gain);
    for (square_sum* sum = sums; count > 0; ++sum) {
        const std::size_t n = std::min(count, access::left(*sum));
        if (n == 0) continue;
        store_measured<Op, swap, V>(dst, src, out, n, gain, *sum);
        dst += n;
        src += n;
        if constexpr (swap) out += n;
        count -= n;
    }
}

template <typename Op, typename V>
[[gnu::always_inline]] inline void store_swapping_or_not(float* dst, float* src, const float* out, std::size_t count,
                                                         float gain, square_sum* sum) {
    if (out) return store_as<Op, true, V>(dst, src, out, count, gain, sum);
    // Without samples to hand out, `out` is never read; the samples themselves stand in for it, so
    // that no offset is ever taken from a null pointer.
    store_as<Op, false, V>(dst, src, src, count, gain, sum);
}

template <typename V>
[[gnu::always_inline]] inline void store_with(float* dst, float* src, const float* out, std::size_t count,
                                              store_mode mode, float gain, square_sum* sum) {
    switch (mode) {
        case store_mode::copy:
            return store_swapping_or_not<copy_op, V>(dst, src, out, count, gain, sum);
        case store_mode::scale:
            return store_swapping_or_not<scale_op, V>(dst, src, out, count, gain, sum);
        case store_mode::mix:
            return store_swapping_or_not<mix_op, V>(dst, src, out, count, gain, sum);
    }
}

}  // namespace

// Where the processor has AVX2, an AVX2 build of the loops runs eight lanes to an instruction; the
// baseline builds run four. Both take one chunk at a time: the loops are bound by their loads and
// stores, not by the chains of additions, and chunks side by side would only spread the accesses over
// more streams of memory and, in the 32-bit build's eight vector registers, push the lane sums onto
// the stack. Neither build has fused multiply-add, so every product is rounded before it is
// added. On Linux the loader picks the build (not under the sanitizers: the loader runs the
// resolver before their runtime is up, and an instrumented resolver crashes); on Windows, which has
// no such pick, the choice is made once when the module is loaded.
#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__clang__)
namespace {
// The two builds of one function; the loader picks one. Calls reach the pick only from this file.
__attribute__((target("avx2"))) void store_picked(float* dst, float* src, const float* out, std::size_t count,
                                                  store_mode mode, float gain, square_sum* sum) {
    store_with<float8>(dst, src, out, count, mode, gain, sum);
}
__attribute__((target("default"))) void store_picked(float* dst, float* src, const float* out, std::size_t count,
                                                     store_mode mode, float gain, square_sum* sum) {
    store_with<float4>(dst, src, out, count, mode, gain, sum);
}
}  // namespace

void store_samples(float* dst, float* src, const float* out, std::size_t count, store_mode mode, float gain,
                   square_sum* sum) {
    store_picked(dst, src, out, count, mode, gain, sum);
}
#elif (defined(__i386__) || defined(__x86_64__)) && defined(_WIN32) && !defined(__clang__)
namespace {
__attribute__((target("avx2"))) void store_avx2(float* dst, float* src, const float* out, std::size_t count,
                                                store_mode mode, float gain, square_sum* sum) {
    store_with<float8>(dst, src, out, count, mode, gain, sum);
}
void store_baseline(float* dst, float* src, const float* out, std::size_t count, store_mode mode, float gain,
                    square_sum* sum) {
    store_with<float4>(dst, src, out, count, mode, gain, sum);
}
using store_function = void (*)(float*, float*, const float*, std::size_t, store_mode, float, square_sum*);
// Read once as the module loads; this object may be built before the runtime has read the
// processor's features itself. MERIVANE_BASELINE_LOOPS=1 in the environment keeps the baseline build
// on any processor, so that the tests run it on machines that have AVX2 too.
const store_function store_picked = [] {
    __builtin_cpu_init();
    const char* baseline = std::getenv("MERIVANE_BASELINE_LOOPS");
    const bool keep_baseline = baseline && std::strcmp(baseline, "1") == 0;
    return __builtin_cpu_supports("avx2") && !keep_baseline ? store_avx2 : store_baseline;
}();
}  // namespace

void store_samples(float* dst, float* src, const float* out, std::size_t count, store_mode mode, float gain,
                   square_sum* sum) {
    store_picked(dst, src, out, count, mode, gain, sum);
}
#else
void store_samples(float* dst, float* src, const float* out, std::size_t count, store_mode mode, float gain,
                   square_sum* sum) {
    store_with<float4>(dst, src, out, count, mode, gain, sum);
}
#endif
