/*
 * Pins down the XML reader and writer of property lists from both sides: what must come back
 * unchanged, what must be refused, and the reason given for it. Fragments go through wrap to
 * plist::parseXml, which returns a Dictionary, or a null pointer when the document is refused as a
 * whole. plist::serializeXml returns an optional string, and roundTrip chains the two calls. Since
 * a reader and writer could share the same mistake, pythonReads puts some of the output before an
 * outside parser. The locale test changes the locale and environment of the whole process, so it
 * restores both before checking its results.
 */
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyListXml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

using plist::Dictionary;
using plist::Value;

namespace {

// Returns null when either half fails, so callers assert on the result before using it.
std::shared_ptr<Dictionary> roundTrip(const Dictionary& dict)
{
    auto xml = plist::serializeXml(dict);
    // An EXPECT and not an ASSERT: the fatal macros return without a value and so compile only in
    // functions returning void.
    EXPECT_TRUE(xml.has_value());
    return xml ? plist::parseXml(*xml) : nullptr;
}

std::string wrap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Widens each byte to one 16-bit unit with a zero high half, so 'A' (0x41) becomes 41 00 in
// little-endian order and 00 41 in big-endian. That is right for ASCII input only: the bytes of a
// UTF-8 sequence would each become a character of their own.
std::string utf16(const std::string& ascii, bool littleEndian, bool byteOrderMark)
{
    std::string out;
    if (byteOrderMark)
        out += littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (littleEndian) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

// Whether Python's own property-list reader accepts the document.
bool pythonReads(const std::string& xml)
{
    // A writable array, because mkstemp replaces the six X characters in place with the name it
    // picked.
    char path[] = "/tmp/tonalix-plist-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, xml.data(), xml.size()) != ssize_t(xml.size()))
        return false;
    close(fd);
    std::string command = std::string("/usr/bin/python3 -c 'import plistlib,sys; plistlib.load(open(sys.argv[1],\"rb\"))' ")
        + path + " 2>/dev/null";
    // An exception in plistlib makes the interpreter exit with a non-zero status, and so does the
    // shell when it can't start the interpreter. A false result can therefore also mean that
    // /usr/bin/python3 is not there.
    int status = std::system(command.c_str());
    unlink(path);
    return status == 0;
}

} // namespace

// Puts one value of each kind in a single tree, with numbers at the edges: 4294967295 is the
// largest 32-bit unsigned value, and 18446744073709551615 the largest 64-bit one, which no signed
// type of that width can hold. The text in the array has characters that must be escaped in XML.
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
    // Short decimals would not do for all of these: 1.0f / 3.0f written with six digits as
    // 0.333333 reads back as a different float. 3.4e38f lies just below the largest finite float.
    for (float f : {0.295f, 0.205f, 0.485f, 0.705f, 0.795f, 0.505f, 1.0f / 3.0f, 6500.0f, -0.3f, 1e-7f, 3.4e38f}) {
        Dictionary d;
        d.set("F", f);
        auto back = roundTrip(d);
        ASSERT_TRUE(back);
        float read = back->get("F")->asFloat();
        // Compares the bytes because == is looser: it holds 0.0 and -0.0 equal, for instance.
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

// Covers forms that are equally valid but easy to miss: self-closing elements, a space before the
// slash, blanks around a number, and base64 broken over indented lines. A DOCTYPE that only points
// to an external DTD is accepted, unlike the one with an entity declaration in
// RejectsBadDocumentsWhole.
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
    // AAEC decodes to the bytes 0, 1, 2 and /w== to the single byte 255; the line breaks and
    // indentation between them count for nothing.
    EXPECT_EQ(*d->get("Blob")->data(), (plist::Data{0, 1, 2, 255}));
}

TEST(PropertyListXml, RejectsBadDocumentsWhole)
{
    // The arrays alone go two levels past the limit, before the dictionary around them is counted.
    // They are properly closed, so that depth is the only thing wrong with the document.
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

    // The string alone is as long as the limit, so the tags around it push the document over.
    std::string huge = wrap("<dict><key>A</key><string>" + std::string(plist::kMaxXmlBytes, 'a') + "</string></dict>");
    EXPECT_EQ(plist::parseXml(huge), nullptr);
}

TEST(PropertyListXml, SerializingAControlCharacterFails)
{
    Dictionary d;
    // The literal is split because a hex escape takes in all the hex digits that follow: "\x01b"
    // would be the single character 0x1B.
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
    // LOCPATH is where glibc looks for compiled locales, so it must be set before setlocale is
    // called.
    setenv("LOCPATH", dir, 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Proves that the C library now prints a decimal comma. Without this check the test could pass
    // under a locale that never took effect.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale did not take";

    // Only the calls under test run in the German locale. Their results are kept and asserted
    // after the cleanup, since a failing ASSERT returns at once and would leave the locale,
    // LOCPATH and the folder behind. That is also why a missing xml is handled here with a
    // conditional.
    Dictionary d;
    d.set("X2", 0.295f);
    auto xml = plist::serializeXml(d);
    auto back = xml ? plist::parseXml(*xml) : nullptr;
    // Read from fixed text as well, because a writer and a reader that both used commas would
    // still agree with each other. A strtod that follows the locale would stop at the point and
    // return -0.
    auto other = plist::parseXml(wrap("<dict><key>B</key><real>-0.3</real></dict>"));
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::system((std::string("rm -rf ") + dir).c_str());

    ASSERT_TRUE(xml);
    // This is 0.295f widened to double and written with enough digits to restore it.
    EXPECT_NE(xml->find("<real>0.29499998688697815</real>"), std::string::npos) << *xml;
    EXPECT_EQ(xml->find("0,29"), std::string::npos);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get("X2")->asFloat(), 0.295f);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->get("B")->asFloat(), -0.3f);
}

TEST(PropertyListXml, ManyKeysLoadWithTheLastOfARepeatedKeyInItsFirstPlace)
{
    std::string body = "<dict>";
    constexpr int kKeys = 100000;
    for (int i = 0; i < kKeys; ++i)
        body += "<key>Key" + std::to_string(i) + "</key><real>" + std::to_string(i) + ".5</real>";
    body += "<key>Key7</key><real>-1</real></dict>";  // a repeated key: the last one wins, in its first place
    // How long it takes is measured by bench/file_limits (quadratic lookups
    // took tens of seconds here).
    auto d = plist::parseXml(wrap(body));
    ASSERT_TRUE(d);
    // The repeated Key7 adds no entry: it replaces the value 7.5 with -1 and stays at index 7.
    EXPECT_EQ(d->size(), std::size_t(kKeys));
    EXPECT_EQ(d->get("Key99999")->asDouble(), 99999.5);
    EXPECT_EQ(d->get("Key7")->asDouble(), -1.0);
    EXPECT_EQ(d->entries()[7].first, "Key7");

    // Removing an entry moves the later ones down by one, so Key4 goes from index 3 + 1 to 3.
    // Looking it up by name must still find 4.5 after the shift. A removed key that is set again
    // counts as new and goes to the end, not to its old place.
    EXPECT_TRUE(d->remove("Key3"));
    EXPECT_EQ(d->entries()[3].first, "Key4");
    EXPECT_EQ(d->get("Key4")->asDouble(), 4.5);
    d->set("Key3", 0);
    EXPECT_EQ(d->entries().back().first, "Key3");
}

TEST(PropertyListXml, ReadsTheEncodingsAFileMayDeclareIntoUtf8)
{
    // Declares UTF-16 without saying which byte order. In the cases without a mark, only the
    // position of the zero bytes tells: the opening angle bracket is 3C 00 in one order and 00 3C
    // in the other.
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict><key>Name</key><string>Caf"
                              "</string></dict></plist>";
    std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>Name</key><string>Caf\xE9"
                         "</string></dict></plist>";
    // The bytes inserted below are E9 00 for U+00E9, then the units D83D and DE00. Together they
    // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The explicit length of 6 is needed because
    // the literal contains zero bytes, where a plain C string would end.
    std::string utf16le = utf16(ascii, true, true);
    // U+00E9 and U+1F600 (a surrogate pair) after "Caf".
    utf16le.insert(utf16le.find(utf16("</string>", true, false)), std::string("\xE9\0\x3D\xD8\x00\xDE", 6));
    struct Case {
        const char* name;
        std::string document;
        std::string expected;
    };
    const Case cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + wrap("<dict><key>Name</key><string>Caf\xC3\xA9</string></dict>"),
         "Caf\xC3\xA9"},
        {"ISO-8859-1", latin1, "Caf\xC3\xA9"},
        {"UTF-16LE with a byte-order mark", utf16le, "Caf\xC3\xA9\xF0\x9F\x98\x80"},
        {"UTF-16BE with a byte-order mark", utf16(ascii, false, true), "Caf"},
        {"UTF-16LE without a mark", utf16(ascii, true, false), "Caf"},
        {"UTF-16BE without a mark", utf16(ascii, false, false), "Caf"},
    };
    for (const auto& c : cases) {
        auto d = plist::parseXml(c.document);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(*d->get("Name")->string(), c.expected) << c.name;
        auto xml = plist::serializeXml(*d);
        ASSERT_TRUE(xml) << c.name;
        EXPECT_TRUE(pythonReads(*xml)) << c.name;
    }
}

TEST(PropertyListXml, RefusesTextInvalidInItsEncodingOrInXml)
{
    auto doc = [](const std::string& string) { return wrap("<dict><key>A</key><string>" + string + "</string></dict>"); };
    struct Case {
        std::string document;
        std::string reason;
    };
    // The reasons are compared in full, so a change of wording in the reader has to be made here
    // too. Byte offsets include the byte-order mark: the UTF-16 document has 43 characters, hence
    // 2 + 86 bytes, and the lone surrogate starts at byte 88.
    const Case cases[] = {
        {doc("\xFF"), "the text is not valid UTF-8 (line 3)"},
        {doc("\xC0\xAF"), "the text is not valid UTF-8 (line 3)"},          // overlong '/'
        {doc("\xED\xA0\x80"), "the text is not valid UTF-8 (line 3)"},      // an encoded surrogate
        {doc("\xF4\x90\x80\x80"), "the text is not valid UTF-8 (line 3)"},  // above U+10FFFF
        {doc("a\x07"), "the character U+0007 is not allowed in XML (line 3)"},
        {doc("\xEF\xBF\xBE"), "the character U+FFFE is not allowed in XML (line 3)"},
        {doc("&#7;"), "a character reference names a character XML does not allow (line 3)"},
        {doc("&#x0;"), "a character reference names a character XML does not allow (line 3)"},
        {doc("&#xD800;"), "a character reference names a character XML does not allow (line 3)"},
        {doc("&#99999999999;"), "a character reference is malformed (line 3)"},
        {doc("<!-- \x01 -->"), "the text has an invalid character (line 3)"},
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><plist><dict><key>A</key><string>\xC3\xA9</string></dict></plist>",
         "the text is not valid ASCII (line 1)"},
        {"<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><plist><dict/></plist>",
         "the encoding \"ebcdic-us\" is not supported (UTF-8, UTF-16 or ISO-8859-1)"},
        {utf16("<?xml version=\"1.0\"?><plist><dict/></plist>", true, true) + std::string("\x00\xD8", 2),
         "the UTF-16 text has an unpaired surrogate at byte 88"},
        {utf16("<?xml version=\"1.0\"?><plist><dict/></plist>", true, true) + "x",
         "the UTF-16 text ends in the middle of a character"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(plist::parseXml(c.document, &why), nullptr) << c.document;
        EXPECT_EQ(why, c.reason) << c.document;
    }
    // A reference to an allowed character, and references inside CDATA, are
    // fine; a string of several pieces reads whole.
    auto d = plist::parseXml(doc("&#x1F600;&#9;<![CDATA[&#7;]]> and <!-- a note --> more"));
    ASSERT_TRUE(d);
    // Inside CDATA the text &#7; is five plain characters and not a reference, so it survives as
    // written. The note vanishes but the blanks on both sides of it stay, which leaves two spaces
    // before "more".
    EXPECT_EQ(*d->get("A")->string(), "\xF0\x9F\x98\x80\t&#7; and  more");
}

// Numbers too large for their type are clamped and not refused, so one odd value doesn't cost the
// user the rest of the file. Reals stop at the largest finite double and never become infinite,
// with or without an exponent: LongHuge is about 1.2e408 written out in digits. Integers stop at
// the unsigned 64-bit maximum above and the signed 64-bit minimum below.
TEST(PropertyListXml, AnOutOfRangeNumberReadsAsTheNearestValueAndKeepsTheRest)
{
    auto d = plist::parseXml(wrap("<dict>"
                                  "<key>Huge</key><real>1e400</real>"
                                  "<key>MinusHuge</key><real>-1.5E+999</real>"
                                  "<key>LongHuge</key><real>123456789" + std::string(400, '0') + ".5</real>"
                                  "<key>Tiny</key><real>1e-400</real>"
                                  "<key>MinusTiny</key><real>-0.000" + std::string(400, '0') + "1</real>"
                                  "<key>Big</key><integer>99999999999999999999</integer>"
                                  "<key>MinusBig</key><integer>-99999999999999999999</integer>"
                                  "<key>Contrast</key><real>1.25</real>"
                                  "</dict>"));
    ASSERT_TRUE(d);
    constexpr double kMax = std::numeric_limits<double>::max();
    EXPECT_EQ(d->get("Huge")->asDouble(), kMax);
    EXPECT_EQ(d->get("MinusHuge")->asDouble(), -kMax);
    EXPECT_EQ(d->get("LongHuge")->asDouble(), kMax);
    EXPECT_EQ(d->get("Tiny")->asDouble(), 0.0);
    EXPECT_EQ(d->get("MinusTiny")->asDouble(), 0.0);
    // The comparison with 0.0 also holds for -0.0, so the sign that -1e-404 must keep needs a
    // check of its own.
    EXPECT_TRUE(std::signbit(d->get("MinusTiny")->asDouble()));
    EXPECT_EQ(*d->get("Big"), Value(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(*d->get("MinusBig"), Value(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(d->get("Contrast")->asDouble(), 1.25);
    // Out of range is not malformed: these still spoil the file.
    for (const char* bad : {"<real>1e</real>", "<real>1e400x</real>", "<integer>9999999999999999999x</integer>",
                            "<integer>--1</integer>"})
        EXPECT_EQ(plist::parseXml(wrap(std::string("<dict><key>A</key>") + bad + "</dict>")), nullptr) << bad;
}

TEST(PropertyListXml, TheWriterWritesOnlyWhatReadersAccept)
{
    struct Case {
        const char* name;
        std::string key;
        Value value;
        std::string reason;  // empty: must be written
    };
    // With a limit of 64 the loop adds 61 dictionaries below this one, which itself stands at
    // level 3, so the innermost is at level 64. The chain grows because each inner dictionary is
    // shared with its parent: it is filled after it has been set.
    auto deep = Dictionary::make();
    {
        auto d = deep;
        // Root, "Outer" and this value are three levels: the innermost is at the reader's limit.
        for (int i = 3; i < plist::kMaxNesting; ++i) {
            auto inner = Dictionary::make();
            d->set("D", inner);
            d = inner;
        }
    }
    // One more level around the same chain, which takes it to 65 and just past the limit.
    auto tooDeep = Dictionary::make();
    tooDeep->set("D", deep);
    // The accepted and refused cases stand in pairs around a limit where there is one: the two
    // dates are one second apart. The carriage returns matter because XML readers turn a raw one
    // into a line feed, so it has to be written in a form that survives reading.
    const Case cases[] = {
        {"carriage return and specials", "K\r", Value("a\rb\r\n & <c> ]]>\t"), ""},
        {"supplementary character", "K", Value("\xF0\x9F\x98\x80"), ""},
        {"non-finite real", "K", Value(std::numeric_limits<double>::quiet_NaN()), ""},
        {"last writable date", "K", Value(plist::Date{252423993599.0}), ""},
        {"nesting at the limit", "K", Value(deep), ""},
        {"bell in a string", "Name", Value("a\x07"),
         "the value at \"Outer/Name\" cannot be written: the string it holds the character U+0007, which XML does "
         "not allow"},
        {"Latin-1 byte in a string", "Name", Value("Caf\xE9"),
         "the value at \"Outer/Name\" cannot be written: the string it is not valid UTF-8"},
        {"bad key", "K\xFF", Value(1), "the value at \"Outer/K\xFF\" cannot be written: its key: it is not valid UTF-8"},
        {"year 10000", "K", Value(plist::Date{252423993600.0}),
         "the value at \"Outer/K\" cannot be written: the date is outside the years 1 to 9999"},
        {"nesting beyond the limit", "K", Value(tooDeep), "cannot be written: containers are nested more than 64 deep"},
    };
    for (const auto& c : cases) {
        Dictionary root;
        root.set("Outer", Dictionary::make());
        // Each value sits one level down, so that the reason must give the whole path, such as
        // "Outer/Name", and not just the last key.
        root.dictionary("Outer")->set(c.key, c.value);
        std::string why;
        auto xml = plist::serializeXml(root, &why);
        if (!c.reason.empty()) {
            EXPECT_FALSE(xml) << c.name;
            // Looks for a part of the message, because the path of the case nested too deep is
            // left out of its expected reason.
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
            continue;
        }
        ASSERT_TRUE(xml) << c.name << ": " << why;
        auto back = plist::parseXml(*xml);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->dictionary("Outer")->entries().front().first, c.key) << c.name;
        // NaN is unequal even to itself, so that case is checked only for being written and read
        // without an error.
        if (!c.value.isReal()) {
            EXPECT_EQ(*back, root) << c.name;
        }
        EXPECT_TRUE(pythonReads(*xml)) << c.name;
    }
}
