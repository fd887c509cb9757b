/*
 * Answers what an input or a key means in a given state by searching two constant tables from the
 * top. A key is first matched to its bindings, and the transition table then decides which of the
 * bound actions the state allows. Nothing here holds the current state or changes it: the caller
 * passes the state in and carries out the row it gets back. Row order matters for the keys and for
 * usualDestination(), which both take the first match.
 */
#include "screen/ScreenState.h"

#include <array>

namespace screen {

namespace {

using enum State;
using enum Input;
using enum Settles;

// A fade that only lifts a cover settles at once: the lifting cover takes no
// touches, so the live screen can be used while it lifts. A review, the
// saving screen or the panel that fades out is still there until it has
// gone (a key meanwhile means what it meant on that screen).
constexpr Transition kTable[] = {
    {Live, Shutter, Curtain, AtOnce},
    {Live, Flash, Curtain, AtOnce},
    {Live, Exposure, Curtain, AtOnce},
    {Live, SwitchCamera, Curtain, AtOnce},
    {Live, OpenPanel, Panel, AtOnce},
    {Live, Library, Picker, AtOnce},
    {Live, PickWhitePoint, Live, AtOnce},
    {Live, CancelWhitePointPick, Live, AtOnce},
    {Live, ZoomIn, Live, AtOnce},
    {Live, ZoomOut, Live, AtOnce},
    // A dropped or opened file, or a photo whose save failed coming back.
    {Live, ReviewShown, Reviewing, AtOnce},

    {Curtain, CameraChanged, Live, AtOnce},
    {Curtain, ReviewShown, Reviewing, AtOnce},
    {Curtain, PictureAbandoned, Live, AtOnce},

    {Panel, ClosePanel, Live, AfterFade},
    {Panel, PanelEyedropper, Live, AfterFade},
    {Panel, ExportLook, Panel, AtOnce},

    {Picker, PickerCancelled, Live, AtOnce},
    {Picker, ReviewShown, Reviewing, AtOnce},
    {Picker, PictureAbandoned, Live, AtOnce},

    {Reviewing, Retake, Live, AfterFade},
    {Reviewing, Rotate, Reviewing, AtOnce},
    {Reviewing, Save, Saving, AtOnce},
    {Reviewing, ReviewShown, Reviewing, AtOnce},

    {Saving, Rendered, Live, AfterFade},
    {Saving, SaveFailed, Reviewing, AtOnce},
};

// Marks a binding that goes by its key alone; matches() never accepts it as a character.
constexpr char32_t kNoCharacter = 0;

// In the order they are looked up; the first available in the state wins.
constexpr KeyBinding kKeys[] = {
    {Shutter, ui::Key::Space, kNoCharacter},
    {Shutter, ui::Key::Return, kNoCharacter},
    {Save, ui::Key::Return, kNoCharacter},
    {Retake, ui::Key::Escape, kNoCharacter},
    {ClosePanel, ui::Key::Escape, kNoCharacter},
    {CancelWhitePointPick, ui::Key::Escape, kNoCharacter},
    {Rotate, ui::Key::Other, U'r'},
    {Flash, ui::Key::Other, U'f'},
    {Exposure, ui::Key::Other, U'e'},
    {SwitchCamera, ui::Key::Other, U'c'},
    {OpenPanel, ui::Key::Other, U'p'},
    {ClosePanel, ui::Key::Other, U'p'},
    {Library, ui::Key::Other, U'l'},
    {PickWhitePoint, ui::Key::Other, U'w'},
    {ExportLook, ui::Key::Other, U'x'},
    {ZoomIn, ui::Key::Other, U'+'},
    {ZoomOut, ui::Key::Other, U'-'},
};

// A named key matches whatever character the event carries. Key::Other compares the character
// exactly, so U'r' does not match U'R', and the test against kNoCharacter keeps an event without a
// character from matching a binding without one.
bool matches(const KeyBinding& binding, const ui::KeyEvent& event)
{
    if (binding.key != ui::Key::Other)
        return event.key == binding.key;
    return binding.character != kNoCharacter && event.character == binding.character;
}

} // namespace

std::span<const Transition> transitions() { return kTable; }

std::span<const KeyBinding> keyBindings() { return kKeys; }

// The pointer leads into the constant table and stays valid for the whole run. Each pair of state
// and input has at most one row, so row order does not affect this lookup; null means the input
// has no place in the state.
const Transition* transitionFor(State state, Input input)
{
    for (const Transition& row : kTable)
        if (row.from == state && row.input == input)
            return &row;
    return nullptr;
}

// Ignores the state, so the first row in the table that names the input decides: ReviewShown gives
// Reviewing from its Live row. When an input gets several rows with different destinations, the
// one for unexpected arrivals has to stand first.
State usualDestination(Input input)
{
    for (const Transition& row : kTable)
        if (row.input == input)
            return row.to;
    return Live;
}

// Relies on the order of the enum: CameraChanged must stay the first report, and a new action has
// to be declared before it.
bool isAction(Input input) { return input < CameraChanged; }

std::optional<Input> actionForKey(State state, const ui::KeyEvent& event)
{
    // Return in Live finds Shutter; in Reviewing the Shutter binding matches but has no row, so
    // the search goes on to Save. Only the table is asked here: Escape in Live yields
    // CancelWhitePointPick even when no pick is running, and the controller's isEnabled() then
    // refuses it.
    for (const KeyBinding& binding : kKeys)
        if (matches(binding, event) && isAvailable(state, binding.action))
            return binding.action;
    return std::nullopt;
}

std::string_view name(State state)
{
    // Without a default case, compilers that check enum switches can warn when a new state has no
    // name. The "?" is left for values outside the enum.
    switch (state) {
    case Live: return "Live";
    case Curtain: return "Curtain";
    case Panel: return "Panel";
    case Picker: return "Picker";
    case Reviewing: return "Reviewing";
    case Saving: return "Saving";
    }
    return "?";
}

std::string_view name(Input input)
{
    switch (input) {
    case Shutter: return "Shutter";
    case Flash: return "Flash";
    case Exposure: return "Exposure";
    case SwitchCamera: return "SwitchCamera";
    case OpenPanel: return "OpenPanel";
    case Library: return "Library";
    case PickWhitePoint: return "PickWhitePoint";
    case CancelWhitePointPick: return "CancelWhitePointPick";
    case ZoomIn: return "ZoomIn";
    case ZoomOut: return "ZoomOut";
    case ClosePanel: return "ClosePanel";
    case PanelEyedropper: return "PanelEyedropper";
    case ExportLook: return "ExportLook";
    case Retake: return "Retake";
    case Rotate: return "Rotate";
    case Save: return "Save";
    case CameraChanged: return "CameraChanged";
    case ReviewShown: return "ReviewShown";
    case PictureAbandoned: return "PictureAbandoned";
    case PickerCancelled: return "PickerCancelled";
    case Rendered: return "Rendered";
    case SaveFailed: return "SaveFailed";
    }
    return "?";
}

} // namespace screen
