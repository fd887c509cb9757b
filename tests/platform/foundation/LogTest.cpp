/*
 * Checks that control characters are turned into visible escapes while ordinary UTF-8 text and
 * backslashes pass unchanged, first on the escaping function alone and then through a log call
 * whose output is captured by a sink.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Log, ControlCharactersInTextFromOutsideAreEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_0001.jpg", "IMG_0001.jpg"},
        {"a\x1b]0;pwned\x07.jpg", "a\\x1b]0;pwned\\x07.jpg"},
        {"two\nlines\r\tand a tab", "two\\nlines\\r\\tand a tab"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},          // CSI as one UTF-8 character
        {"caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d", "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d"},  // text stays
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(foundation::printable(raw), shown) << shown;

    // A log line stays one line whatever it quotes.
    std::vector<std::string> lines;
    // The sink refers to the local vector, so it has to be reset before the test ends.
    foundation::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    foundation::log("%s: not saved", "evil\nname\x1b[2J.jpg");
    foundation::resetLogSink();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "evil\\nname\\x1b[2J.jpg: not saved");
}

} // namespace
