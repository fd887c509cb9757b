/*
 * Builds tiny GLES 2 programs from source strings and checks what the shader helpers return, what
 * they print and what they leave in the caller's variables. The build helper fixes the attribute
 * and uniform names, so a test chooses just the two sources. Standard output is captured around
 * the calls under test, because that is where the helpers report failures.
 */
#include "display/ShaderUtilities.h"

#include "platform/gl/Context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The attribute names must match the list in build, which ties them to locations 0 and 1.
constexpr const char* kVertex = "#version 100\n"
                                "attribute vec4 position;\n"
                                "attribute vec2 textureCoordinate;\n"
                                "varying vec2 coordinate;\n"
                                "void main() { gl_Position = position; coordinate = textureCoordinate; }\n";
// The shader really samples videoFrame; a uniform that is declared but unused may be dropped by
// the linker and then has no location.
constexpr const char* kFragment = "#version 100\n"
                                  "precision mediump float;\n"
                                  "uniform sampler2D videoFrame;\n"
                                  "varying vec2 coordinate;\n"
                                  "void main() { gl_FragColor = texture2D(videoFrame, coordinate); }\n";
// Compiles, but reads a varying the vertex stage never writes: the link fails.
constexpr const char* kUnmatchedFragment = "#version 100\n"
                                           "precision mediump float;\n"
                                           "varying vec2 elsewhere;\n"
                                           "void main() { gl_FragColor = vec4(elsewhere, 0.0, 1.0); }\n";
constexpr const char* kBroken = "#version 100\nvoid main() { this is not glsl }\n";

class ShaderUtilitiesTest : public testing::Test {
protected:
    // GL calls need a current context, so each test gets its own. A fatal failure here makes the
    // test framework skip the test body.
    void SetUp() override
    {
        m_context = gl::Context::create(gl::Api::Gles2);
        ASSERT_TRUE(m_context && gl::Context::setCurrent(m_context.get()));
    }
    std::unique_ptr<gl::Context> m_context;
};

GLint build(const char* vertex, const char* fragment, GLuint* program, GLint* uniform)
{
    const GLchar* attributes[] = {"position", "textureCoordinate"};
    const GLint locations[] = {0, 1};
    const GLchar* uniforms[] = {"videoFrame"};
    // The counts 2 and 1 must equal the lengths of the arrays above. One uniform means one
    // location is written, so a single GLint is enough.
    return createProgram(vertex, fragment, 2, attributes, locations, 1, uniforms, uniform, program);
}

} // namespace

TEST_F(ShaderUtilitiesTest, ABuiltProgramHasItsAttributesAtTheGivenLocations)
{
    GLuint program = 0;
    // GL reports an unknown uniform as -1 and real locations start at 0, so -2 can only mean that
    // nothing was written.
    GLint uniform = -2;
    testing::internal::CaptureStdout();
    ASSERT_NE(build(kVertex, kFragment, &program, &uniform), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(program, 0u);
    EXPECT_EQ(glGetAttribLocation(program, "position"), 0);
    EXPECT_EQ(glGetAttribLocation(program, "textureCoordinate"), 1);
    // The linker picks the uniform's location, so any non-negative value is right, unlike the
    // attributes, whose locations were requested.
    EXPECT_GE(uniform, 0);
    glDeleteProgram(program);
}

TEST_F(ShaderUtilitiesTest, FailuresAreWrittenToStandardOutputAndLeaveTheProgramAlone)
{
    struct Case {
        const char* name;
        const char* vertex;
        const char* fragment;
        std::string expectedStart;
    };
    // A null source counts as a compile failure. With a broken source, the source itself follows
    // the heading. The link message goes on with a program number that cannot be known here, so
    // its start is all that is given.
    const Case cases[] = {
        {"broken fragment", kVertex, kBroken, std::string("Failed to compile shader:\n") + kBroken},
        {"missing fragment", kVertex, nullptr, "Failed to compile shader:\n"},
        {"unmatched varying", kVertex, kUnmatchedFragment, "Failed to link program "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable value: still finding 77 afterwards shows that a failed build did not
        // store a handle, not even 0.
        GLuint program = 77;
        GLint uniform = -2;
        testing::internal::CaptureStdout();
        EXPECT_EQ(build(c.vertex, c.fragment, &program, &uniform), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        // Only the start is compared, as the rest of the output can vary.
        EXPECT_EQ(out.substr(0, c.expectedStart.size()), c.expectedStart);
        EXPECT_EQ(program, 77u);
        EXPECT_EQ(uniform, -2);
    }
}

TEST_F(ShaderUtilitiesTest, ALinkFailureNamesTheProgramWithoutALineEnd)
{
    GLuint shader = 0;
    ASSERT_NE(compileShader(GL_VERTEX_SHADER, 1, &kVertex, &shader), 0);
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    testing::internal::CaptureStdout();
    // A program without a fragment stage cannot link in GLES.
    EXPECT_EQ(linkProgram(program), 0);
    // Compared in full, so a line end after the number would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to link program " + std::to_string(program));
    // The shader is still attached, so GL just marks it for deletion and frees it along with the
    // program.
    glDeleteShader(shader);
    glDeleteProgram(program);
}
