/*
 * Creates and deletes the GL objects behind the move-only owners. Each shader source is compiled
 * into an owned shader; makeProgram compiles a pair, binds the attribute locations and links. A
 * failure at either stage yields an empty owner, with the GL log appended to the caller's string
 * if one was passed.
 */
#include "platform/gl/Objects.h"

#include <vector>

namespace gl {

void deleteTexture(GLuint name) { glDeleteTextures(1, &name); }
void deleteFramebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
void deleteRenderbuffer(GLuint name) { glDeleteRenderbuffers(1, &name); }
void deleteProgram(GLuint name) { glDeleteProgram(name); }
void deleteShader(GLuint name) { glDeleteShader(name); }

Texture makeTexture()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    return Texture(name);
}

namespace {

Shader compile(GLenum type, const char* source, std::string* log)
{
    Shader shader(glCreateShader(type));
    glShaderSource(shader.get(), 1, &source, nullptr);
    glCompileShader(shader.get());
    GLint ok = GL_FALSE;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
    if (ok)
        return shader;
    if (log) {
        GLint length = 0;
        glGetShaderiv(shader.get(), GL_INFO_LOG_LENGTH, &length);
        // At least one zeroed byte, so text.data() is a valid empty string even when GL reports
        // length 0.
        std::vector<char> text(std::size_t(length > 0 ? length : 1));
        glGetShaderInfoLog(shader.get(), GLsizei(text.size()), nullptr, text.data());
        *log += text.data();
    }
    return {};
}

} // namespace

Program makeProgram(const char* vertexSource, const char* fragmentSource,
                    std::initializer_list<std::pair<GLuint, const char*>> attributes, std::string* log)
{
    Shader vertex = compile(GL_VERTEX_SHADER, vertexSource, log);
    // Both stages compile before the test, so one call can log errors from both.
    Shader fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, log);
    if (!vertex || !fragment)
        return {};
    Program program(glCreateProgram());
    glAttachShader(program.get(), vertex.get());
    glAttachShader(program.get(), fragment.get());
    // GL applies bound locations at link time, so this must precede glLinkProgram.
    for (const auto& [location, name] : attributes)
        glBindAttribLocation(program.get(), location, name);
    glLinkProgram(program.get());
    GLint ok = GL_FALSE;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
    if (!ok) {
        if (log) {
            GLint length = 0;
            glGetProgramiv(program.get(), GL_INFO_LOG_LENGTH, &length);
            std::vector<char> text(std::size_t(length > 0 ? length : 1));
            glGetProgramInfoLog(program.get(), GLsizei(text.size()), nullptr, text.data());
            *log += text.data();
        }
        return {};
    }
    // The shader owners delete their names on return; GL keeps attached shaders alive with the
    // program.
    return program;
}

} // namespace gl
