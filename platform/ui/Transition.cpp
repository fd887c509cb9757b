/*
 * Runs a transition's body inside a capture entry, so that view setters called from it can record
 * what they start from, then books one delayed turn of the run loop that counts the transition out
 * and runs its completion. Nothing here steps values frame by frame: progress() works out the
 * eased position on demand from a start and a duration. The handle and the delayed closure share
 * one phase, which decides whether the completion runs.
 */
#include "platform/ui/Transition.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewInternals.h"

#include <cmath>
#include <vector>

namespace ui {

namespace {

struct Capture {
    double start;
    double duration;
};

// Nested transition bodies capture into the innermost one.
std::vector<Capture>& captures()
{
    static std::vector<Capture> stack;
    return stack;
}

int g_running = 0;

} // namespace

namespace animation {

bool isCapturing() { return !captures().empty() && captures().back().duration > 0; }
double captureDuration() { return captures().empty() ? 0 : captures().back().duration; }
double captureStart() { return captures().empty() ? 0 : captures().back().start; }

// A zero-duration entry hides the enclosing transition, so setters called meanwhile take effect
// without moving. Push and pop must pair in stack order.
Suspended::Suspended() { captures().push_back({0, 0}); }
Suspended::~Suspended() { captures().pop_back(); }

double progress(double start, double duration)
{
    // Written as a negation so that NaN also counts as finished.
    if (!(duration > 0))
        return 1;
    double t = (foundation::RunLoop::main().now() - start) / duration;
    if (t >= 1)
        return 1;
    return t <= 0 ? 0 : easeInOut(t);
}

} // namespace animation

double easeInOut(double t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // For example, t = 0.25 gives 0.0625 * 2.5 = 0.15625, and 0.5 gives 0.5.
    return t * t * (3 - 2 * t);
}

int runningTransitionCount() { return g_running; }

void TransitionHandle::cancel()
{
    if (m_phase && *m_phase == Phase::Running)
        *m_phase = Phase::Cancelled;
}

bool TransitionHandle::isPending() const { return m_phase && *m_phase == Phase::Running; }

bool TransitionHandle::isCancelled() const { return m_phase && *m_phase == Phase::Cancelled; }

TransitionHandle transition(View& view, double duration, std::function<void()> animations,
                            std::function<void()> completion, TransitionCompletion when)
{
    foundation::assertMainThread();
    foundation::WeakRef<View> target(view);
    if (!(duration > 0))
        duration = 0;
    captures().push_back({foundation::RunLoop::main().now(), duration});
    if (animations)
        animations();
    captures().pop_back();
    markSceneChanged();

    ++g_running;
    TransitionHandle handle;
    handle.m_phase = std::make_shared<TransitionHandle::Phase>(TransitionHandle::Phase::Running);
    // Ask for display frames while it runs; the compositor asks again each
    // frame until no transition is left.
    foundation::RunLoop::main().requestTurnWithin(0);
    // A cancelled transition still runs its course on the screen (and counts
    // as running until then); only its completion is dropped.
    foundation::RunLoop::main().performAfterDelay(
        duration, [target, when, phase = handle.m_phase, completion = std::move(completion)] {
            // Counted down before the completion, which may start a transition of its own.
            --g_running;
            markSceneChanged();
            if (*phase == TransitionHandle::Phase::Cancelled)
                return;
            *phase = TransitionHandle::Phase::Completed;
            // The phase is settled by now, so a cancel() from inside the completion changes
            // nothing.
            if (when == TransitionCompletion::WhileViewLives && target.expired())
                return;
            if (completion)
                completion();
        });
    return handle;
}

} // namespace ui
