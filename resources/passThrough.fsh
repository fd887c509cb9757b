#version 100

precision mediump float;

// The frame's texture, bound to unit 0.
uniform sampler2D videoFrame;
// 1 stripes the clipped highlights (a channel at 255), 0 shows the frame as
// it is.
uniform float zebra;
// The view's alpha on the screen: the colour comes out premultiplied by it.
uniform float alpha;

varying vec2 coordinate;

// Diagonal stripes this many screen pixels apart, half of them dark.
const float kStripePeriod = 16.0;
// The level a clipped channel reads at, with room for filtering.
const float kClipped = 254.0 / 255.0;

void main()
{
    vec3 color = texture2D(videoFrame, coordinate).rgb;
    if (zebra > 0.5 && max(color.r, max(color.g, color.b)) >= kClipped &&
        mod(gl_FragCoord.x + gl_FragCoord.y, kStripePeriod) < kStripePeriod * 0.5)
        color = vec3(0.0);
    // The camera's frames are opaque.
    gl_FragColor = vec4(color * alpha, alpha);
}
