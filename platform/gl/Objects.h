#pragma once

// Move-only owners of GL object names, deleted in the process's GL device
// (which must be current: everything GL runs on the main thread).

#include <GLES2/gl2.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace gl {

template <void (*Delete)(GLuint)>
class Name {
public:
    Name() = default;
    explicit Name(GLuint name) : m_name(name) {}
    Name(Name&& other) noexcept : m_name(std::exchange(other.m_name, 0)) {}
    Name& operator=(Name&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_name = std::exchange(other.m_name, 0);
        }
        return *this;
    }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    ~Name() { reset(); }

    GLuint get() const { return m_name; }
    explicit operator bool() const { return m_name != 0; }
    void reset()
    {
        if (m_name)
            Delete(std::exchange(m_name, 0));
    }

private:
    GLuint m_name = 0;
};

void deleteTexture(GLuint name);
void deleteFramebuffer(GLuint name);
void deleteRenderbuffer(GLuint name);
void deleteProgram(GLuint name);
void deleteShader(GLuint name);

using Texture = Name<deleteTexture>;
using Framebuffer = Name<deleteFramebuffer>;
using Renderbuffer = Name<deleteRenderbuffer>;
using Program = Name<deleteProgram>;
using Shader = Name<deleteShader>;

Texture makeTexture();
// A linked program from GLSL ES 1.00 sources with the given attribute
// locations bound before linking; an empty program and the log on failure.
Program makeProgram(const char* vertexSource, const char* fragmentSource,
                    std::initializer_list<std::pair<GLuint, const char*>> attributes, std::string* log = nullptr);

} // namespace gl
