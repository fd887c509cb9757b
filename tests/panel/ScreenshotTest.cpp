// Offscreen screenshots of the camera overlay (help shown and dismissed) and
// of each page of the effect panel over a grey stand-in for the viewfinder,
// written as PNG files into the build tree for people to look at. Also
// checks that the composited screen shows something where the controls are.

#include "effects/LookLibrary.h"
#include "overlay/CameraView.h"
#include "panel/TonalixView.h"
#include "platform/foundation/Files.h"
#include "tests/overlay/ScreenFixture.h"

#include <cstdlib>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct NoReports : CameraViewDelegate, TonalixViewDelegate {
    void cameraViewButtonTouched(unsigned) override {}
    void focusPointTouched(graphics::Point, graphics::Point) override {}
    void focusInitialize() override {}
    void zoomSliderChanged(float) override {}
    void tonalixViewButtonTouched(unsigned) override {}
};

class ScreenshotTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        root().setBackgroundColor(ui::Color{0.5f, 0.5f, 0.5f, 1});
        fs::create_directories(kDir);
        // A looks folder of the test's own.
        char pattern[] = "/tmp/tonalix-shot-looks-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_data = pattern;
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(m_data);
        ScreenFixture::TearDown();
    }

    // A 2-point table that scales each channel.
    void writeLook(const std::string& name, const std::string& title, std::array<float, 3> gain)
    {
        std::string text = "TITLE \"" + title + "\"\nLUT_3D_SIZE 2\n";
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c)
                text += std::to_string(((i >> c) & 1) * gain[c]) + (c == 2 ? "\n" : " ");
        ASSERT_TRUE(files::createDirectories(effects::LookLibrary::directory()));
        ASSERT_TRUE(files::writeAtomically(paths::join(effects::LookLibrary::directory(), name), text));
    }

    // Composites and writes the screen; false when this machine has no GL.
    bool capture(const std::string& name)
    {
        if (!window().display())
            return false;
        const fs::path path = kDir / (name + ".png");
        EXPECT_TRUE(window().writeScreenshot(path.string())) << path;
        return true;
    }

    // The RGBA of one screen point in the last composite.
    std::array<std::uint8_t, 4> pixelAt(graphics::Point point)
    {
        auto shot = window().snapshot();
        const float scale = ui::Screen::main().scale();
        const std::uint8_t* p = shot->pixel(int(point.x * scale), int(point.y * scale));
        return {p[0], p[1], p[2], p[3]};
    }

    // The share of the screen's pixels that are not the grey background.
    static double shareNotGrey(const graphics::Bitmap& shot)
    {
        std::size_t count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const std::uint8_t* p = shot.pixel(x, y);
                count += std::abs(p[0] - 128) > 4 || std::abs(p[1] - 128) > 4 || std::abs(p[2] - 128) > 4;
            }
        return double(count) / (double(shot.width()) * shot.height());
    }
    // The share of pixels that differ between two screens of one size.
    static double shareDiffering(const graphics::Bitmap& a, const graphics::Bitmap& b)
    {
        std::size_t count = 0;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) {
                const std::uint8_t *p = a.pixel(x, y), *q = b.pixel(x, y);
                count += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 12;
            }
        return double(count) / (double(b.width()) * b.height());
    }

    const fs::path kDir = TONALIX_SCREENSHOT_DIR;
    NoReports reports;
    std::string m_data;
};

TEST_F(ScreenshotTest, OverlayWithHelpShownAndDismissed)
{
    auto overlay = std::make_unique<CameraView>(ui::Rect{0, 0, 320, 480}, settings());
    overlay->setDelegate(&reports);
    CameraView* view = show(std::move(overlay));
    view->loadSubViews();
    advance(CameraView::kHelpFadeDuration + 0.05);
    if (!capture("overlay-help"))
        GTEST_SKIP() << "no offscreen GL on this machine";

    tap({160, 240});
    advance(CameraView::kHelpFadeDuration + 0.05);
    view->showFocusAreaAuto({160, 213.5f});
    advance(CameraView::kFocusMarkInDuration + 0.01);
    ASSERT_TRUE(capture("overlay"));
    // The tool bar is drawn over the grey: the composite differs there.
    const auto bar = pixelAt({60, 470});
    EXPECT_FALSE(bar[0] == 128 && bar[1] == 128 && bar[2] == 128);
}

TEST_F(ScreenshotTest, EachPanelPage)
{
    settings().setBool(settings::kHelpCamera, true);
    auto overlay = std::make_unique<CameraView>(ui::Rect{0, 0, 320, 480}, settings());
    overlay->setDelegate(&reports);
    CameraView* camera = show(std::move(overlay));
    camera->loadSubViews();
    // While the panel is open the screen hides these overlay controls.
    for (ui::View* hidden : std::initializer_list<ui::View*>{camera->flashView(), camera->frontView(), camera->expView(),
                                                            camera->zoomSlider(), camera->sliderBackground()})
        hidden->setAlpha(0);

    auto panelView = std::make_unique<TonalixView>(ui::Rect{0, 0, 320, 480}, settings());
    panelView->setDelegate(&reports);
    TonalixView* panel = show(std::move(panelView));
    const char* const names[] = {"panel-filter", "panel-curve", "panel-adjust", "panel-vignette", "panel-temp"};
    settings().parameters().setUnsigned("MatrixIndex", 4);
    // Each page draws its own controls over the grey: the panel's screen
    // is mostly not grey, and no two pages look alike.
    std::vector<std::shared_ptr<graphics::Bitmap>> pages;
    for (unsigned page = 0; page < tonalixview::kPageCount; ++page) {
        SCOPED_TRACE(names[page]);
        settings().setUnsigned(settings::kTonalixIndex, page);
        panel->clearSubViews();
        panel->loadSubViews();
        ASSERT_TRUE(capture(names[page])) << "no offscreen GL";
        auto shot = window().snapshot();
        ASSERT_TRUE(shot);
        EXPECT_GT(shareNotGrey(*shot), 0.3);
        for (std::size_t other = 0; other < pages.size(); ++other)
            EXPECT_GT(shareDiffering(*pages[other], *shot), 0.02) << "looks like " << names[other];
        pages.push_back(std::move(shot));
    }

    // The Looks page with two looks of the user's, one in use at 70 %.
    writeLook("teal.cube", "Teal", {0.3f, 1, 0.85f});
    writeLook("sepia.cube", "Sepia", {1, 0.8f, 0.55f});
    settings().parameters().setString(settings::kLookFile, "teal.cube");
    settings().parameters().setFloat(settings::kLookStrength, 0.7f);
    settings().setUnsigned(settings::kTonalixIndex, tonalixview::kFilterPage);
    panel->clearSubViews();
    panel->loadSubViews();
    ASSERT_TRUE(capture("panel-filter-user-looks"));
    // The strip is drawn over the grey where the first thumbnail sits.
    const auto thumbnail = pixelAt({30, 26});
    EXPECT_FALSE(thumbnail[0] == 128 && thumbnail[1] == 128 && thumbnail[2] == 128);
}

} // namespace
