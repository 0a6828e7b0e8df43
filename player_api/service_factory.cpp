/*
 * Chains factory records through their constructors, newest first.
 */
#include "player_api/component.h"

namespace {
// Constant initialization sets this before any static record's constructor runs and links itself
// in.
constinit service_factory_base* factories_head = nullptr;
}  // namespace

service_factory_base::service_factory_base(const guid& cls) : next_(factories_head), class_guid_(cls) {
    factories_head = this;
}

service_factory_base* service_factory_base::list_head() { return factories_head; }
