#pragma once

// Told when the drag of a curve knob ends (the finger lifted). Main thread.
class CurvePointViewDelegate {
public:
    virtual void moveGestureEnded() = 0;

protected:
    ~CurvePointViewDelegate() = default;
};
