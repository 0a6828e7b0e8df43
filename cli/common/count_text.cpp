/*
 * Forms plurals by appending "s" alone, so nouns must be regular.
 */
#include "cli/common/count_text.h"

std::string count_text(std::int64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
