#pragma once

// The screen's state and every way it changes, in one table.
//
// The screen is in exactly one state at a time. Inputs move it: the user's
// actions (the same ones whether they come from a button, a key or `tonalix
// snap`) and the reports of the camera, the picker and the photo pipeline.
// A row of the table says where an input leads from a state, and whether
// the screen is there at once or only when the fade that takes the old
// screen away has ended (a later input ends that fade first, so it always
// meets a settled screen). An action without a row in the current state is
// not enabled there.
//
// The table is data and these are pure functions: any thread.

#include "platform/ui/Application.h"

#include <optional>
#include <span>
#include <string_view>

namespace screen {

enum class State {
    // Nothing over the live camera and its overlay.
    Live,
    // A camera change or the shutter under the black cover.
    Curtain,
    // The effect panel over a clear curtain.
    Panel,
    // The photo picker, and the cover laid before it comes up.
    Picker,
    // A picture under review, with Retake, Rotate and Save.
    Reviewing,
    // The saving screen over the review, until the picture is rendered.
    Saving,
};

enum class Input {
    // The user's actions.
    Shutter,
    Flash,
    Exposure,
    SwitchCamera,
    OpenPanel,
    Library,
    PickWhitePoint,
    CancelWhitePointPick,
    ZoomIn,
    ZoomOut,
    ClosePanel,
    PanelEyedropper,
    ExportLook,
    Retake,
    Rotate,
    Save,
    // Reports.
    CameraChanged,     // the engine made the change the curtain covered
    ReviewShown,       // a picture (still, picked, opened, kept) is shown for review
    PictureAbandoned,  // no picture came (a failed still, a picker error)
    PickerCancelled,
    Rendered,          // the saving screen's picture is rendered: the live camera returns
    SaveFailed,        // the save on the saving screen failed: the review stays
};

// When the screen is in the row's next state.
enum class Settles {
    AtOnce,
    // When the leaving screen's fade has ended (or the next input comes).
    AfterFade,
};

struct Transition {
    State from;
    Input input;
    State to;
    Settles settles;
};

// The whole table, in reading order.
std::span<const Transition> transitions();

// The row for the input in the state, if there is one.
const Transition* transitionFor(State state, Input input);
// Whether the input has a row in the state: for an action, whether it can
// be touched there at all (the controller may still refuse it: the flash
// with the front camera, the shutter of an inactive app).
inline bool isAvailable(State state, Input input) { return transitionFor(state, input) != nullptr; }
// Where a report leads when it comes in a state without a row: the `to` of
// its first row.
State usualDestination(Input input);

bool isAction(Input input);

// A desktop key for each action. The same key may stand for different
// actions in different states (Return: the shutter, or Save in the review);
// the action is the one available in `state`.
std::optional<Input> actionForKey(State state, const ui::KeyEvent& event);

struct KeyBinding {
    Input action;
    ui::Key key;           // Key::Other: by character alone
    char32_t character;    // 0: by key alone
};
std::span<const KeyBinding> keyBindings();

std::string_view name(State state);
std::string_view name(Input input);

} // namespace screen
