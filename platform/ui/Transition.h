#pragma once

// View transitions. The body runs at once: the animatable properties it
// changes (alpha, centre, transform, background colour) on `view` and the
// views under it take their new values immediately, while the screen shows
// them moving from where they were over `duration` seconds of the run loop's
// clock (ease in, ease out). The completion runs once on the main thread
// after the duration, on a later turn of the loop, if `view` still lives
// then and the transition was not cancelled: completions usually touch the
// view or views it owns. Transitions are independent: a second one on the
// same property starts from what the screen shows and neither cancels the
// other's completion; whoever starts a change that makes an earlier
// completion wrong cancels it through its handle. Main thread.

#include <functional>
#include <memory>

namespace ui {

class View;

enum class TransitionCompletion {
    // Skipped when the transition's view has been destroyed by then.
    WhileViewLives,
    // Runs whatever became of the view (it must not touch it).
    Always,
};

// A started transition. cancel() keeps its completion from ever running;
// the picture still moves to the values the body set (the views have them
// already). Dropping the handle cancels nothing. Copies share one
// transition. Main thread.
class TransitionHandle {
public:
    TransitionHandle() = default;
    void cancel();
    // Started, and neither completed nor cancelled.
    bool isPending() const;
    bool isCancelled() const;

private:
    friend TransitionHandle transition(View&, double, std::function<void()>, std::function<void()>,
                                       TransitionCompletion);
    enum class Phase { Running, Completed, Cancelled };
    std::shared_ptr<Phase> m_phase;
};

TransitionHandle transition(View& view, double duration, std::function<void()> animations,
                            std::function<void()> completion = {},
                            TransitionCompletion when = TransitionCompletion::WhileViewLives);

// How many transitions have not yet completed (the compositor keeps drawing
// while any runs).
int runningTransitionCount();

// The curve: 0 at 0, 1 at 1, flat at both ends.
double easeInOut(double t);

} // namespace ui
