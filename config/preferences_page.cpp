/*
 * Hands out the preferences page object by class id and gives the GUID of the page it sits under.
 */
#include "config/preferences_page.h"

// TODO(page): the dialog itself.
bool config_vorlend::query_interface(service_base*& out, const guid& cls) {
    if (!(cls == preferences_page_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}

window_handle config_vorlend::create_page(window_handle) { return nullptr; }

guid config_vorlend::parent_page_guid() {
    return guid{0x67508677, 0xcfcc, 0x4a1c, {0x92, 0x1c, 0x49, 0xb3, 0x9c, 0xc5, 0xb9, 0x86}};
}
