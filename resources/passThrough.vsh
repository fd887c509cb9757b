#version 100

// The view's quad where the compositor puts it on the screen: the position
// is already in clip space, the texture coordinate picks the part of the
// frame to show.
attribute vec4 position;
attribute vec2 textureCoordinate;

varying vec2 coordinate;

void main()
{
    gl_Position = position;
    coordinate = textureCoordinate;
}
