// The drawing interface the renderer calls: the OpenGL 1.1 entry points it
// uses plus the two-unit multitexture extension, as one table of function
// pointers. Whoever provides the drawing fills the table: the video back
// end from the real OpenGL library after it made a context current, a
// drawing stand-in of our own, or a test's recording double. The renderer
// never calls OpenGL by name, so it links no GL library and sees no GL
// header; the types and constants below are this project's own copies of
// the values OpenGL defines (do not include the system GL headers beside
// this one: their macros would rewrite these names).
#pragma once

#include <string>

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLclampf = float;
using GLdouble = double;
using GLclampd = double;
using GLubyte = unsigned char;

// Primitives.
constexpr GLenum GL_LINES = 0x0001;
constexpr GLenum GL_TRIANGLES = 0x0004;
constexpr GLenum GL_TRIANGLE_STRIP = 0x0005;
constexpr GLenum GL_TRIANGLE_FAN = 0x0006;
constexpr GLenum GL_QUADS = 0x0007;
constexpr GLenum GL_POLYGON = 0x0009;

// Capabilities.
constexpr GLenum GL_CULL_FACE = 0x0B44;
constexpr GLenum GL_DEPTH_TEST = 0x0B71;
constexpr GLenum GL_ALPHA_TEST = 0x0BC0;
constexpr GLenum GL_BLEND = 0x0BE2;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;

// Blend factors.
constexpr GLenum GL_ZERO = 0;
constexpr GLenum GL_ONE = 1;
constexpr GLenum GL_SRC_COLOR = 0x0300;
constexpr GLenum GL_ONE_MINUS_SRC_COLOR = 0x0301;
constexpr GLenum GL_SRC_ALPHA = 0x0302;
constexpr GLenum GL_ONE_MINUS_SRC_ALPHA = 0x0303;
constexpr GLenum GL_DST_ALPHA = 0x0304;
constexpr GLenum GL_ONE_MINUS_DST_ALPHA = 0x0305;
constexpr GLenum GL_DST_COLOR = 0x0306;
constexpr GLenum GL_ONE_MINUS_DST_COLOR = 0x0307;
constexpr GLenum GL_SRC_ALPHA_SATURATE = 0x0308;

// Comparisons.
constexpr GLenum GL_NEVER = 0x0200;
constexpr GLenum GL_LESS = 0x0201;
constexpr GLenum GL_EQUAL = 0x0202;
constexpr GLenum GL_LEQUAL = 0x0203;
constexpr GLenum GL_GREATER = 0x0204;
constexpr GLenum GL_NOTEQUAL = 0x0205;
constexpr GLenum GL_GEQUAL = 0x0206;
constexpr GLenum GL_ALWAYS = 0x0207;

// Faces, shading, buffers, matrices.
constexpr GLenum GL_FRONT = 0x0404;
constexpr GLenum GL_BACK = 0x0405;
constexpr GLenum GL_FRONT_AND_BACK = 0x0408;
constexpr GLenum GL_CW = 0x0900;
constexpr GLenum GL_CCW = 0x0901;
constexpr GLenum GL_FLAT = 0x1D00;
constexpr GLenum GL_SMOOTH = 0x1D01;
constexpr GLbitfield GL_DEPTH_BUFFER_BIT = 0x0100;
constexpr GLbitfield GL_STENCIL_BUFFER_BIT = 0x0400;
constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x4000;
constexpr GLenum GL_MODELVIEW = 0x1700;
constexpr GLenum GL_PROJECTION = 0x1701;
constexpr GLenum GL_READ_BUFFER = 0x0C02;

// Textures.
constexpr GLenum GL_TEXTURE_ENV_MODE = 0x2200;
constexpr GLenum GL_TEXTURE_ENV = 0x2300;
constexpr GLenum GL_ADD = 0x0104;
constexpr GLenum GL_MODULATE = 0x2100;
constexpr GLenum GL_DECAL = 0x2101;
constexpr GLenum GL_REPLACE = 0x1E01;
constexpr GLenum GL_NEAREST = 0x2600;
constexpr GLenum GL_LINEAR = 0x2601;
constexpr GLenum GL_NEAREST_MIPMAP_NEAREST = 0x2700;
constexpr GLenum GL_LINEAR_MIPMAP_NEAREST = 0x2701;
constexpr GLenum GL_NEAREST_MIPMAP_LINEAR = 0x2702;
constexpr GLenum GL_LINEAR_MIPMAP_LINEAR = 0x2703;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum GL_TEXTURE_WRAP_S = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T = 0x2803;
constexpr GLenum GL_CLAMP = 0x2900;
constexpr GLenum GL_REPEAT = 0x2901;
constexpr GLenum GL_CLAMP_TO_EDGE = 0x812F;
constexpr GLenum GL_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FE;
constexpr GLenum GL_COMBINE_ARB = 0x8570;
constexpr GLenum GL_COMBINE_RGB_ARB = 0x8571;
constexpr GLenum GL_RGB_SCALE_ARB = 0x8573;
constexpr GLenum GL_SOURCE0_RGB_ARB = 0x8580;
constexpr GLenum GL_SOURCE1_RGB_ARB = 0x8581;

// Pixel data.
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_FLOAT = 0x1406;
constexpr GLenum GL_ALPHA = 0x1906;
constexpr GLenum GL_RGB = 0x1907;
constexpr GLenum GL_RGBA = 0x1908;
constexpr GLenum GL_LUMINANCE = 0x1909;
constexpr GLenum GL_UNPACK_ALIGNMENT = 0x0CF5;
constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;

// Queries.
constexpr GLenum GL_NO_ERROR = 0;
constexpr GLenum GL_VIEWPORT = 0x0BA2;
constexpr GLenum GL_MAX_TEXTURE_SIZE = 0x0D33;
constexpr GLenum GL_VENDOR = 0x1F00;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLenum GL_EXTENSIONS = 0x1F03;

// Multitexture units.
constexpr GLenum GL_TEXTURE0_ARB = 0x84C0;
constexpr GLenum GL_TEXTURE1_ARB = 0x84C1;

// One pointer per entry point, named as the entry point without its "gl"
// prefix. Every entry of the first block must be present for a context to
// be usable; the multitexture entries may be null (the renderer then draws
// light maps in a second pass).
struct gl_api_t {
  // Immediate mode.
  void (*Begin)(GLenum mode);
  void (*End)();
  void (*Vertex2f)(GLfloat x, GLfloat y);
  void (*Vertex3f)(GLfloat x, GLfloat y, GLfloat z);
  void (*Vertex3fv)(const GLfloat* v);
  void (*TexCoord2f)(GLfloat s, GLfloat t);
  void (*Color3f)(GLfloat r, GLfloat g, GLfloat b);
  void (*Color3fv)(const GLfloat* v);
  void (*Color3ubv)(const GLubyte* v);
  void (*Color4f)(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
  void (*Color4fv)(const GLfloat* v);
  void (*Color4ubv)(const GLubyte* v);
  // State.
  void (*Enable)(GLenum cap);
  void (*Disable)(GLenum cap);
  void (*BlendFunc)(GLenum sfactor, GLenum dfactor);
  void (*AlphaFunc)(GLenum func, GLclampf ref);
  void (*DepthFunc)(GLenum func);
  void (*DepthMask)(GLboolean flag);
  void (*DepthRange)(GLclampd znear, GLclampd zfar);
  void (*ColorMask)(GLboolean r, GLboolean g, GLboolean b, GLboolean a);
  void (*CullFace)(GLenum mode);
  void (*FrontFace)(GLenum mode);
  void (*ShadeModel)(GLenum mode);
  void (*Viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
  void (*Clear)(GLbitfield mask);
  void (*ClearColor)(GLclampf r, GLclampf g, GLclampf b, GLclampf a);
  // Matrices.
  void (*MatrixMode)(GLenum mode);
  void (*LoadIdentity)();
  void (*PushMatrix)();
  void (*PopMatrix)();
  void (*Rotatef)(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
  void (*Translatef)(GLfloat x, GLfloat y, GLfloat z);
  void (*Scalef)(GLfloat x, GLfloat y, GLfloat z);
  void (*Ortho)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble znear, GLdouble zfar);
  void (*Frustum)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble znear, GLdouble zfar);
  // Textures.
  void (*BindTexture)(GLenum target, GLuint texture);
  void (*DeleteTextures)(GLsizei n, const GLuint* textures);
  void (*TexImage2D)(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                     GLenum format, GLenum type, const void* pixels);
  void (*TexSubImage2D)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                        GLenum format, GLenum type, const void* pixels);
  void (*TexParameterf)(GLenum target, GLenum pname, GLfloat param);
  void (*TexParameteri)(GLenum target, GLenum pname, GLint param);
  void (*TexEnvf)(GLenum target, GLenum pname, GLfloat param);
  void (*TexEnvi)(GLenum target, GLenum pname, GLint param);
  void (*PixelStorei)(GLenum pname, GLint param);
  // Reading back and queries.
  void (*ReadBuffer)(GLenum mode);
  void (*ReadPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels);
  const GLubyte* (*GetString)(GLenum name);
  void (*GetIntegerv)(GLenum pname, GLint* params);
  GLenum (*GetError)();
  void (*Finish)();

  // Multitexture (may be null).
  void (*ActiveTextureARB)(GLenum unit);
  void (*MultiTexCoord2fARB)(GLenum unit, GLfloat s, GLfloat t);
  void (*ClientActiveTextureARB)(GLenum unit);
};

// The table the renderer draws through. All null until a provider fills it.
extern gl_api_t gl;

// Fills gl from a symbol lookup (the context's "get procedure address").
// The first block's entries are required: false, with the first missing
// name in *missing, when one is not found (the table is then cleared).
// The multitexture entries are looked up by their extension names and left
// null when absent; whether to use them is the renderer's decision.
using gl_proc_lookup_t = void* (*)(const char* name);
bool GL_LoadApi(gl_proc_lookup_t lookup, std::string* missing);
// Fetches one further entry point by name (null when absent).
void* GL_GetProcAddress(const char* name);
// Forgets every entry (the context went away).
void GL_ClearApi();
