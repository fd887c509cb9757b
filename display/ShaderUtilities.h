#pragma once

// Compiling and linking the viewfinder's shader program. Failures are
// written to standard output: a failed compile dumps the shader's source, a
// failed link names the program. Main thread, with the GL device current.

#include <GLES2/gl2.h>

// Compiles `count` NUL-terminated source strings into a new shader of
// `type`, whose name goes to `shader`. A null source string (a missing
// shader file) counts as a failed compile. Non-zero on success.
GLint compileShader(GLenum type, GLsizei count, const GLchar* const* sources, GLuint* shader);

// Links the program; non-zero on success.
GLint linkProgram(GLuint program);

// Builds a program from a vertex and a fragment source, binding each named
// attribute to its location before linking and, on success, looking up each
// named uniform into `uniformLocations` and storing the program in
// `program`. On failure `program` is left as it was and the half-built
// program is deleted. Non-zero only when both compiles and the link worked.
GLint createProgram(const GLchar* vertexSource, const GLchar* fragmentSource, GLsizei attributeCount,
                    const GLchar* const* attributeNames, const GLint* attributeLocations, GLsizei uniformCount,
                    const GLchar* const* uniformNames, GLint* uniformLocations, GLuint* program);
