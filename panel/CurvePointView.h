#pragma once

// One knob of the curve editor: a 40-point view with the knob picture and a
// one-finger pan that moves it inside the editor's square. The move is
// measured in the parent's (the field's) coordinates; a move that would put
// the centre outside the square is refused as a whole and the finger's
// movement keeps adding up until a move lands inside. The knob tells its
// delegate (the editor, which owns it) when a drag ends. Main thread.

#include "panel/CurvePointViewDelegate.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PanRecognizer.h"
#include "platform/ui/View.h"

class CurvePointView : public ui::View, public ui::GestureRecognizerDelegate {
public:
    static constexpr float kSize = 40;
    // The square a knob's centre stays in, bounds included.
    static constexpr float kMinimumCenter = 10;
    static constexpr float kMaximumCenter = 180;

    explicit CurvePointView(ui::Rect frame = {0, 0, kSize, kSize});

    CurvePointViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(CurvePointViewDelegate* delegate) { m_delegate = delegate; }

    void panPiece(ui::PanRecognizer& recognizer);

    bool shouldRecognizeSimultaneously(ui::GestureRecognizer& recognizer, ui::GestureRecognizer& other) override;

private:
    CurvePointViewDelegate* m_delegate = nullptr;
};
