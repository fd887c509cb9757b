#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using plist::Dictionary;
using plist::Value;

namespace {

std::shared_ptr<Dictionary> roundTrip(const Dictionary& dict)
{
    auto xml = plist::serializeXml(dict);
    EXPECT_TRUE(xml.has_value());
    return xml ? plist::parseXml(*xml) : nullptr;
}

std::string wrap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

} // namespace

TEST(PropertyListXml, EveryKindRoundTrips)
{
    auto nested = Dictionary::make();
    nested->set("X2", 0.295f);
    nested->set("Empty", Dictionary::make());
    auto array = plist::Array::make();
    array->append(1);
    array->append("two & <three>");
    Dictionary root;
    root.set("Yes", true);
    root.set("No", false);
    root.set("Unsigned", 4294967295u);
    root.set("Signed", -42);
    root.set("Big", 18446744073709551615ull);
    root.set("Real", 3.25);
    root.set("Text", "Tonalix! \xc3\xa9");
    root.set("Blob", plist::Data{0, 1, 2, 254, 255});
    root.set("When", plist::Date{86400.0});
    root.set("List", array);
    root.set("Nested", nested);

    auto back = roundTrip(root);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, root);
    // Insertion order is kept for writing.
    EXPECT_EQ(back->entries().front().first, "Yes");
    EXPECT_EQ(back->entries().back().first, "Nested");
}

TEST(PropertyListXml, FloatsReadBackBitIdentical)
{
    for (float f : {0.295f, 0.205f, 0.485f, 0.705f, 0.795f, 0.505f, 1.0f / 3.0f, 6500.0f, -0.3f, 1e-7f, 3.4e38f}) {
        Dictionary d;
        d.set("F", f);
        auto back = roundTrip(d);
        ASSERT_TRUE(back);
        float read = back->get("F")->asFloat();
        EXPECT_EQ(std::memcmp(&read, &f, sizeof f), 0) << f;
    }
}

TEST(PropertyListXml, NumbersReadAsTheKindAsked)
{
    auto d = plist::parseXml(wrap("<dict><key>T</key><integer>6500</integer><key>B</key><true/>"
                                  "<key>R</key><real>-2.7</real><key>U</key><real>7.9</real></dict>"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get("T")->asFloat(), 6500.0f);
    EXPECT_EQ(d->get("B")->asUInt32(), 1u);
    EXPECT_EQ(d->get("B")->asFloat(), 1.0f);
    EXPECT_EQ(d->get("R")->asInt32(), -2);
    EXPECT_EQ(d->get("U")->asUInt32(), 7u);
    EXPECT_TRUE(d->get("U")->asBool());
}

TEST(PropertyListXml, AcceptsWhatOtherWritersProduce)
{
    const char* doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://example.com/PropertyList-1.0.dtd">
<plist version="1.0">
  <dict>
      <key>Empty</key>
      <dict/>
      <key>Flag</key>
      <false />
      <key>Level</key>
      <integer> 3 </integer>
      <key>Word</key>
      <string/>
      <key>Blob</key>
      <data>
        AAEC
        /w==
      </data>
  </dict>
</plist>
)";
    auto d = plist::parseXml(doc);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->dictionary("Empty") && d->dictionary("Empty")->empty());
    EXPECT_FALSE(d->get("Flag")->asBool());
    EXPECT_EQ(d->get("Level")->asFloat(), 3.0f);
    EXPECT_EQ(*d->get("Word")->string(), "");
    EXPECT_EQ(*d->get("Blob")->data(), (plist::Data{0, 1, 2, 255}));
}

TEST(PropertyListXml, RejectsBadDocumentsWhole)
{
    std::string deep;
    for (int i = 0; i < plist::kMaxNesting + 2; ++i)
        deep += "<array>";
    for (int i = 0; i < plist::kMaxNesting + 2; ++i)
        deep += "</array>";
    const std::string cases[] = {
        "",
        "not xml at all",
        wrap("<dict><key>A</key><integer>1</integer>"),                         // unclosed
        wrap("<array><integer>1</integer></array>"),                            // root not a dictionary
        wrap("<string>x</string>"),
        wrap("<dict><key>A</key></dict>"),                                      // key without value
        wrap("<dict><integer>1</integer></dict>"),                              // value without key
        wrap("<dict><key>A</key><integer>1.5</integer></dict>"),                // bad integer
        wrap("<dict><key>A</key><real>1,5</real></dict>"),                      // decimal comma
        wrap("<dict><key>A</key><blob/></dict>"),                               // unknown element
        wrap("<dict><key>A</key><data>@@@@</data></dict>"),
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">]>"
        "<plist><dict><key>A</key><string>&a;</string></dict></plist>",         // entity declaration
        wrap("<dict><key>A</key>" + deep + "</dict>"),                          // too deep
    };
    for (const auto& text : cases)
        EXPECT_EQ(plist::parseXml(text), nullptr) << text;

    std::string huge = wrap("<dict><key>A</key><string>" + std::string(plist::kMaxXmlBytes, 'a') + "</string></dict>");
    EXPECT_EQ(plist::parseXml(huge), nullptr);
}

TEST(PropertyListXml, SerializingAControlCharacterFails)
{
    Dictionary d;
    d.set("Bad", std::string("a\x01" "b"));
    EXPECT_FALSE(plist::serializeXml(d).has_value());
}

TEST(PropertyListXml, DecimalCommaLocaleChangesNothing)
{
    // Build a German locale in a private folder: the machine may have none.
    char dir[] = "/tmp/tonalix-locale-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string command = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    setenv("LOCPATH", dir, 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale did not take";

    Dictionary d;
    d.set("X2", 0.295f);
    auto xml = plist::serializeXml(d);
    auto back = xml ? plist::parseXml(*xml) : nullptr;
    auto other = plist::parseXml(wrap("<dict><key>B</key><real>-0.3</real></dict>"));
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::system((std::string("rm -rf ") + dir).c_str());

    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<real>0.29499998688697815</real>"), std::string::npos) << *xml;
    EXPECT_EQ(xml->find("0,29"), std::string::npos);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get("X2")->asFloat(), 0.295f);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->get("B")->asFloat(), -0.3f);
}
