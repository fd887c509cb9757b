#pragma once

// The spinning activity wheel. Spins while started; with hidesWhenStopped it
// is hidden whenever stopped.

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

namespace ui {

enum class ActivityIndicatorStyle { LargeWhite, White, Gray };

class ActivityIndicator : public View {
public:
    static constexpr float kLargeSize = 37;
    static constexpr float kSmallSize = 20;
    // Seconds per step of the wheel (twelve steps a turn).
    static constexpr double kStepInterval = 1.0 / 12;

    explicit ActivityIndicator(ActivityIndicatorStyle style = ActivityIndicatorStyle::LargeWhite);
    ~ActivityIndicator() override;

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_timer != 0; }
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);
    int step() const { return m_step; }

    bool drawsContent() const override { return true; }
    void draw(graphics::DrawingContext& context, Rect rect) override;

private:
    ActivityIndicatorStyle m_style;
    bool m_hidesWhenStopped = true;
    foundation::RunLoop::TimerId m_timer = 0;
    int m_step = 0;
};

} // namespace ui
