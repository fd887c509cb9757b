#include "app/SnapCommand.h"

#include "app/AppDelegate.h"
#include "app/FileController.h"
#include "capture/ErrorPresenter.h"
#include "screen/ViewController.h"
#include "platform/camera/CaptureDevice.h"
#include "platform/camera/DeviceDiscovery.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageMetadata.h"
#include "platform/ui/Application.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace app {

namespace {

// How long each step may take before it counts as failed (a 12-megapixel
// save on a slow machine included).
constexpr double kFirstFrameTimeout = 15;
constexpr double kStillTimeout = 20;
constexpr double kSaveTimeout = 60;

// The first sentence of an alert's message: what went wrong, without what
// the app would do about it.
std::string firstSentence(const std::string& text)
{
    // Keeps the full stop and drops the space: "No camera. Try again." gives "No camera.". A dot
    // with no space after it, as in "3.5", does not end the sentence.
    std::size_t end = text.find(". ");
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

// Drives the launched application through the screen's actions, as a user
// would: the shutter, Save in the review, the next photo after the
// interval. It hears of the screen's state changes, its messages, its
// frames and the saves' ends; nothing is polled. Main thread. Lives in the
// delegate.
class Snapper {
public:
    Snapper(const SnapOptions& options, std::FILE* out, std::FILE* err, int& status)
        : m_options(options), m_out(out), m_err(err), m_status(status)
    {
    }
    ~Snapper()
    {
        cancelTimer(m_deadline);
        cancelTimer(m_nextShot);
        if (m_controller) {
            m_controller->setFrameObserver(nullptr);
            m_controller->setMessageObserver(nullptr);
            m_controller->setPhotoSavedObserver(nullptr);
        }
    }

    void start(ViewController& controller)
    {
        m_controller = &controller;
        controller.setPhotoSavedObserver([this](std::optional<std::string> path, std::optional<std::string> failure) {
            photoSaved(std::move(path), std::move(failure));
        });
        controller.setFrameObserver([this] { frameShown(); });
        controller.setMessageObserver([this](const std::string& text) { messageShown(text); });
        m_stateObserver = controller.addScreenStateObserver([this](screen::State state) { screenChanged(state); });
        enter(Step::WaitingForCamera, kFirstFrameTimeout, "the camera sent no picture");
    }

    void cameraReported(const std::string& title, const std::string& message)
    {
        fail(title + ": " + firstSentence(message));
    }

private:
    // WaitingForCamera is passed once; the next three steps repeat for each photo. Done is final:
    // poll, photoSaved and fail all do nothing in it.
    enum class Step { WaitingForCamera, WaitingForShutter, WaitingForReview, WaitingForSave, Done };

    double now() const { return foundation::RunLoop::main().now(); }
    void cancelTimer(foundation::RunLoop::TimerId& timer)
    {
        if (timer)
            foundation::RunLoop::main().cancelTimer(std::exchange(timer, 0));
    }
    // A step with a deadline fails with `late` when it has not ended by then.
    void enter(Step step, double timeout = 0, std::string late = {})
    {
        m_step = step;
        cancelTimer(m_deadline);
        if (timeout > 0)
            m_deadline = foundation::RunLoop::main().scheduleTimer(timeout, false, [this, late] {
                m_deadline = 0;
                fail(late);
            });
    }

    void frameShown()
    {
        if (m_step == Step::WaitingForShutter) {
            // The shutter may have been refused for an app not yet active.
            shootWhenReady();
            return;
        }
        if (m_step != Step::WaitingForCamera || m_controller->videoProcessor()->presentationTimeOfDisplayedFrame() <= 0)
            return;
        enter(Step::WaitingForShutter);
        shootWhenReady();
    }

    // The next shot once the interval since the last one has passed and the
    // screen is live (a photo is saved before its review has gone).
    void shootWhenReady()
    {
        if (m_step != Step::WaitingForShutter || m_nextShot)
            return;
        const double wait = m_taken > 0 ? m_lastShutter + m_options.interval - now() : 0;
        if (wait > 0) {
            m_nextShot = foundation::RunLoop::main().scheduleTimer(wait, false, [this] {
                m_nextShot = 0;
                shootWhenReady();
            });
            return;
        }
        if (!m_controller->isEnabled(screen::Input::Shutter)) {
            // screenChanged tries again once the screen has changed.
            if (!m_deadline)
                enter(Step::WaitingForShutter, kStillTimeout, "the screen did not come back to the live camera");
            return;
        }
        m_lastShutter = now();
        enter(Step::WaitingForReview, kStillTimeout, "the camera did not deliver the photo in time");
        m_controller->perform(screen::Input::Shutter);
    }

    void screenChanged(screen::State state)
    {
        switch (m_step) {
        case Step::WaitingForShutter:
            shootWhenReady();
            break;
        case Step::WaitingForReview:
            if (state == screen::State::Reviewing && m_controller->isEnabled(screen::Input::Save)) {
                enter(Step::WaitingForSave, kSaveTimeout, "the photo was not saved in time");
                m_controller->perform(screen::Input::Save);
            } else if (state == screen::State::Live) {
                // The cover went without a review: the still failed.
                fail("the camera did not deliver the photo");
            }
            break;
        default:
            break;
        }
    }

    void messageShown(const std::string& text)
    {
        // What the screen says about a still that did not come is the reason.
        if (m_step == Step::WaitingForReview)
            fail(text);
    }

    void photoSaved(std::optional<std::string> path, std::optional<std::string> failure)
    {
        if (m_step != Step::WaitingForSave)
            return;
        if (!path) {
            // This line tells of the photo: the quit does not tell of it
            // again, whether or not it had come back under review yet.
            m_controller->forgetKeptPhotos();
            fail("the photo was not saved: " + failure.value_or("no file was written"));
            return;
        }
        bool toOutput = m_options.outputPath == "-";
        if (!m_options.outputPath.empty()) {
            if (auto problem = writeCopy(*path)) {
                fail("the photo was saved as " + *path + " but not copied: " + *problem);
                return;
            }
        }
        // Standard output carries the photo itself, or the paths.
        if (!toOutput) {
            std::fprintf(m_out, "%s\n", path->c_str());
            std::fflush(m_out);
        }
        if (++m_taken >= m_options.count) {
            finish(0);
        } else {
            enter(Step::WaitingForShutter);
            shootWhenReady();
        }
    }

    // The copy -o asks for: the JPEG's bytes, a PNG of its pixels (with its
    // Exif block) for a .png name, or the bytes on standard output.
    std::optional<std::string> writeCopy(const std::string& saved)
    {
        auto contents = files::read(saved);
        if (!contents)
            return contents.error().description;
        const files::Bytes* bytes = &*contents;
        std::optional<files::Bytes> png;
        if (isPngName(m_options.outputPath)) {
            auto decoded = graphics::codec::decode(*bytes);
            if (!decoded)
                return "the saved photo cannot be read back: " + decoded.error().description;
            auto exif = graphics::metadata::exifBlock(*bytes);
            png = graphics::codec::encodePng(**decoded, exif ? std::span<const std::uint8_t>(*exif)
                                                             : std::span<const std::uint8_t>())
                      .optional();
            if (!png)
                return std::string("the PNG could not be made");
            bytes = &*png;
        }
        if (m_options.outputPath == "-") {
            if (std::fwrite(bytes->data(), 1, bytes->size(), m_out) != bytes->size() || std::fflush(m_out) != 0)
                return std::string("standard output: ") + std::strerror(errno);
            return std::nullopt;
        }
        auto written = files::replace(m_options.outputPath, bytes->data(), bytes->size());
        if (!written)
            return written.error().description;
        return std::nullopt;
    }

    static bool isPngName(const std::string& path)
    {
        std::string ext = std::filesystem::path(path).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return ext == ".png";
    }

    void fail(const std::string& why)
    {
        if (m_step == Step::Done)
            return;
        std::fprintf(m_err, "tonalix snap: %s\n", foundation::printable(why).c_str());
        finish(1);
    }

    void finish(int status)
    {
        m_step = Step::Done;
        cancelTimer(m_deadline);
        cancelTimer(m_nextShot);
        m_status = status;
        // After this turn: the quit tears down what is calling us.
        foundation::RunLoop::main().post([] { ui::Application::shared().terminate(); });
    }

    const SnapOptions& m_options;
    std::FILE* m_out;
    std::FILE* m_err;
    int& m_status;
    ViewController* m_controller = nullptr;
    foundation::Subscription m_stateObserver;
    foundation::RunLoop::TimerId m_deadline = 0;
    foundation::RunLoop::TimerId m_nextShot = 0;
    Step m_step = Step::WaitingForCamera;
    double m_lastShutter = 0;
    int m_taken = 0;
};

// The application delegate of a snap run: the app's own, with the camera's
// alerts turned into the run's failure and the settings left unwritten.
class SnapDelegate final : public AppDelegate, public ErrorPresenter {
public:
    SnapDelegate(const SnapOptions& options, std::FILE* out, std::FILE* err, int& status)
        : m_snapper(options, out, err, status)
    {
        // Both settings are made before launch: loadSettings picks its file then, and the
        // lifecycle handlers would otherwise write the settings back on entering the background or
        // terminating.
        setSettingsWrites(SettingsWrites::Never);
        if (!options.settingsPath.empty())
            setSettingsFile(options.settingsPath);
    }

    bool didFinishLaunching() override
    {
        // The base launch creates the controller, so the presenter can be set and the Snapper
        // started only after it.
        bool launched = AppDelegate::didFinishLaunching();
        if (ViewController* controller = viewController()) {
            controller->videoProcessor()->setErrorPresenter(this);
            m_snapper.start(*controller);
        }
        return launched;
    }

    void presentError(const std::string& title, const std::string& message, const std::string&) override
    {
        m_snapper.cameraReported(title, message);
    }

private:
    Snapper m_snapper;
};

} // namespace

int runSnapCommand(const SnapOptions& options, std::FILE* out, std::FILE* err)
{
    if (!options.settingsPath.empty()) {
        if (auto problem = FileController::namedFileProblem(options.settingsPath)) {
            std::fprintf(err, "tonalix snap: cannot read the settings file %s\n", foundation::printable(*problem).c_str());
            return 2;
        }
    }
    // Photo bytes on a terminal help nobody and can upset it.
    if (options.outputPath == "-" && isatty(fileno(out))) {
        std::fprintf(err, "tonalix snap: -o - writes the photo to standard output, which is a terminal: "
                          "redirect it to a file or a program\n");
        return 2;
    }
    // A failure is told in one line, the run's own: what the app would log
    // on the way (a missing location service, the album's own report of a
    // failed write) stays out of it.
    foundation::setLogSink([](std::string_view) {});
    if (!options.camera.empty())
        camera::setDeviceSelection(options.camera);
    // A named camera that cannot be used is no reason to photograph another.
    if (camera::deviceSelection() != "auto") {
        camera::DeviceChoice choice = camera::chooseVideoDevices();
        if (!choice.problem.empty()) {
            std::fprintf(err, "tonalix snap: %s\n", foundation::printable(choice.problem).c_str());
            return 1;
        }
    }

    int status = 1;
    ui::RunOptions run;
    run.headless = true;
    ui::Application::shared().run(std::make_unique<SnapDelegate>(options, out, err, status), run);
    return status;
}

} // namespace app
