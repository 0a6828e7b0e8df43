// Names shown in the review page and the plots: valid UTF-8 and escaped, whatever bytes they hold.
#include "cli/common/markup_text.h"

#include <gtest/gtest.h>

namespace {

struct markup_case {
    const char* input;
    const char* escaped;
};

TEST(markup_text, escapes_markup_and_replaces_what_is_not_utf8_or_not_text) {
    const markup_case cases[] = {
        {"<img src=x onerror=alert(1)>.flac", "&lt;img src=x onerror=alert(1)&gt;.flac"},
        {"a&b \"q\" 'p'", "a&amp;b &quot;q&quot; &#39;p&#39;"},
        {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB5"},  // kept whole
        {"x\xFF\xFE.wav", "x\xEF\xBF\xBD\xEF\xBF\xBD.wav"},                                          // stray bytes
        {"\xC3", "\xEF\xBF\xBD"},                                                                    // cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                                    // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                                    // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                    // beyond U+10FFFF
        {"a\x01"
         "b\x1B\x7F\tc\n",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD\tc\n"},  // controls
    };
    for (const markup_case& c : cases) EXPECT_EQ(markup_escape(c.input), c.escaped) << c.input;
    EXPECT_EQ(valid_utf8("<a>\xFF"), "<a>\xEF\xBF\xBD");
    EXPECT_EQ(markup_escape(std::string("a\0b", 3)),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
