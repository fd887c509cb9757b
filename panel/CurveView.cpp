/*
 * Edits a curve by converting between stored values and knob centres on the screen. loadSubViews
 * goes from the settings to the knobs and the line; moveGestureEnded goes the other way, then
 * rebuilds the views from what was stored. The line is redrawn when a drag ends, not while a knob
 * is still moving. The constructor only creates the views, so loadSubViews has to run before
 * anything shows.
 */
#include "panel/CurveView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/DrawingContext.h"
#include "platform/ui/Screen.h"

#include <string>
#include <utility>

namespace {

constexpr ui::Rect kAreaFrame{0, 0, 190, 190};
constexpr ui::Rect kLineFrame{10, 10, 170, 170};
constexpr float kLineWidth = 1.0f;
constexpr ui::Color kLineColor{0.3f, 0.3f, 0.3f, 1.0f};

static_assert(CurveView::kPointCount == settings::kCurvePointCount);

} // namespace

CurveView::CurveView(ui::Rect frame, SettingsTree& settings) : ui::View(frame), m_settings(settings)
{
    auto area = std::make_unique<ui::View>(kAreaFrame);
    area->setBackgroundColor(ui::Color::clear());
    // The plain pointer is taken before the move empties `area`; the knobs and the line below
    // follow the same order.
    m_areaView = area.get();
    m_area = ui::RetainedView<ui::View>(std::move(area));

    for (std::size_t i = 0; i < kPointCount; ++i) {
        auto knob = std::make_unique<CurvePointView>();
        knob->setDelegate(this);
        m_pointViews[i] = knob.get();
        m_points[i] = ui::RetainedView<CurvePointView>(std::move(knob));
    }

    auto line = std::make_unique<ui::ImageView>(kLineFrame);
    m_curveLine = line.get();
    m_line = ui::RetainedView<ui::ImageView>(std::move(line));
}

settings::CurvePoints CurveView::readCurve() const
{
    const SettingsSectionReader curve = std::as_const(m_settings).curve();
    settings::CurvePoints points;
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {curve.floatValue(settings::kCurveX[i]), curve.floatValue(settings::kCurveY[i])};
    return points;
}

// The field is torn down with the base View (when attached) or with its
// holder; either way the knobs go with it.
CurveView::~CurveView() = default;

// Flips y, because curve values grow upwards and screen coordinates downwards: (0, 0) lands at
// (10, 180), (1, 1) at (180, 10) and (0.25, 0.75) at (52.5, 52.5).
graphics::Point CurveView::centerForPoint(float x, float y)
{
    return {float(double(x) * kSquareSize + kMargin), float((kSquareSize + kMargin) - double(y) * kSquareSize)};
}

// Undoes centerForPoint: a centre at (95, 95) gives 85 / 170 on both axes, so (0.5, 0.5).
graphics::Point CurveView::pointForCenter(graphics::Point center)
{
    return {float((double(center.x) - kMargin) / kSquareSize),
            float(((kSquareSize + kMargin) - double(center.y)) / kSquareSize)};
}

void CurveView::loadSubViews()
{
    foundation::assertMainThread();
    const auto points = readCurve();

    // The field is clear, so the line below it shows through; the knobs in
    // it lie above both.
    m_line.attachTo(*this);
    m_area.attachTo(*this);

    for (std::size_t i = 0; i < kPointCount; ++i) {
        m_pointViews[i]->setCenter(centerForPoint(points[i].x, points[i].y));
        m_points[i].attachTo(*m_areaView);
    }

    reloadCurveLine();
}

void CurveView::clearSubViews()
{
    for (ui::View* subview : subviews()) {
        // The two lasting views leave through their holders, which keep them for the next
        // loadSubViews; other subviews are just removed.
        if (subview == m_areaView)
            m_area.detach();
        else if (subview == m_curveLine)
            m_line.detach();
        else
            subview->removeFromSuperview();
    }
}

void CurveView::reloadCurveLine()
{
    const auto points = readCurve();

    graphics::ImageContext::begin({kSquareSize, kSquareSize}, false, ui::Screen::main().scale());
    if (graphics::DrawingContext* context = graphics::currentContext()) {
        context->setLineCap(graphics::LineCap::Round);
        context->setShouldAntialias(true);
        context->setLineWidth(kLineWidth);
        context->setStrokeColor(kLineColor);
        // Four separate segments in the order of the points, not in x order:
        // the line shows exactly what is stored.
        for (std::size_t i = 0; i + 1 < kPointCount; ++i) {
            // No margin is added, since the image view itself starts at (10, 10): the point (0.25,
            // 0.75) is drawn at (42.5, 42.5), which is (52.5, 52.5) in the editor, the centre of
            // its knob.
            context->moveTo(points[i].x * kSquareSize, kSquareSize - points[i].y * kSquareSize);
            context->lineTo(points[i + 1].x * kSquareSize, kSquareSize - points[i + 1].y * kSquareSize);
        }
        context->strokePath();
    }
    graphics::Image image = graphics::ImageContext::imageFromCurrentContext();
    // Stands outside the null check so that begin is matched by an end even when there was no
    // context to draw in.
    graphics::ImageContext::end();

    m_curveLine->setImage(std::move(image));
}

void CurveView::moveGestureEnded()
{
    settings::CurvePoints stored;
    for (std::size_t i = 0; i < kPointCount; ++i) {
        // Reads every knob, not just the dragged one, and keeps the index order, so a knob dragged
        // past its neighbour does not swap places with it in the stored curve.
        const graphics::Point point = pointForCenter(m_pointViews[i]->center());
        stored[i] = {point.x, point.y};
    }
    // As one write: a frame rendered meanwhile has the old curve or this one.
    m_settings.setCurve(stored);

    clearSubViews();
    loadSubViews();
    reloadCurveLine();
}
