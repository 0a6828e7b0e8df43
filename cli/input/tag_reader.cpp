#include "cli/input/tag_reader.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

std::optional<std::string> read_merivane_tag(const std::string& path) {
    // The property map folds every tag kind into upper-case keys, so the name matches without case.
    const TagLib::FileRef file(path.c_str(), false);
    if (file.isNull()) return std::nullopt;
    const TagLib::PropertyMap properties = file.file()->properties();
    const auto found = properties.find(merivane_field);
    if (found == properties.end()) return std::nullopt;
    if (found->second.isEmpty()) return std::string();
    return found->second.front().to8Bit(true);
}

bool write_merivane_tag(const std::string& path, const std::string& value) {
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull()) return false;
    TagLib::PropertyMap properties = file.file()->properties();
    properties.replace(merivane_field, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    file.file()->setProperties(properties);
    return file.save();
}
