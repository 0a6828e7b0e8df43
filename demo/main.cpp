// Pushes two generated tracks through the processor and prints what happened.
#include <cstdio>

#include "engine/dsp_vorlend.h"
#include "host/service_impl.h"

int main() {
    auto* processor = new service_impl_t<dsp_vorlend>();
    processor->add_ref();
    std::printf("merivane demo: latency %.3f s\n", processor->latency_seconds());
    processor->release();
    return 0;
}
