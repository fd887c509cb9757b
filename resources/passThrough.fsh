#version 100

precision mediump float;

// Built twice: as it is for the plain picture, and with ZEBRA defined for
// the picture with stripes over its clipped highlights. A software
// rasterizer pays for every instruction of a shader on every pixel, taken
// or not, so the plain picture must not carry the stripes' test.

// The frame's texture, bound to unit 0.
uniform sampler2D videoFrame;
// The view's alpha on the screen: the colour comes out premultiplied by it.
uniform float alpha;

varying vec2 coordinate;

#ifdef ZEBRA
// Diagonal stripes this many screen pixels apart, half of them dark.
const float kStripePeriod = 16.0;
// The level a clipped channel reads at, with room for filtering.
const float kClipped = 254.0 / 255.0;
#endif

void main()
{
    vec3 color = texture2D(videoFrame, coordinate).rgb;
#ifdef ZEBRA
    if (max(color.r, max(color.g, color.b)) >= kClipped &&
        mod(gl_FragCoord.x + gl_FragCoord.y, kStripePeriod) < kStripePeriod * 0.5)
        color = vec3(0.0);
#endif
    // The camera's frames are opaque.
    gl_FragColor = vec4(color * alpha, alpha);
}
