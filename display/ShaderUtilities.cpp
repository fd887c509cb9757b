/*
 * Builds a GL program in three stages, compile, bind and link, each of which reports a GLint where
 * zero means failure. createProgram drives compileShader twice and linkProgram once, then folds
 * their results into one status that decides whether the program is handed out or deleted. The
 * shader objects are temporary and are released on both paths.
 */
#include "display/ShaderUtilities.h"

#include <cstdio>

GLint compileShader(GLenum type, GLsizei count, const GLchar* const* sources, GLuint* shader)
{
    *shader = glCreateShader(type);
    // The pointers are checked first because glShaderSource reads through them. A null array or
    // entry leaves status at 0 and so ends in the failure log.
    bool complete = sources != nullptr;
    for (GLsizei i = 0; complete && i < count; ++i)
        complete = sources[i] != nullptr;

    GLint status = 0;
    if (complete) {
        glShaderSource(*shader, count, sources, nullptr);
        glCompileShader(*shader);
        glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    }
    // The shader name is already stored for the caller here, even on failure, so the caller has to
    // delete it either way.
    if (status == 0) {
        std::printf("Failed to compile shader:\n");
        for (GLsizei i = 0; sources && i < count; ++i)
            if (sources[i])
                std::printf("%s", sources[i]);
        std::fflush(stdout);
    }
    return status;
}

GLint linkProgram(GLuint program)
{
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0) {
        std::printf("Failed to link program %d", int(program));
        std::fflush(stdout);
    }
    return status;
}

GLint createProgram(const GLchar* vertexSource, const GLchar* fragmentSource, GLsizei attributeCount,
                    const GLchar* const* attributeNames, const GLint* attributeLocations, GLsizei uniformCount,
                    const GLchar* const* uniformNames, GLint* uniformLocations, GLuint* program)
{
    GLuint vertexShader = 0, fragmentShader = 0;
    GLuint built = glCreateProgram();

    GLint vertexStatus = compileShader(GL_VERTEX_SHADER, 1, &vertexSource, &vertexShader);
    GLint fragmentStatus = compileShader(GL_FRAGMENT_SHADER, 1, &fragmentSource, &fragmentShader);
    glAttachShader(built, vertexShader);
    glAttachShader(built, fragmentShader);

    // Bindings take effect only at the next link, so this loop must stay ahead of linkProgram.
    // Null and empty names are skipped.
    for (GLsizei i = 0; i < attributeCount; ++i)
        if (attributeNames[i] && attributeNames[i][0] != '\0')
            glBindAttribLocation(built, GLuint(attributeLocations[i]), attributeNames[i]);

    // Linked even after a failed compile, so the log shows both failures.
    GLint linkStatus = linkProgram(built);
    // Each factor is 1 or 0, so a failed fragment compile gives 1 * 0 * 0 = 0.
    GLint status = vertexStatus * fragmentStatus * linkStatus;

    if (status != 0) {
        for (GLsizei i = 0; i < uniformCount; ++i)
            if (uniformNames[i] && uniformNames[i][0] != '\0')
                uniformLocations[i] = glGetUniformLocation(built, uniformNames[i]);
        *program = built;
    }
    // Deleting an attached shader only marks it; GL keeps it until the program lets go.
    if (vertexShader)
        glDeleteShader(vertexShader);
    if (fragmentShader)
        glDeleteShader(fragmentShader);
    // A program that cannot be used would only leak.
    if (status == 0)
        glDeleteProgram(built);
    return status;
}
