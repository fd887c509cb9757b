#include "settings/SettingsTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Builds new dictionaries on every call, so a test may write to its tree without affecting
// another.
std::shared_ptr<plist::Dictionary> sampleTree()
{
    auto curve = plist::Dictionary::make();
    curve->set("X2", 0.25f);
    auto parameters = plist::Dictionary::make();
    parameters->set("Temperature", 6500);  // an integer where a float is read
    parameters->set("Contrast", 1.2f);
    parameters->set("MatrixIndex", 3u);
    parameters->set("Curve", curve);
    auto root = plist::Dictionary::make();
    root->set("FrontCamera", true);
    root->set("FlashMode", 2u);
    root->set("Level", -2.7);
    root->set("Parameters", parameters);
    return root;
}

} // namespace

TEST(SettingsTree, ReadsEveryNumberAsTheKindAsked)
{
    SettingsTree tree(sampleTree());
    struct Case {
        SettingsSection section;
        const char* key;
        bool asBool;
        std::uint32_t asUnsigned;
        float asFloat;
    };
    // One stored number is read as three kinds. X2 holds 0.25, which is 0 as an unsigned but still
    // true as a bool, so truth has to come from the stored value and not from its truncated form.
    const Case cases[] = {
        {tree.top(), "FrontCamera", true, 1, 1.0f},
        {tree.top(), "FlashMode", true, 2, 2.0f},
        {tree.top(), "Level", true, std::uint32_t(-2), -2.7f},  // truncated toward zero
        {tree.top(), "Missing", false, 0, 0.0f},
        {tree.parameters(), "Temperature", true, 6500, 6500.0f},
        {tree.parameters(), "Contrast", true, 1, 1.2f},
        {tree.parameters(), "MatrixIndex", true, 3, 3.0f},
        {tree.curve(), "X2", true, 0, 0.25f},
        {tree.curve(), "Y5", false, 0, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.section.boolValue(c.key), c.asBool) << c.key;
        EXPECT_EQ(c.section.unsignedValue(c.key), c.asUnsigned) << c.key;
        EXPECT_EQ(c.section.floatValue(c.key), c.asFloat) << c.key;
    }
}

TEST(SettingsTree, WritesReplaceValuesAndChangeNestedDictionariesInPlace)
{
    auto root = sampleTree();
    // These handles are taken before the tree exists, so the checks at the end look at the
    // original objects and would miss a write that went into a copy.
    auto parameters = root->dictionary("Parameters");
    auto curve = parameters->dictionary("Curve");
    SettingsTree tree(root);
    tree.setUnsigned("FlashMode", 0);
    tree.parameters().setFloat("Saturation", 0.5f);
    tree.curve().setFloat("X2", 0.295f);
    tree.setBool("FrontCamera", false);
    EXPECT_EQ(tree.unsignedValue("FlashMode"), 0u);
    EXPECT_FALSE(tree.boolValue("FrontCamera"));
    // The same dictionary objects now hold the new values.
    EXPECT_EQ(parameters->get("Saturation")->asFloat(), 0.5f);
    EXPECT_EQ(curve->get("X2")->asFloat(), 0.295f);
    EXPECT_EQ(root->dictionary("Parameters"), parameters);
}

TEST(SettingsTree, MissingDictionariesAndAnAbsentTreeReadZeroAndDropWrites)
{
    auto root = plist::Dictionary::make();
    SettingsTree noParameters(root);
    noParameters.parameters().setFloat("Saturation", 1.0f);
    noParameters.curve().setFloat("X1", 0.5f);
    EXPECT_EQ(noParameters.parameters().floatValue("Saturation"), 0.0f);
    // A dropped write must not create the missing dictionary either.
    EXPECT_FALSE(root->contains("Parameters"));

    SettingsTree absent;
    absent.setBool("EXPMode", true);
    absent.parameters().setFloat("Temperature", 5000);
    EXPECT_FALSE(absent.isPresent());
    EXPECT_FALSE(absent.boolValue("EXPMode"));
    EXPECT_EQ(absent.parameters().floatValue("Temperature"), 0.0f);
    EXPECT_FALSE(absent.serializeXml().has_value());
}

TEST(SettingsTree, ConcurrentReadersSeeOldOrNewValuesOnly)
{
    SettingsTree tree(sampleTree());
    // The sample has no Saturation. Without this first write the reader could see 0 and count it
    // as torn.
    tree.parameters().setFloat("Saturation", 0.25f);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            float s = tree.parameters().floatValue("Saturation");
            // Exact comparison works because 0.25 and 1.75 are both exact in binary.
            if (s != 0.25f && s != 1.75f)
                ++torn;
            (void)tree.curve().floatValue("X2");
            (void)tree.serializeXml();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        tree.parameters().setFloat("Saturation", (i & 1) ? 0.25f : 1.75f);
        tree.curve().setFloat("X2", float(i) / 20000);
        // The first pass adds a key the sample lacks, so the dictionary also grows while the
        // reader serializes it.
        tree.setUnsigned("TonalixIndex", std::uint32_t(i % 5));
    }
    // The reader loops until this is set, so joining first would never return.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// Numbers written together (setFloats, setCurve) are read together by
// readAtOnce; every write, and only a write, moves the generation on.
TEST(SettingsTree, GroupWritesAreReadWholeAndMoveTheGenerationOnce)
{
    SettingsTree tree(sampleTree());
    const std::uint64_t start = tree.generation();
    (void)tree.parameters().floatValue("Contrast");
    (void)tree.readAtOnce([](const auto&, const auto&, const auto&) {});
    EXPECT_EQ(tree.generation(), start) << "reads change nothing";
    tree.parameters().setFloats({{"Temperature", 4000}, {"Tint", 20}});
    EXPECT_EQ(tree.generation(), start + 1);
    tree.setCurve(settings::kResetCurve);
    EXPECT_EQ(tree.generation(), start + 2);
    EXPECT_EQ(tree.curve().floatValue("Y2"), settings::kResetCurve[1].y);
    tree.reset(sampleTree());
    EXPECT_EQ(tree.generation(), start + 3);
    SettingsTree noCurve(plist::Dictionary::make());
    noCurve.setCurve(settings::kResetCurve);
    EXPECT_EQ(noCurve.curve().floatValue("X2"), 0.0f) << "discarded without a Curve dictionary";

    const char* const keys[] = {"Temperature", "Tint", "Saturation", "Contrast", "Brightness"};
    const auto writeAll = [&](float value) {
        tree.parameters().setFloats(
            {{keys[0], value}, {keys[1], value}, {keys[2], value}, {keys[3], value}, {keys[4], value}});
    };
    writeAll(0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i)
            writeAll(float(i));
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i)
        tree.readAtOnce([&](const auto&, const SettingsSectionReader& parameters, const auto&) {
            const float first = parameters.floatValue(keys[0]);
            for (const char* key : keys)
                torn += parameters.floatValue(key) != first;
        });
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}
