/*
 * Checks the parameter value that stills and live frames share: how it is built from a settings
 * tree, and how LiveParameters keeps it and replaces it after a write. The table cases compare the
 * built value with an expected one written by hand and with keyByKey, a second reading of the same
 * tree. The last test lets one thread rewrite the curve while another takes live and still values,
 * and counts curves that mix two writes.
 */
#include "effects/EffectChain.h"
#include "effects/EffectParameters.h"

#include "effects/ColorMatrixLooks.h"
#include "platform/foundation/PropertyListXml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace effects {
namespace {

std::shared_ptr<plist::Dictionary> defaultSettings()
{
    auto root = plist::readFile(std::string(TONALIX_SOURCE_DIR) + "/resources/Settings.plist");
    EXPECT_TRUE(root);
    return root;
}

// The parameters as the chain used to read them, one key at a time from the
// tree as each step needed it: what the value must keep giving.
EffectParameters keyByKey(const SettingsTree& settings)
{
    const SettingsSectionReader parameters = settings.parameters();
    const SettingsSectionReader curve = settings.curve();
    EffectParameters p;
    p.temperature = parameters.floatValue(settings::kTemperature);
    p.tint = parameters.floatValue(settings::kTint);
    const float intensity = parameters.floatValue(settings::kVignetteIntensity);
    // The comparison is also false for NaN, so NaN becomes 0 just as -0.5 does, while 0.8 passes
    // through.
    p.vignetteIntensity = intensity > 0 ? intensity : 0;  // the step was left out otherwise
    p.vignetteRadius = parameters.floatValue(settings::kVignetteRadius);
    for (std::size_t i = 0; i < settings::kCurvePointCount; ++i)
        p.curve[i] = {curve.floatValue(settings::kCurveX[i]), curve.floatValue(settings::kCurveY[i])};
    p.saturation = parameters.floatValue(settings::kSaturation);
    p.brightness = parameters.floatValue(settings::kBrightness);
    p.contrast = parameters.floatValue(settings::kContrast);
    p.look = colorMatrixLook(parameters);
    // A missing number reads as 0, which here would mean no look. Asking for the key first lets a
    // file that names a look but no strength have it in full.
    const float strength = parameters.contains(settings::kLookStrength) ? parameters.floatValue(settings::kLookStrength)
                                                                        : settings::kFullLookStrength;
    // At 0 or below, the file name is not read either, so the value equals one with no look file
    // at all.
    if (strength > 0) {
        p.lookFile = parameters.stringValue(settings::kLookFile);
        // Capped from above only, since the test before has ruled out 0 and below: 3 becomes 1,
        // and 0.25 stays.
        p.lookStrength = std::min(strength, settings::kFullLookStrength);
    }
    // Read from the tree itself, not from its parameters section.
    p.frontCamera = settings.boolValue(settings::kFrontCamera);
    return p;
}

struct Case {
    const char* name;
    void (*change)(SettingsTree&);
    // Starts from a default-constructed value, which the first case shows to be equal to what the
    // default file gives.
    void (*expect)(EffectParameters&);  // applied to the neutral value
};

// NaN does not equal itself, so one that slipped through into the built value would fail the
// comparison as well.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keys are written here as plain strings, while keyByKey reads them through the settings
// constants, so a constant whose spelling changed would make these cases fail.
const Case kCases[] = {
    {"the default file is neutral", [](SettingsTree&) {}, [](EffectParameters&) {}},
    {"temperature and tint",
     [](SettingsTree& s) {
         s.parameters().setFloat("Temperature", 4000);
         s.parameters().setFloat("Tint", -30);
     },
     [](EffectParameters& p) { p.temperature = 4000, p.tint = -30; }},
    {"temperature beyond the sliders is kept",
     [](SettingsTree& s) { s.parameters().setFloat("Temperature", 25000); },
     [](EffectParameters& p) { p.temperature = 25000; }},
    {"vignette negative reads as none",
     [](SettingsTree& s) {
         // The radius is kept although the negative intensity is dropped: each field is read for
         // itself.
         s.parameters().setFloat("VignetteIntensity", -0.5f);
         s.parameters().setFloat("VignetteRadius", 3);
     },
     [](EffectParameters& p) { p.vignetteRadius = 3; }},
    {"vignette NaN without defaults reads as 0",
     [](SettingsTree& s) { s.parameters().setFloat("VignetteIntensity", kNaN); }, [](EffectParameters&) {}},
    {"vignette on",
     [](SettingsTree& s) { s.parameters().setFloat("VignetteIntensity", 0.8f); },
     [](EffectParameters& p) { p.vignetteIntensity = 0.8f; }},
    {"curve outside 0..1, in stored order",
     [](SettingsTree& s) {
         // Keys count from 1 and the array from 0, so X2 is curve[1] and Y5 is curve[4]. The 1.5
         // is not clamped, nor are the points sorted.
         s.curve().setFloat("X2", 0.8f);
         s.curve().setFloat("Y5", 1.5f);
     },
     [](EffectParameters& p) { p.curve[1].x = 0.8f, p.curve[4].y = 1.5f; }},
    {"colour controls",
     [](SettingsTree& s) {
         s.parameters().setFloat("Saturation", 0);
         s.parameters().setFloat("Contrast", 2.5f);
         s.parameters().setFloat("Brightness", -0.2f);
     },
     [](EffectParameters& p) { p.saturation = 0, p.contrast = 2.5f, p.brightness = -0.2f; }},
    {"look 1 with XProIndex 2 is its second variant",
     [](SettingsTree& s) {
         // XProIndex 2 gives variant 1 of look 1, whereas BWIndex 2 in the next case gives variant
         // 2 of look 4: the two indexes are not mapped alike.
         s.parameters().setUnsigned("MatrixIndex", 1);
         s.parameters().setUnsigned("XProIndex", 2);
     },
     [](EffectParameters& p) { p.look = colorMatrixLook(1, 1); }},
    {"look 4 with BWIndex 2",
     [](SettingsTree& s) {
         s.parameters().setUnsigned("MatrixIndex", 4);
         s.parameters().setUnsigned("BWIndex", 2);
     },
     [](EffectParameters& p) { p.look = colorMatrixLook(4, 2); }},
    {"look 4 with BWIndex 4 is none",
     [](SettingsTree& s) {
         // No variant has this index, so the look stays empty as in the neutral value.
         s.parameters().setUnsigned("MatrixIndex", 4);
         s.parameters().setUnsigned("BWIndex", 4);
     },
     [](EffectParameters&) {}},
    {"look 8 is none", [](SettingsTree& s) { s.parameters().setUnsigned("MatrixIndex", 8); },
     [](EffectParameters&) {}},
    {"a look file without a strength is at full strength",
     [](SettingsTree& s) { s.parameters().setString("LookFile", "warm.cube"); },
     [](EffectParameters& p) { p.lookFile = "warm.cube"; }},
    {"a look strength above 1 is 1",
     [](SettingsTree& s) {
         // The expected value leaves lookStrength at its default, which is already the full
         // strength that 3 is cut down to.
         s.parameters().setString("LookFile", "warm.cube");
         s.parameters().setFloat("LookStrength", 3);
     },
     [](EffectParameters& p) { p.lookFile = "warm.cube"; }},
    {"a look strength of 0 or below is no look",
     [](SettingsTree& s) {
         s.parameters().setString("LookFile", "warm.cube");
         s.parameters().setFloat("LookStrength", -1);
     },
     [](EffectParameters&) {}},
    {"a look strength between",
     [](SettingsTree& s) {
         s.parameters().setString("LookFile", "warm.cube");
         s.parameters().setFloat("LookStrength", 0.25f);
     },
     [](EffectParameters& p) { p.lookFile = "warm.cube", p.lookStrength = 0.25f; }},
    {"the front camera", [](SettingsTree& s) { s.setBool("FrontCamera", true); },
     [](EffectParameters& p) { p.frontCamera = true; }},
    {"no Parameters at all: every number reads as 0",
     [](SettingsTree& s) { s.reset(plist::Dictionary::make()); },
     [](EffectParameters& p) {
         // Only fields whose neutral value is not 0 need setting. lookStrength is left alone,
         // because a missing strength means full and not 0.
         p = {};
         p.temperature = p.vignetteRadius = p.saturation = p.contrast = 0;
         p.curve = {};
     }},
    {"an absent tree reads as 0 too", [](SettingsTree& s) { s.reset(nullptr); },
     [](EffectParameters& p) {
         p.temperature = p.vignetteRadius = p.saturation = p.contrast = 0;
         p.curve = {};
     }},
};

// Two comparisons per case: the handwritten value pins the result, and keyByKey confirms it by a
// separate reading of the same changed tree.
TEST(EffectParameters, BuiltFromTheTreeAsTheChainReadItKeyByKey)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SettingsTree tree(defaultSettings());
        c.change(tree);
        EffectParameters expected;
        c.expect(expected);
        const EffectParameters built = EffectParameters::fromSettings(tree);
        EXPECT_EQ(built, expected);
        EXPECT_EQ(built, keyByKey(tree));
    }
}

TEST(EffectParameters, ANumberThatIsNotFiniteReadsAsTheDefaultFilesValue)
{
    SettingsTree tree(defaultSettings());
    // With defaults set, a number that is not finite is replaced by the default file's: saturation
    // goes back to 1 and Y3 to its neutral value. Without them, NaN reads as 0, as the vignette
    // case in the table shows.
    tree.setDefaults(defaultSettings());
    tree.parameters().setFloat("Saturation", kNaN);
    tree.curve().setFloat("Y3", std::numeric_limits<float>::infinity());
    EXPECT_EQ(EffectParameters::fromSettings(tree), EffectParameters{});
}

TEST(LiveParameters, AWriteIsSeenByTheNextFrameAndTheValueIsBuiltOnlyThen)
{
    SettingsTree tree(defaultSettings());
    LiveParameters live(tree);
    auto first = live.current();
    ASSERT_TRUE(first);
    // Compares pointers: with no write in between, the same object is handed out again instead of
    // an equal new one.
    EXPECT_EQ(live.current(), first) << "no write, the same value";

    tree.parameters().setFloat("Saturation", 0.5f);
    // A write leads to a new object and leaves the old one alone, so a frame still holding the
    // first value keeps a consistent set of parameters.
    auto second = live.current();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->saturation, 0.5f);
    EXPECT_EQ(first->saturation, 1.0f) << "a value given out never changes";
    EXPECT_EQ(live.current(), second);

    tree.setCurve(settings::kResetCurve);
    EXPECT_EQ(live.current()->curve, settings::kResetCurve);
    // Replacing the whole tree must be noticed just like a single write, although the live object
    // was made before it.
    tree.reset(defaultSettings());
    EXPECT_EQ(*live.current(), EffectParameters{});
    // The live value is the one a still builds from the same settings.
    tree.parameters().setUnsigned("MatrixIndex", 3);
    EXPECT_EQ(*live.current(), EffectParameters::fromSettings(tree));
}

// The panel rewrites the curve while frames are rendered: every frame, and
// every still, has one whole curve, the old or the new, never points of both.
TEST(LiveParameters, AFrameNeverSeesHalfOfACurveWrite)
{
    // Both shapes must differ from the neutral curve. With a neutral one applyEffect would add no
    // step, and the loop below would have none to look at.
    constexpr settings::CurvePoints kShapeA = settings::kResetCurve;
    constexpr settings::CurvePoints kShapeB = {{{0.05f, 0.1f}, {0.2f, 0.4f}, {0.45f, 0.6f}, {0.8f, 0.9f}, {0.95f, 0.97f}}};
    SettingsTree tree(defaultSettings());
    // Set before the first read; otherwise the default file's curve, which is neither shape, could
    // be counted as torn.
    tree.setCurve(kShapeA);
    LiveParameters live(tree);

    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::thread writer([&] {
        for (long i = 0; !stop.load(); ++i) {
            // Even turns write shape B and odd ones shape A, starting with B over the initial A,
            // so each write really changes the curve.
            tree.setCurve(i % 2 ? kShapeA : kShapeB);
            writes.store(i + 1);
        }
    });
    long sawA = 0, sawB = 0, torn = 0;
    const auto image = imaging::Image::fromBitmap(graphics::Bitmap::make(4, 4));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs until both shapes have been seen 200 times and 2000 writes are done, or for 20 seconds
    // at most. The checks at the end ask only for more than 0, so a slow machine that hits the
    // deadline can still pass.
    while (std::chrono::steady_clock::now() < deadline && (sawA < 200 || sawB < 200 || writes.load() < 2000)) {
        auto frame = live.current();
        // Read separately from the live value, so a write may fall between the two and they may
        // differ; each must be whole by itself.
        auto still = EffectParameters::fromSettings(tree);
        for (const auto& curve : {frame->curve, still.curve}) {
            if (curve == kShapeA)
                ++sawA;
            else if (curve == kShapeB)
                ++sawB;
            else
                ++torn;
        }
        // What the frame renders is the curve it carries.
        auto rendered = applyEffect(image, *frame);
        // Only the curve is off neutral in this tree, so the topmost step is the tone curve;
        // std::get would throw for another kind.
        const auto& step = std::get<imaging::ToneCurveStep>(*rendered->step());
        for (std::size_t i = 0; i < settings::kCurvePointCount; ++i)
            ASSERT_EQ(step.points[i], (graphics::Point{frame->curve[i].x, frame->curve[i].y}));
    }
    // Must come before the join, since the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    // Without these counts the test would also pass if one shape had never been read, and finding
    // no torn curve would then prove little.
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
    EXPECT_GT(writes.load(), 0);
}

} // namespace
} // namespace effects
