#pragma once

// The built-in test camera's picture: a summer landscape with a sky
// gradient, the sun, hills, foliage, a person's face, a colour chart and a
// grey ramp, so that the looks, the temperature and the tone curve can be
// judged on something that reads like a photograph. Everything is drawn in
// units of the picture's width, so a live frame and a full-size still of
// the same shape show the same scene.
//
// Drawing the scene is slow and a frame must not be: the still parts are
// drawn once per size into a background, the moving parts (drifting clouds,
// a tree crown in the wind) once into small sprites, and a frame is the
// background with the sprites laid over it where the time puts them.
// A scene is immutable once made and shared: any thread may draw frames
// from it, several at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace camera {

class TestScene {
public:
    // The back camera looks at the landscape with a person in it; the front
    // camera at the person, close up.
    enum class Framing { Landscape, Portrait };

    // The scene at that upright size, drawn on first use and kept for the
    // few sizes in use; nothing for an empty size. Any thread.
    static std::shared_ptr<const TestScene> forSize(int width, int height, Framing framing);

    int width() const { return m_width; }
    int height() const { return m_height; }
    Framing framing() const { return m_framing; }

    // Writes the picture at `seconds` on any clock (the motion is smooth in
    // it and keeps within the frame) as opaque BGRA pixels, rows
    // bytesPerRow apart.
    void drawFrame(std::uint8_t* pixels, std::size_t bytesPerRow, double seconds) const;
    // The same picture turned a quarter anticlockwise, as a phone's sensor
    // sees it: a height x width buffer whose (y, width - 1 - x) holds the
    // upright (x, y). Drawn turned rather than turned afterwards, which
    // would walk the whole frame across its rows; the turned copies are
    // made on first use.
    void drawFrameTurned(std::uint8_t* pixels, std::size_t bytesPerRow, double seconds) const;

    // Use forSize; public for make_shared.
    TestScene(int width, int height, Framing framing);

private:
    // A moving part: premultiplied BGRA pixels with their home position and
    // how they move from it.
    struct Sprite {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
        double homeX = 0;
        double homeY = 0;
        // Drifting to the right, wrapping round the frame...
        double driftPerSecond = 0;
        // ...or swaying from side to side.
        double swayAmplitude = 0;
        double swayPeriod = 1;
    };

    // Where the sprite's top-left corner stands at `seconds`, upright.
    void spritePosition(const Sprite& sprite, double seconds, int& left, int& top) const;
    // Lays premultiplied pixels (width x height) over the opaque picture
    // (pictureWidth x pictureHeight) with their top-left corner at (left,
    // top); what falls outside is cut.
    static void blend(const std::uint8_t* sprite, int width, int height, int left, int top, std::uint8_t* pixels,
                      std::size_t bytesPerRow, int pictureWidth, int pictureHeight);
    // The background and the sprites turned, made once.
    struct Turned {
        std::vector<std::uint8_t> background;
        std::vector<std::vector<std::uint8_t>> sprites;
    };
    const Turned& turned() const;

    int m_width;
    int m_height;
    Framing m_framing;
    std::vector<std::uint8_t> m_background;
    std::vector<Sprite> m_sprites;
    mutable std::once_flag m_turnedOnce;
    mutable Turned m_turned;
};

} // namespace camera
