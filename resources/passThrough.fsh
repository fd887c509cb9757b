#version 100

precision mediump float;

// The frame's texture, bound to unit 0.
uniform sampler2D videoFrame;

varying vec2 coordinate;

void main()
{
    gl_FragColor = texture2D(videoFrame, coordinate);
}
