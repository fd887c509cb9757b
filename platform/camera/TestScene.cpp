/*
 * Draws a still picture once with cairo and then makes moving frames from it cheaply. The
 * constructor paints everything that stands still into one opaque background and each moving part
 * into its own small transparent sprite, in units of the picture's width. A frame is a copy of the
 * background with the sprites blended over it at places that depend only on the time, so no state
 * passes from one frame to the next. The turned variant does the same from rotated copies, made on
 * first use. forSize is the entry point: it shares a few finished scenes between threads behind a
 * lock.
 */
#include "platform/camera/TestScene.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace camera {

namespace {

// Cairo's ARGB32 is a native-endian word; on a little-endian machine its
// bytes are B, G, R, A, the order of the camera's frames.
static_assert(std::endian::native == std::endian::little);

// At this limit a row is 16384 * 4 = 65536 bytes, so the int stride given to cairo cannot
// overflow.
constexpr int kMaxSide = 16384;
// Live back and front, still back and front.
constexpr std::size_t kKeptScenes = 4;
constexpr double kTau = 6.283185307179586;

struct Rgb {
    double r, g, b;
};

// Where things stand, in units of the picture's width; heights marked
// "of h" are fractions of the picture's height instead, so a taller frame
// shows more sky and meadow rather than a stretched face.
struct Layout {
    double horizon;                   // of h: the far ridge
    double sunX, sunY;                // sunY of h
    double treeX, treeBase, crown;    // treeBase of h; crown radius
    double faceX, faceY, faceScale;   // faceY of h; half the head's width
    double chartX, chartY, chartWidth;  // chartY of h
};

// The values follow the order of the fields. In a 480 x 640 picture h is 1.333, so a horizon of
// 0.50 lies at 0.667 units, which is row 320.
constexpr Layout kLandscape{0.50, 0.78, 0.12, 0.20, 0.66, 0.17, 0.74, 0.60, 0.075, 0.04, 0.70, 0.44};
constexpr Layout kPortrait{0.50, 0.82, 0.10, 0.05, 0.62, 0.16, 0.50, 0.50, 0.20, 0.64, 0.75, 0.32};

// The 24 patches of the usual photographic colour chart, in sRGB, by rows.
constexpr std::uint8_t kChart[24][3] = {
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52},
};
// Must be at least 2, since the ramp divides by one less than this.
constexpr int kGreySteps = 12;

// The same shapes at every size: a fixed sequence of numbers in [0, 1).
class Scatter {
public:
    explicit Scatter(std::uint32_t seed) : m_state(seed) {}
    // Each call advances the sequence, so adding, removing or reordering calls changes every later
    // shape drawn from the same Scatter.
    double next()
    {
        // Unsigned arithmetic wraps modulo 2^32 by design. The low bits of such a generator repeat
        // quickly, so only the upper 24 are used. Seed 7 gives the state 1025555898 and the number
        // 0.2388.
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) / double(1u << 24);
    }
    double between(double low, double high) { return low + (high - low) * next(); }

private:
    std::uint32_t m_state;
};

void setColor(cairo_t* cr, Rgb c, double alpha = 1)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Adds a unit circle to the path under a stretched matrix. The matrix is restored before the
// caller fills, so gradients and line widths stay in scene units, while the path keeps its shape.
// Neither radius may be zero, as cairo rejects a matrix that cannot be inverted.
void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry)
{
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // Without this, a current point left on the path would be joined to the start of the arc by a
    // line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, kTau);
    cairo_restore(cr);
}

void fillEllipse(cairo_t* cr, double cx, double cy, double rx, double ry, Rgb c, double alpha = 1)
{
    ellipse(cr, cx, cy, rx, ry);
    setColor(cr, c, alpha);
    cairo_fill(cr);
}

// Takes over the caller's reference to the pattern. The context holds its own while the pattern is
// its source, so the caller must not use or destroy it afterwards.
void fillWith(cairo_t* cr, cairo_pattern_t* pattern)
{
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

void addStop(cairo_pattern_t* pattern, double offset, Rgb c, double alpha = 1)
{
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, alpha);
}

// A ridge line: a few slow waves about `level`, in units.
double ridgeY(double x, double level, double amplitude, double phase)
{
    // The weights add up to 1, so the line stays within `amplitude` of `level`. The waves are
    // subtracted because y grows downwards.
    return level - amplitude * (0.6 * std::sin(kTau * (1.3 * x + phase)) + 0.3 * std::sin(kTau * (3.1 * x + 2 * phase))
                                + 0.1 * std::sin(kTau * (7.7 * x + 3 * phase)));
}

// Fills from the ridge line down to the bottom edge, so each nearer ridge must be painted after
// the farther ones that it covers. Below level + 0.25 the gradient goes on in its last colour.
void fillRidge(cairo_t* cr, double h, double level, double amplitude, double phase, Rgb top, Rgb bottom)
{
    constexpr int kSteps = 96;
    cairo_move_to(cr, 0, ridgeY(0, level, amplitude, phase));
    for (int i = 1; i <= kSteps; ++i) {
        double x = double(i) / kSteps;
        cairo_line_to(cr, x, ridgeY(x, level, amplitude, phase));
    }
    cairo_line_to(cr, 1, h);
    cairo_line_to(cr, 0, h);
    cairo_close_path(cr);
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, level - amplitude, 0, level + 0.25);
    addStop(shade, 0, top);
    addStop(shade, 1, bottom);
    fillWith(cr, shade);
}

void drawSky(cairo_t* cr, double h, const Layout& l)
{
    double horizon = l.horizon * h;
    // The sky covers the whole picture, not just the part above the horizon, so that the
    // background is opaque everywhere; blend relies on that.
    cairo_rectangle(cr, 0, 0, 1, h);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, horizon);
    addStop(sky, 0, {0.14, 0.34, 0.70});
    addStop(sky, 0.55, {0.38, 0.60, 0.86});
    addStop(sky, 1, {0.80, 0.87, 0.93});
    fillWith(cr, sky);

    double sx = l.sunX, sy = l.sunY * h;
    // The glow reaches slightly below the horizon to leave no edge where the ridge dips; the land
    // is painted over the rest.
    cairo_rectangle(cr, 0, 0, 1, horizon + 0.1);
    cairo_pattern_t* glow = cairo_pattern_create_radial(sx, sy, 0, sx, sy, 0.45);
    addStop(glow, 0, {1.0, 0.97, 0.84}, 0.95);
    addStop(glow, 0.12, {1.0, 0.93, 0.72}, 0.55);
    addStop(glow, 1, {1.0, 0.90, 0.70}, 0);
    fillWith(cr, glow);
    fillEllipse(cr, sx, sy, 0.045, 0.045, {1.0, 0.98, 0.90});
}

void drawLand(cairo_t* cr, double h, const Layout& l)
{
    double far = l.horizon * h, mid = far + 0.06 * h, near = far + 0.12 * h;
    fillRidge(cr, h, far, 0.035, 0.15, {0.47, 0.58, 0.66}, {0.40, 0.52, 0.52});
    // Woods along the far ridge.
    Scatter scatter(7);
    // Woods, bushes, grass and flowers draw from one sequence, so changing the number of trees
    // here also moves everything planted after them.
    for (int i = 0; i < 70; ++i) {
        double x = scatter.next(), r = scatter.between(0.008, 0.018);
        double y = ridgeY(x, far, 0.035, 0.15) + r * 0.4;
        fillEllipse(cr, x, y, r, r * 1.2, {0.24, 0.36, 0.34}, 0.85);
    }
    fillRidge(cr, h, mid, 0.028, 0.55, {0.42, 0.58, 0.30}, {0.30, 0.48, 0.20});
    // Bushes along the middle ridge, lit from the sun's side.
    for (int i = 0; i < 45; ++i) {
        double x = scatter.next(), r = scatter.between(0.012, 0.03);
        double y = ridgeY(x, mid, 0.028, 0.55) + scatter.between(0, 0.02);
        fillEllipse(cr, x, y, r * 1.3, r, {0.13, 0.30, 0.10});
        fillEllipse(cr, x + r * 0.25, y - r * 0.25, r * 0.9, r * 0.65, {0.25, 0.45, 0.15});
        fillEllipse(cr, x + r * 0.45, y - r * 0.45, r * 0.4, r * 0.3, {0.42, 0.60, 0.24});
    }
    fillRidge(cr, h, near, 0.012, 0.8, {0.46, 0.68, 0.24}, {0.20, 0.40, 0.10});
    // Grass blades and flowers across the meadow, thicker towards the front.
    cairo_set_line_width(cr, 0.002);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 700; ++i) {
        // The square root crowds the blades towards the front: a depth below 0.5 needs a number
        // below 0.25, so only about a quarter of them stand in the far half.
        double x = scatter.next(), depth = std::sqrt(scatter.next());
        double y = near + 0.02 + depth * (h - near);
        double length = 0.006 + 0.02 * depth;
        cairo_move_to(cr, x, y);
        cairo_rel_line_to(cr, scatter.between(-0.3, 0.3) * length, -length);
        setColor(cr, scatter.next() < 0.5 ? Rgb{0.16, 0.34, 0.08} : Rgb{0.52, 0.72, 0.30}, 0.7);
        cairo_stroke(cr);
    }
    constexpr Rgb kFlowers[] = {{0.98, 0.85, 0.15}, {0.97, 0.97, 0.95}, {0.85, 0.15, 0.20}, {0.62, 0.40, 0.85}};
    for (int i = 0; i < 160; ++i) {
        // Depth is even here, without the square root; nearer flowers are just larger, from a
        // radius of 0.002 at the back to 0.006 at the front.
        double x = scatter.next(), depth = scatter.next();
        double y = near + 0.02 + depth * (h - near);
        double r = 0.002 + 0.004 * depth;
        fillEllipse(cr, x, y, r, r * 0.8, kFlowers[i % 4]);
    }
}

void drawTrunk(cairo_t* cr, double h, const Layout& l)
{
    // `top` is also the centre of the crown, which the constructor works out with the same
    // formula. Change both together, or the leaves part from the trunk. The trunk stays in the
    // background while the crown sways over its end.
    double x = l.treeX, base = l.treeBase * h, top = base - 0.26 - l.crown * 0.6, w = l.crown * 0.11;
    fillEllipse(cr, x + 0.02, base + 0.005, l.crown * 0.9, 0.018, {0.05, 0.15, 0.03}, 0.35);
    cairo_move_to(cr, x - w, base);
    cairo_curve_to(cr, x - w * 0.5, base - 0.08, x - w * 0.45, top + 0.05, x - w * 0.35, top);
    cairo_line_to(cr, x + w * 0.35, top);
    cairo_curve_to(cr, x + w * 0.45, top + 0.05, x + w * 0.5, base - 0.08, x + w, base);
    cairo_close_path(cr);
    cairo_pattern_t* bark = cairo_pattern_create_linear(x - w, 0, x + w, 0);
    addStop(bark, 0, {0.24, 0.16, 0.10});
    addStop(bark, 0.6, {0.44, 0.31, 0.20});
    addStop(bark, 1, {0.30, 0.20, 0.12});
    fillWith(cr, bark);
}

// The crown, centred on (cx, cy), lit from the upper right.
void drawCrown(cairo_t* cr, double cx, double cy, double radius)
{
    constexpr Rgb kLeaves[] = {{0.10, 0.26, 0.08}, {0.17, 0.37, 0.11}, {0.26, 0.48, 0.15}, {0.40, 0.60, 0.22}};
    Scatter scatter(11);
    // Four layers of 16, 13, 10 and 7 blobs, from dark to light. Each lighter layer is smaller and
    // shifted further up and to the right, which gives the lit side.
    for (int shade = 0; shade < 4; ++shade) {
        double lift = shade * 0.12 * radius;
        for (int i = 0; i < 16 - shade * 3; ++i) {
            // The square root spreads the blobs evenly over the area instead of bunching them at
            // the centre.
            double angle = scatter.next() * kTau, reach = std::sqrt(scatter.next()) * radius * (0.72 - shade * 0.1);
            double r = radius * scatter.between(0.22, 0.36) * (1 - shade * 0.12);
            double x = cx + std::cos(angle) * reach + lift * 0.8, y = cy + std::sin(angle) * reach * 0.85 - lift;
            fillEllipse(cr, x, y, r, r * 0.9, kLeaves[shade]);
        }
    }
}

// Paints from back to front around the face centre (fx, fy). Sizes are multiples of `s`, half the
// head's width, so the figure scales as a whole; `h` serves only to carry the shirt to the bottom
// edge.
void drawPerson(cairo_t* cr, double fx, double fy, double s, double h)
{
    constexpr Rgb kSkin{0.87, 0.66, 0.54};
    constexpr Rgb kShadowSkin{0.70, 0.49, 0.39};
    constexpr Rgb kHair{0.22, 0.14, 0.09};

    // Shirt and shoulders, down past the bottom edge.
    double bottom = std::max(h, fy + 4.6 * s);
    // In a 480 x 640 portrait the shirt runs to 0.667 + 4.6 * 0.2 = 1.587, beyond h = 1.333, and
    // is clipped. The landscape's small figure would end at 1.145, so there h takes over and no
    // gap shows below it.
    cairo_move_to(cr, fx - 2.7 * s, bottom);
    cairo_curve_to(cr, fx - 2.7 * s, fy + 2.2 * s, fx - 2.0 * s, fy + 1.75 * s, fx - 0.9 * s, fy + 1.6 * s);
    cairo_line_to(cr, fx + 0.9 * s, fy + 1.6 * s);
    cairo_curve_to(cr, fx + 2.0 * s, fy + 1.75 * s, fx + 2.7 * s, fy + 2.2 * s, fx + 2.7 * s, bottom);
    cairo_close_path(cr);
    cairo_pattern_t* shirt = cairo_pattern_create_linear(fx - 2.7 * s, 0, fx + 2.7 * s, 0);
    addStop(shirt, 0, {0.48, 0.09, 0.13});
    addStop(shirt, 0.65, {0.78, 0.18, 0.22});
    addStop(shirt, 1, {0.60, 0.12, 0.16});
    fillWith(cr, shirt);

    // Neck and the open collar.
    cairo_move_to(cr, fx - 0.42 * s, fy + 0.9 * s);
    cairo_line_to(cr, fx + 0.42 * s, fy + 0.9 * s);
    cairo_line_to(cr, fx + 0.42 * s, fy + 1.6 * s);
    cairo_line_to(cr, fx, fy + 2.2 * s);
    cairo_line_to(cr, fx - 0.42 * s, fy + 1.6 * s);
    cairo_close_path(cr);
    setColor(cr, kShadowSkin);
    cairo_fill(cr);

    // Hair behind the head, ears, then the face.
    fillEllipse(cr, fx, fy - 0.2 * s, 1.12 * s, 1.3 * s, kHair);
    for (double side : {-1.0, 1.0})
        fillEllipse(cr, fx + side * s, fy + 0.05 * s, 0.17 * s, 0.27 * s, kShadowSkin);
    ellipse(cr, fx, fy, s, 1.28 * s);
    // The bright centre sits up and to the right, towards the sun. It lies inside the outer
    // circle, which a radial gradient needs to colour the whole face.
    cairo_pattern_t* face = cairo_pattern_create_radial(fx + 0.3 * s, fy - 0.35 * s, 0, fx, fy, 1.4 * s);
    addStop(face, 0, {0.97, 0.80, 0.68});
    addStop(face, 0.55, kSkin);
    addStop(face, 1, kShadowSkin);
    fillWith(cr, face);
    for (double side : {-1.0, 1.0}) {
        ellipse(cr, fx + side * 0.5 * s, fy + 0.35 * s, 0.28 * s, 0.2 * s);
        cairo_pattern_t* blush = cairo_pattern_create_radial(fx + side * 0.5 * s, fy + 0.35 * s, 0,
                                                             fx + side * 0.5 * s, fy + 0.35 * s, 0.28 * s);
        addStop(blush, 0, {0.93, 0.50, 0.50}, 0.35);
        addStop(blush, 1, {0.93, 0.50, 0.50}, 0);
        fillWith(cr, blush);
    }

    // The top of the head and the fringe sweeping over the forehead.
    cairo_save(cr);
    cairo_translate(cr, fx, fy - 0.1 * s);
    cairo_scale(cr, 1.07 * s, 1.25 * s);
    // With y pointing down, this is the upper half of the ellipse plus 0.12 radians at each side.
    // It starts near (fx - 1.06 s, fy + 0.05 s), exactly where the second fringe curve ends, so
    // the outline closes without a visible edge.
    cairo_arc(cr, 0, 0, 1, kTau / 2 - 0.12, kTau + 0.12);
    cairo_restore(cr);
    cairo_curve_to(cr, fx + 0.75 * s, fy - 0.55 * s, fx - 0.1 * s, fy - 1.0 * s, fx - 0.75 * s, fy - 0.7 * s);
    cairo_curve_to(cr, fx - 0.9 * s, fy - 0.5 * s, fx - 0.98 * s, fy - 0.2 * s, fx - 1.06 * s, fy + 0.05 * s);
    cairo_close_path(cr);
    setColor(cr, kHair);
    cairo_fill(cr);

    // Brows, eyes, nose and mouth.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 0.07 * s);
    for (double side : {-1.0, 1.0}) {
        double ex = fx + side * 0.38 * s, ey = fy - 0.05 * s;
        cairo_move_to(cr, ex - 0.2 * s, ey - 0.2 * s);
        cairo_curve_to(cr, ex - 0.1 * s, ey - 0.3 * s, ex + 0.1 * s, ey - 0.3 * s, ex + 0.22 * s, ey - 0.22 * s);
        setColor(cr, {0.28, 0.18, 0.11});
        cairo_stroke(cr);
        fillEllipse(cr, ex, ey, 0.17 * s, 0.09 * s, {0.95, 0.94, 0.91});
        fillEllipse(cr, ex, ey, 0.085 * s, 0.085 * s, {0.33, 0.22, 0.12});
        fillEllipse(cr, ex, ey, 0.04 * s, 0.04 * s, {0.03, 0.02, 0.02});
        fillEllipse(cr, ex + 0.03 * s, ey - 0.03 * s, 0.018 * s, 0.018 * s, {1, 1, 1});
    }
    cairo_set_line_width(cr, 0.05 * s);
    cairo_move_to(cr, fx + 0.02 * s, fy);
    cairo_curve_to(cr, fx + 0.1 * s, fy + 0.2 * s, fx + 0.15 * s, fy + 0.3 * s, fx - 0.05 * s, fy + 0.36 * s);
    setColor(cr, kShadowSkin, 0.8);
    cairo_stroke(cr);
    cairo_move_to(cr, fx - 0.26 * s, fy + 0.6 * s);
    cairo_curve_to(cr, fx - 0.1 * s, fy + 0.52 * s, fx + 0.1 * s, fy + 0.52 * s, fx + 0.26 * s, fy + 0.6 * s);
    cairo_curve_to(cr, fx + 0.1 * s, fy + 0.76 * s, fx - 0.1 * s, fy + 0.76 * s, fx - 0.26 * s, fy + 0.6 * s);
    cairo_close_path(cr);
    setColor(cr, {0.73, 0.34, 0.36});
    cairo_fill(cr);
}

void drawChart(cairo_t* cr, double x, double y, double width)
{
    // Six columns fix the pitch and four rows then fix the height, so the patches are square. A
    // width of 0.44 gives a pitch of 0.0682 and patches of 0.060, about 29 pixels in a picture 480
    // wide.
    double margin = width * 0.035, pitch = (width - 2 * margin) / 6, gap = pitch * 0.12;
    double height = 2 * margin + 4 * pitch;
    cairo_rectangle(cr, x + margin * 0.6, y + margin * 0.8, width, height);
    setColor(cr, {0, 0, 0}, 0.3);
    cairo_fill(cr);
    cairo_rectangle(cr, x, y, width, height);
    setColor(cr, {0.07, 0.07, 0.07});
    cairo_fill(cr);
    for (int i = 0; i < 24; ++i) {
        double px = x + margin + (i % 6) * pitch + gap / 2, py = y + margin + (i / 6) * pitch + gap / 2;
        cairo_rectangle(cr, px, py, pitch - gap, pitch - gap);
        cairo_set_source_rgb(cr, kChart[i][0] / 255.0, kChart[i][1] / 255.0, kChart[i][2] / 255.0);
        cairo_fill(cr);
    }
}

// Equal steps from black to white along the bottom edge.
void drawGreyRamp(cairo_t* cr, double h)
{
    double top = h - 0.075, margin = 0.012, step = (1 - 2 * margin) / kGreySteps;
    cairo_rectangle(cr, 0, top, 1, h - top);
    setColor(cr, {0.05, 0.05, 0.05});
    cairo_fill(cr);
    for (int i = 0; i < kGreySteps; ++i) {
        // Dividing by one less than the count makes the first step pure black and the last pure
        // white; the second is 1/11, about 23 of 255.
        double v = double(i) / (kGreySteps - 1);
        cairo_rectangle(cr, margin + i * step, top + margin, step, h - top - 2 * margin);
        cairo_set_source_rgb(cr, v, v, v);
        cairo_fill(cr);
    }
}

void drawCloud(cairo_t* cr, double x, double y, double width)
{
    // The seed comes from the width in units, not pixels, so clouds of different widths differ
    // while each keeps its shape at every picture size.
    Scatter scatter(std::uint32_t(width * 1e4));
    double r = width * 0.18;
    // A grey layer first, then a slightly smaller white one raised by a quarter of `r`, which
    // leaves a shaded underside.
    for (int layer = 0; layer < 2; ++layer) {
        Rgb c = layer == 0 ? Rgb{0.78, 0.82, 0.89} : Rgb{0.99, 0.99, 1.0};
        double lift = layer * r * 0.25;
        for (int i = 0; i < 7; ++i) {
            double t = (i + 0.5) / 7;
            // Half a sine wave across the cloud: puffs in the middle are larger and sit higher
            // than those at the ends.
            double bump = std::sin(t * kTau / 2);
            double cr_ = r * (0.55 + 0.5 * bump) * scatter.between(0.85, 1.1) * (1 - layer * 0.1);
            fillEllipse(cr, x + r + t * (width - 2 * r), y + r * 1.2 - bump * r * 0.5 - lift, cr_, cr_ * 0.8, c,
                        0.92);
        }
    }
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The surface borrows the vector's memory. The vector must outlive it and must not be resized
// meanwhile.
Surface surfaceOver(std::vector<std::uint8_t>& pixels, int width, int height)
{
    return Surface(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4),
                   &cairo_surface_destroy);
}

} // namespace

// Returns null for a size out of range, otherwise a shared, immutable scene. One dropped from the
// list lives on for as long as a caller holds it.
std::shared_ptr<const TestScene> TestScene::forSize(int width, int height, Framing framing)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    // Never destroyed: a still being taken on a worker thread may ask for
    // a scene while the process exits and runs the static destructors.
    static std::mutex& mutex = *new std::mutex;
    static auto& recent = *new std::vector<std::shared_ptr<const TestScene>>;  // least recently used first
    // Call with the mutex held. A hit moves to the back of the list, which keeps the least
    // recently used scene at the front for eviction.
    auto find = [&]() -> std::shared_ptr<const TestScene> {
        auto it = std::find_if(recent.begin(), recent.end(), [&](const auto& scene) {
            return scene->width() == width && scene->height() == height && scene->framing() == framing;
        });
        if (it == recent.end())
            return nullptr;
        // Copied before the erase, which would otherwise destroy the list's reference and leave
        // the iterator invalid.
        auto scene = *it;
        recent.erase(it);
        recent.push_back(scene);
        return scene;
    };
    {
        std::lock_guard lock(mutex);
        if (auto scene = find())
            return scene;
    }
    // Drawn outside the lock: a full-size scene takes a while, and a live
    // source being made meanwhile should not wait for it.
    auto made = std::make_shared<const TestScene>(width, height, framing);
    std::lock_guard lock(mutex);
    // Another thread may have drawn the same scene while the lock was free. Its copy wins and this
    // one is dropped, so the list holds no duplicates.
    if (auto scene = find())
        return scene;
    recent.push_back(made);
    // One scene is added at a time, so removing one is enough to get back to the limit.
    if (recent.size() > kKeptScenes)
        recent.erase(recent.begin());
    return made;
}

TestScene::TestScene(int width, int height, Framing framing)
    : m_width(width), m_height(height), m_framing(framing), m_background(std::size_t(width) * height * 4)
{
    const Layout& l = framing == Framing::Portrait ? kPortrait : kLandscape;
    const double h = double(height) / width;  // the height in units
    const double w = width;

    {
        // The context is declared after the surface and so is destroyed before it, and both are
        // gone before the pixels are used.
        Surface surface = surfaceOver(m_background, width, height);
        Context cr(cairo_create(surface.get()), &cairo_destroy);
        // The same scale on both axes keeps circles round; x runs from 0 to 1 and y from 0 to h.
        cairo_scale(cr.get(), w, w);
        drawSky(cr.get(), h, l);
        drawLand(cr.get(), h, l);
        drawTrunk(cr.get(), h, l);
        drawPerson(cr.get(), l.faceX, l.faceY * h, l.faceScale, h);
        drawChart(cr.get(), l.chartX, l.chartY * h, l.chartWidth);
        drawGreyRamp(cr.get(), h);
        // Cairo may hold back drawing until a flush, and the pixels are read directly afterwards.
        cairo_surface_flush(surface.get());
    }

    // A moving part is drawn into its own small picture; (x, y, sw, sh) is
    // its box in units, `draw` paints it in scene units.
    auto addSprite = [&](double x, double y, double sw, double sh, auto draw) -> Sprite& {
        // The caller must finish with the returned reference before adding the next sprite, since
        // growing m_sprites may move its elements.
        Sprite& sprite = m_sprites.emplace_back();
        // Rounded up so that a box with a fraction of a pixel is not cut, and at least 1 so that a
        // tiny picture still gets a valid surface. A crown box of 0.442 units at 480 pixels gives
        // 212.16, so 213.
        sprite.width = std::max(1, int(std::ceil(sw * w)));
        sprite.height = std::max(1, int(std::ceil(sh * w)));
        sprite.homeX = x * w;
        sprite.homeY = y * w;
        // Zero is fully transparent, so only what `draw` paints shows.
        sprite.pixels.assign(std::size_t(sprite.width) * sprite.height * 4, 0);
        Surface surface = surfaceOver(sprite.pixels, sprite.width, sprite.height);
        Context cr(cairo_create(surface.get()), &cairo_destroy);
        cairo_scale(cr.get(), w, w);
        // After the scale, this shift is in units. It puts the box's corner at pixel (0, 0), so
        // the drawing functions can use scene coordinates unchanged.
        cairo_translate(cr.get(), -x, -y);
        draw(cr.get());
        cairo_surface_flush(surface.get());
        return sprite;
    };

    struct Cloud {
        double x, y, width, speed;
    };
    constexpr Cloud kClouds[] = {{0.05, 0.05, 0.30, 0.010}, {0.55, 0.17, 0.22, 0.014}, {0.30, 0.27, 0.17, 0.008}};
    for (const Cloud& c : kClouds) {
        // The puffs reach a little above y and about 0.4 widths below it.
        Sprite& cloud = addSprite(c.x, c.y - 0.1 * c.width, c.width, 0.5 * c.width,
                                  [&](cairo_t* cr) { drawCloud(cr, c.x, c.y, c.width); });
        // In pixels: the first cloud moves 4.8 a second in a picture 480 wide and takes (480 +
        // 144) / 4.8 = 130 seconds for a full round.
        cloud.driftPerSecond = c.speed * w;
    }
    // The crown is drawn last so that the clouds pass behind it.
    double cx = l.treeX, cy = l.treeBase * h - 0.26 - l.crown * 0.6, r = l.crown;
    // The dark leaves reach up to 0.72 + 0.36 = 1.08 radii sideways, and the box allows 1.25 on
    // the left and 1.35 on the right. A wider crown needs a wider box, or its leaves are cut off.
    Sprite& crown = addSprite(cx - r * 1.25, cy - r * 1.2, r * 2.6, r * 2.3,
                              [&](cairo_t* cr) { drawCrown(cr, cx, cy, r); });
    crown.swayAmplitude = 0.004 * w;
    crown.swayPeriod = 4.5;
}

namespace {

// Writes the picture (width x height, tightly packed) turned a quarter
// anticlockwise into `out` (height x width, rows bytesPerRow apart): the
// upright (x, y) lands on row width - 1 - x, column y. Read in blocks so
// that both sides stay in the cache.
void turnAnticlockwise(const std::uint8_t* in, int width, int height, std::uint8_t* out, std::size_t bytesPerRow)
{
    constexpr int kBlock = 32;
    const auto* src = reinterpret_cast<const std::uint32_t*>(in);
    for (int y0 = 0; y0 < height; y0 += kBlock) {
        const int y1 = std::min(height, y0 + kBlock);
        for (int x0 = 0; x0 < width; x0 += kBlock) {
            const int x1 = std::min(width, x0 + kBlock);
            for (int x = x0; x < x1; ++x) {
                // All pixels of one upright column land in one output row, so the inner loop
                // writes straight along it. In a picture 3 wide, the top right pixel (2, 0) goes
                // to row 0, column 0.
                std::uint8_t* row = out + std::size_t(width - 1 - x) * bytesPerRow;
                for (int y = y0; y < y1; ++y)
                    std::memcpy(row + std::size_t(y) * 4, &src[std::size_t(y) * std::size_t(width) + std::size_t(x)], 4);
            }
        }
    }
}

} // namespace

// `pixels` must hold m_height rows of at least m_width * 4 bytes. The full background is copied
// each time, which also wipes the sprites of a reused buffer.
void TestScene::drawFrame(std::uint8_t* pixels, std::size_t bytesPerRow, double seconds) const
{
    const std::size_t rowBytes = std::size_t(m_width) * 4;
    if (bytesPerRow == rowBytes) {
        std::memcpy(pixels, m_background.data(), m_background.size());
    } else {
        // Padded rows are copied one by one; the padding is left untouched.
        for (int y = 0; y < m_height; ++y)
            std::memcpy(pixels + y * bytesPerRow, m_background.data() + y * rowBytes, rowBytes);
    }
    for (const Sprite& sprite : m_sprites) {
        int left = 0, top = 0;
        spritePosition(sprite, seconds, left, top);
        blend(sprite.pixels.data(), sprite.width, sprite.height, left, top, pixels, bytesPerRow, m_width, m_height);
    }
}

// Here the buffer has m_width rows of m_height pixels. Positions are worked out upright and then
// turned, so the result matches a turned drawFrame of the same time pixel for pixel.
void TestScene::drawFrameTurned(std::uint8_t* pixels, std::size_t bytesPerRow, double seconds) const
{
    const Turned& t = turned();
    const std::size_t rowBytes = std::size_t(m_height) * 4;
    if (bytesPerRow == rowBytes) {
        std::memcpy(pixels, t.background.data(), t.background.size());
    } else {
        for (int y = 0; y < m_width; ++y)
            std::memcpy(pixels + y * bytesPerRow, t.background.data() + y * rowBytes, rowBytes);
    }
    // The turned sprites are stored in the order of m_sprites, so one index serves both. With a
    // picture 480 wide, a sprite 213 wide at left 10 gets the turned top 480 - 10 - 213 = 257, and
    // its upright top becomes its left.
    for (std::size_t i = 0; i < m_sprites.size(); ++i) {
        const Sprite& sprite = m_sprites[i];
        int left = 0, top = 0;
        spritePosition(sprite, seconds, left, top);
        // The sprite's upright right edge becomes its turned top.
        blend(t.sprites[i].data(), sprite.height, sprite.width, top, m_width - left - sprite.width, pixels,
              bytesPerRow, m_height, m_width);
    }
}

const TestScene::Turned& TestScene::turned() const
{
    // Scenes used only upright never pay for the rotation. Threads arriving together wait for the
    // first to finish, and afterwards the copies are only read.
    std::call_once(m_turnedOnce, [this] {
        m_turned.background.resize(m_background.size());
        turnAnticlockwise(m_background.data(), m_width, m_height, m_turned.background.data(),
                          std::size_t(m_height) * 4);
        for (const Sprite& sprite : m_sprites) {
            auto& out = m_turned.sprites.emplace_back(sprite.pixels.size());
            turnAnticlockwise(sprite.pixels.data(), sprite.width, sprite.height, out.data(),
                              std::size_t(sprite.height) * 4);
        }
    });
    return m_turned;
}

void TestScene::spritePosition(const Sprite& sprite, double seconds, int& left, int& top) const
{
    double x = sprite.homeX;
    if (sprite.driftPerSecond != 0) {
        // Out at the right edge, back in at the left.
        double span = m_width + sprite.width;
        // The sum wraps to 0…span and is then shifted left by the sprite's width. With a home of
        // 24, a speed of 4.8 and a span of 480 + 144, 100 seconds give 504 - 144 = 360; at 125
        // seconds the sum reaches 624, wraps to 0 and gives -144, just out of sight on the left.
        x = std::fmod(x + sprite.driftPerSecond * seconds, span);
        // fmod keeps the sign of its input, so a negative time would otherwise fall outside the
        // range.
        if (x < 0)
            x += span;
        x -= sprite.width;
    }
    if (sprite.swayAmplitude != 0)
        x += sprite.swayAmplitude * std::sin(kTau * seconds / sprite.swayPeriod);
    // Whole pixels let blend copy sprite pixels one to one, without resampling.
    left = int(std::lround(x));
    top = int(std::lround(sprite.homeY));
}

void TestScene::blend(const std::uint8_t* sprite, int width, int height, int left, int top, std::uint8_t* pixels,
                      std::size_t bytesPerRow, int pictureWidth, int pictureHeight)
{
    // Clips the sprite to the picture. At left -120 and width 144, columns 0 to 23 are drawn,
    // starting from sprite column 120; a sprite wholly outside gives an empty range.
    const int x0 = std::max(0, left), x1 = std::min(pictureWidth, left + width);
    const int y0 = std::max(0, top), y1 = std::min(pictureHeight, top + height);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* src = sprite + (std::size_t(y - top) * std::size_t(width) + std::size_t(x0 - left)) * 4;
        std::uint8_t* dst = pixels + std::size_t(y) * bytesPerRow + std::size_t(x0) * 4;
        for (int i = 0; i < x1 - x0; ++i, src += 4, dst += 4) {
            const unsigned alpha = src[3];
            if (alpha == 0)
                continue;
            // Premultiplied "over" onto an opaque picture.
            const unsigned rest = 255 - alpha;
            // Adding 127 rounds to the nearest value: 100 at alpha 128 over 200 gives 100 + 100 =
            // 200. Premultiplied colours do not exceed their alpha, so the sum stays within 255.
            for (int c = 0; c < 3; ++c)
                dst[c] = std::uint8_t(src[c] + (dst[c] * rest + 127) / 255);
            dst[3] = 0xff;
        }
    }
}

} // namespace camera
