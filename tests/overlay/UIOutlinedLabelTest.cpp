// The outlined label's two passes, drawn into a real bitmap context.

#include "overlay/UIOutlinedLabel.h"
#include "platform/graphics/DrawingContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Draws a label with draw(), which sorts the bitmap's pixels into colour counts, and the tests
// compare those counts with the colours they set. Pure primaries keep text, highlight and outline
// apart: a pixel counts as one of them when that channel is high and the other two are low.
constexpr ui::Rect kFrame{0, 0, 200, 60};
constexpr ui::Color kRed{1, 0, 0, 1};
constexpr ui::Color kGreen{0, 1, 0, 1};
constexpr ui::Color kBlue{0, 0, 1, 1};

// Pixels that fit no class, such as blended glyph edges and clear background, are not counted, so
// the tests use lower bounds or ratios rather than exact areas.
struct Coverage {
    int outline = 0;    // translucent dark pixels
    int red = 0, green = 0, blue = 0;
};

// Draws the label as the compositor does and sorts its pixels.
Coverage draw(UIOutlinedLabel& label, float contextLineWidth = 1, float* lineWidthAfter = nullptr, float scale = 1)
{
    auto context = graphics::DrawingContext::makeBitmap(kFrame.size(), false, scale);
    // Set before the draw and read back after it, so a test can tell whether the label put its own
    // width into the context.
    context->setLineWidth(contextLineWidth);
    label.draw(*context, label.bounds());
    if (lineWidthAfter)
        *lineWidthAfter = context->lineWidth();
    auto bitmap = context->makeBitmapCopy();
    Coverage c;
    for (int y = 0; y < bitmap->height(); ++y) {
        for (int x = 0; x < bitmap->width(); ++x) {
            const std::uint8_t* p = bitmap->pixel(x, y);
            // Solid and translucent pixels are told apart by alpha first. Black at 40 % has alpha
            // 102 of 255, inside the 70 to 130 window.
            if (p[3] > 200) {
                if (p[0] > 200 && p[1] < 60 && p[2] < 60)
                    ++c.red;
                if (p[1] > 200 && p[0] < 60 && p[2] < 60)
                    ++c.green;
                if (p[2] > 200 && p[0] < 60 && p[1] < 60)
                    ++c.blue;
            } else if (p[3] > 70 && p[3] < 130 && p[0] < 40 && p[1] < 40 && p[2] < 40) {
                ++c.outline;
            }
        }
    }
    return c;
}

// The clear background leaves pixels away from the text at alpha 0, where no counter takes them.
// The text colour is left to the test.
std::unique_ptr<UIOutlinedLabel> makeLabel()
{
    auto label = std::make_unique<UIOutlinedLabel>(kFrame);
    label->setText("AUTOFOCUS");
    label->setFont(graphics::Font::named("GillSans-Bold", 30));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setBackgroundColor(ui::Color::clear());
    return label;
}

TEST(UIOutlinedLabel, DefaultOutlineIsTranslucentBlackOfWidthOne)
{
    auto label = makeLabel();
    EXPECT_FALSE(label->outlineColor());
    EXPECT_FLOAT_EQ(label->outlineSize(), 1.0f);
    label->setTextColor(kGreen);
    float width = 0;
    // Dense pixels, so the one-point stroke has whole pixels outside the fill.
    Coverage c = draw(*label, 5, &width, 4);
    // The context started at 5, so reading 1 shows that the label applied its own default.
    EXPECT_FLOAT_EQ(width, 1.0f);
    EXPECT_GT(c.green, 100);
    // A 40 % black stroke shows round the glyphs (its inner half lies
    // under the fill).
    EXPECT_GT(c.outline, 50);
}

// With size 0 the context's 6-point line stays in force and about 3 points of it show outside the
// glyphs; with size 1 about half a point does. That gap leaves ample room for the factor of two.
TEST(UIOutlinedLabel, OutlineSizeZeroKeepsTheContextLineWidth)
{
    auto label = makeLabel();
    label->setTextColor(kGreen);
    label->setOutlineColor(kRed);

    label->setOutlineSize(0);
    float width = 0;
    Coverage wide = draw(*label, 6, &width);
    EXPECT_FLOAT_EQ(width, 6.0f);

    label->setOutlineSize(1);
    Coverage thin = draw(*label, 6, &width);
    EXPECT_FLOAT_EQ(width, 1.0f);
    EXPECT_GT(wide.red, 2 * thin.red);
}

TEST(UIOutlinedLabel, HighlightedLabelKeepsItsOutlineColourAndState)
{
    auto label = makeLabel();
    label->setTextColor(kGreen);
    label->setHighlightedTextColor(kBlue);
    label->setOutlineColor(kRed);
    label->setOutlineSize(3);
    label->setShadowColor(ui::Color::black());
    label->setShadowOffset({2, 3});
    label->setHighlighted(true);

    Coverage c = draw(*label);
    EXPECT_GT(c.red, 50) << "the outline pass used the highlight colour";
    EXPECT_GT(c.blue, 50) << "the fill pass lost the highlight";
    // Any green would mean that a pass fell back to the normal text colour.
    EXPECT_EQ(c.green, 0);

    // Read after drawing: the two passes must leave the label's own properties as the test set
    // them.
    EXPECT_TRUE(label->isHighlighted());
    EXPECT_EQ(label->textColor(), kGreen);
    EXPECT_EQ(label->shadowOffset(), (ui::Size{2, 3}));
}

TEST(UIOutlinedLabel, PlainLabelFillsOverTheOutline)
{
    auto label = makeLabel();
    label->setTextColor(kGreen);
    label->setOutlineColor(kRed);
    label->setOutlineSize(3);
    Coverage c = draw(*label);
    EXPECT_GT(c.green, 100);
    // Half of the 3-point stroke lies outside the glyphs, so red survives the green fill.
    EXPECT_GT(c.red, 50);
    EXPECT_EQ(label->textColor(), kGreen);
    EXPECT_EQ(label->shadowOffset(), (ui::Size{0, -1}));
}

} // namespace
