#pragma once

// The tone-curve editor of the panel's Curve page: the five curve points of
// the settings tree as draggable knobs on a 190-point field, joined by a thin
// grey polyline. A finished drag stores all five points and rebuilds the
// editor from them; the settings tree is the only store. Main thread. The
// editor owns its field, knobs and line whether or not they are in the tree;
// the knobs live inside the field.

#include "panel/CurvePointView.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/RetainedView.h"
#include "platform/ui/View.h"
#include "settings/SettingsTree.h"

#include <array>
#include <memory>

class CurveView : public ui::View, public CurvePointViewDelegate {
public:
    static constexpr std::size_t kPointCount = 5;
    // The usable square inside the field and its margin.
    static constexpr float kSquareSize = 170;
    static constexpr float kMargin = 10;

    // The editor reads and writes the curve of `settings`, which outlives it.
    CurveView(ui::Rect frame, SettingsTree& settings);
    ~CurveView() override;

    // Places the line and the knobs from the stored curve.
    void loadSubViews();
    // Takes the line and the field out of the editor (the knobs stay in the
    // field).
    void clearSubViews();
    // Draws the polyline image from the stored curve.
    void reloadCurveLine();

    // CurvePointViewDelegate: stores the knob positions as the curve.
    void moveGestureEnded() override;

    // Knob centre in the field for a curve point, and back.
    static graphics::Point centerForPoint(float x, float y);
    static graphics::Point pointForCenter(graphics::Point center);

    ui::View* areaView() const { return m_areaView; }
    CurvePointView* pointView(std::size_t index) const { return m_pointViews[index]; }
    ui::ImageView* curveLine() const { return m_curveLine; }

private:
    settings::CurvePoints readCurve() const;

    SettingsTree& m_settings;
    ui::View* m_areaView = nullptr;
    std::array<CurvePointView*, kPointCount> m_pointViews{};
    ui::ImageView* m_curveLine = nullptr;

    // Hold the field and the line while they are out of the editor, and the
    // knobs until they first go into the field.
    ui::RetainedView<ui::View> m_area;
    ui::RetainedView<ui::ImageView> m_line;
    std::array<ui::RetainedView<CurvePointView>, kPointCount> m_points;
};
