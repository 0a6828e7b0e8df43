/*
 * Resolves a class id to its sole service and throws unless exactly one exists.
 */
#include "player_api/exceptions.h"
#include "player_api/host_api.h"

service_base* find_single_service(host_api& api, const guid& cls) {
    service_class_ref ref = api.find_service_class(cls);
    // An unknown class counts as zero, so it too throws as not found.
    const std::size_t count = ref ? api.service_count(ref) : 0;
    if (count == 0) throw exception_service_not_found();
    if (count > 1) throw exception_service_duplicated();
    service_base* out = nullptr;
    if (!api.create_service(out, ref, 0) || !out) throw exception_bug_check();
    return out;
}
