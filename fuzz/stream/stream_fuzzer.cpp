// libFuzzer entry: the processor's whole operation stream.
#include <cstdlib>

#include "fuzz/stream/stream_harness.h"

namespace {
stream_limits limits;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A call that takes longer than this, on a sanitized build, is a stall on the audio thread.
    const char* seconds = std::getenv("MERIVANE_FUZZ_CALL_SECONDS");
    limits.call_seconds = seconds ? std::atof(seconds) : 2.0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    run_stream(data, size, limits);
    return 0;
}
