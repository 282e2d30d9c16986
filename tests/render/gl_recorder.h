// A recording stand-in for the drawing interface: every entry point of the
// GL table, filled by name through GL_LoadApi like a real context, keeping
// what the renderer asked for: texture uploads and parameters per texture
// name, binds, primitives with their vertices, texture coordinates, colour
// and bound texture, state switches. ReadPixels hands back a fill colour.
// Tests reset it in their fixtures (Reset) and read `rec`.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gl_api.h"

namespace gl_recorder {

// Records drawing calls in one global, rec, without drawing anything. Install passes Lookup to
// GL_LoadApi, which resolves entry point names to the functions in fn. These follow GL's
// current-state model: ActiveTextureARB picks a unit, BindTexture sets that unit's texture, and
// TexImage2D and TexParameterf file their data under whatever is bound there. Colour, texture
// coordinates and capabilities are likewise held as current values, which Begin and Vertex3f copy
// at the moment they run. Reset returns rec to its defaults but does not touch the loaded table.
struct upload_t {
  GLuint texture = 0;
  GLint level = 0;
  GLint internalformat = 0;
  GLsizei width = 0, height = 0;
  std::vector<uint8_t> pixels;  // RGBA as handed over
  // R, G, B, A of pixel (x, y).
  std::array<uint8_t, 4> At(int x, int y) const {
    std::array<uint8_t, 4> p{};
    // Rows are stored top to bottom in the order handed over, four bytes a pixel: with width 8,
    // pixel (3, 2) starts at (2 * 8 + 3) * 4 = 76. The caller must keep x and y inside the upload.
    std::memcpy(p.data(), &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4], 4);
    return p;
  }
};

// A position together with the texture coordinate that was current when the vertex was issued.
struct vertex_t {
  float x, y, z, s, t;
};

// A snapshot taken by Begin; state changed afterwards does not alter it, and only the vertices
// grow.
struct primitive_t {
  GLenum mode = 0;
  GLuint texture = 0;   // bound on unit 0 when drawn
  bool textured = true;  // GL_TEXTURE_2D enabled on unit 0
  bool blend = false;
  bool alpha_test = false;
  std::array<float, 4> colour{};  // at glBegin
  std::vector<vertex_t> vertices;
};

struct state_t {
  // Configuration.
  GLint max_texture_size = 4096;
  std::string vendor = "Recorder", renderer = "recording double", version = "1.1";
  std::string extensions = "GL_ARB_multitexture GL_EXT_texture_filter_anisotropic ";
  // Read only by Lookup, which then withholds the ARB entry points. The extensions string does not
  // follow it, so a test that wants both to agree must set both.
  bool multitexture = true;
  std::array<uint8_t, 3> read_colour{0, 0, 0};

  // What was asked.
  GLenum active_unit = GL_TEXTURE0_ARB;
  // A unit with no entry counts as having texture 0 bound.
  std::map<GLenum, GLuint> bound;  // per unit
  std::vector<GLuint> binds;       // every BindTexture name, in order
  std::vector<upload_t> uploads;
  // Keyed by texture name, then by parameter. Integer parameters are stored as floats too, because
  // TexParameteri forwards to TexParameterf.
  std::map<GLuint, std::map<GLenum, float>> params;
  std::map<GLenum, bool> enabled;  // capabilities of unit 0 and global state
  std::map<GLenum, GLint> pixel_store;
  std::vector<float> tex_env_modes;
  std::vector<GLenum> active_units;  // every ActiveTextureARB
  std::array<float, 4> colour{1, 1, 1, 1};
  std::array<float, 2> texcoord{0, 0};
  std::vector<primitive_t> primitives;
  bool in_primitive = false;
  std::array<GLint, 4> viewport{0, 0, 0, 0};
  std::array<double, 6> ortho{};
  int reads = 0;
  GLenum read_buffer = 0;
  std::array<float, 4> clear_colour{};
  GLenum cull_face = 0;
  std::pair<GLenum, float> alpha_func{0, 0};

  // Looks the unit up with find, since a const method cannot use the map's inserting operator[].
  GLuint Bound() const {
    auto it = bound.find(active_unit);
    return it == bound.end() ? 0 : it->second;
  }
  // The uploads of level `level` into texture name.
  std::vector<const upload_t*> UploadsOf(GLuint texture, int level = 0) const {
    // The pointers refer into uploads, so they hold only until the next TexImage2D, which may move
    // the vector's storage, or until Reset.
    std::vector<const upload_t*> out;
    for (const upload_t& u : uploads)
      if (u.texture == texture && u.level == level) out.push_back(&u);
    return out;
  }
  // Uploads are kept in call order, so the last match is the newest; null means that level was
  // never uploaded.
  const upload_t* LastUpload(GLuint texture, int level = 0) const {
    auto all = UploadsOf(texture, level);
    return all.empty() ? nullptr : all.back();
  }
  // Returns -1 for a parameter that was never set, which cannot be told apart from one set to -1.
  float Param(GLuint texture, GLenum name) const {
    auto t = params.find(texture);
    if (t == params.end()) return -1;
    auto p = t->second.find(name);
    return p == t->second.end() ? -1 : p->second;
  }
};

inline state_t rec;

inline void Reset() { rec = state_t{}; }

namespace fn {

inline void Begin(GLenum mode) {
  primitive_t p;
  p.mode = mode;
  // Reads unit 0 whichever unit is active, so a texture bound on another unit does not show up in
  // the primitive.
  auto it = rec.bound.find(GL_TEXTURE0_ARB);
  p.texture = it == rec.bound.end() ? 0 : it->second;
  // The map's operator[] adds a false entry for a capability nobody has switched, which matches
  // GL's initial state for these three.
  p.textured = rec.enabled[GL_TEXTURE_2D];
  p.blend = rec.enabled[GL_BLEND];
  p.alpha_test = rec.enabled[GL_ALPHA_TEST];
  p.colour = rec.colour;
  // Pushed before any vertex arrives, because Vertex3f appends to the last primitive in the list.
  rec.primitives.push_back(p);
  rec.in_primitive = true;
}
inline void End() { rec.in_primitive = false; }
inline void Vertex3f(GLfloat x, GLfloat y, GLfloat z) {
  // The coordinate is copied now, so TexCoord2f has to come before the vertex it belongs to.
  // Before the first Begin there is no primitive to add to and the vertex is dropped.
  if (!rec.primitives.empty()) rec.primitives.back().vertices.push_back({x, y, z, rec.texcoord[0], rec.texcoord[1]});
}
inline void Vertex2f(GLfloat x, GLfloat y) { Vertex3f(x, y, 0); }
inline void Vertex3fv(const GLfloat* v) { Vertex3f(v[0], v[1], v[2]); }
inline void TexCoord2f(GLfloat s, GLfloat t) { rec.texcoord = {s, t}; }
inline void Color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { rec.colour = {r, g, b, a}; }
inline void Color3f(GLfloat r, GLfloat g, GLfloat b) { Color4f(r, g, b, 1); }
inline void Color3fv(const GLfloat* v) { Color4f(v[0], v[1], v[2], 1); }
// Scales bytes to the 0 to 1 range that rec.colour uses: 255 becomes 1 and 51 becomes 0.2. Alpha
// is set to 1, as in the other three-component forms.
inline void Color3ubv(const GLubyte* v) { Color4f(v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, 1); }
inline void Color4fv(const GLfloat* v) { Color4f(v[0], v[1], v[2], v[3]); }
inline void Color4ubv(const GLubyte* v) { Color4f(v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, v[3] / 255.0f); }
inline void Enable(GLenum cap) { rec.enabled[cap] = true; }
inline void Disable(GLenum cap) { rec.enabled[cap] = false; }
// Calls with empty bodies record nothing, but they must exist so that Lookup has an address to
// return for their names.
inline void BlendFunc(GLenum, GLenum) {}
inline void AlphaFunc(GLenum func, GLclampf ref) { rec.alpha_func = {func, ref}; }
inline void DepthFunc(GLenum) {}
inline void DepthMask(GLboolean) {}
inline void DepthRange(GLclampd, GLclampd) {}
inline void ColorMask(GLboolean, GLboolean, GLboolean, GLboolean) {}
inline void CullFace(GLenum mode) { rec.cull_face = mode; }
inline void FrontFace(GLenum) {}
inline void ShadeModel(GLenum) {}
inline void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) { rec.viewport = {x, y, w, h}; }
inline void Clear(GLbitfield) {}
inline void ClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { rec.clear_colour = {r, g, b, a}; }
inline void MatrixMode(GLenum) {}
inline void LoadIdentity() {}
inline void PushMatrix() {}
inline void PopMatrix() {}
inline void Rotatef(GLfloat, GLfloat, GLfloat, GLfloat) {}
inline void Translatef(GLfloat, GLfloat, GLfloat) {}
inline void Scalef(GLfloat, GLfloat, GLfloat) {}
inline void Ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) { rec.ortho = {l, r, b, t, n, f}; }
inline void Frustum(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
inline void BindTexture(GLenum, GLuint texture) {
  rec.bound[rec.active_unit] = texture;
  // Logged even when the texture was already bound, so a test can count redundant binds.
  rec.binds.push_back(texture);
}
// Does nothing, so the uploads, parameters and bindings of a deleted name stay in the record.
inline void DeleteTextures(GLsizei, const GLuint*) {}
inline void TexImage2D(GLenum, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint, GLenum format,
                       GLenum, const void* pixels) {
  upload_t u;
  // The upload is filed under the active unit's texture, so the bind must come first; with nothing
  // bound it goes under name 0.
  u.texture = rec.Bound();
  u.level = level;
  u.internalformat = internalformat;
  u.width = width;
  u.height = height;
  // Takes GL_RGB as three bytes a pixel and every other format as four: 16 by 8 is 384 bytes in
  // the first case and 512 in the second. Rows are taken as tightly packed, since pixel_store is
  // not consulted.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * (format == GL_RGB ? 3 : 4);
  const auto* p = static_cast<const uint8_t*>(pixels);
  // Copies the data, so the caller may reuse its buffer afterwards. The pointer must cover the
  // full byte count.
  u.pixels.assign(p, p + bytes);
  rec.uploads.push_back(std::move(u));
}
// Partial updates are not recorded, so LastUpload keeps showing the last full image.
inline void TexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {}
inline void TexParameterf(GLenum, GLenum pname, GLfloat param) { rec.params[rec.Bound()][pname] = param; }
inline void TexParameteri(GLenum target, GLenum pname, GLint param) {
  TexParameterf(target, pname, static_cast<GLfloat>(param));
}
// Every value is appended whatever its parameter name; the integer form comes through here as
// well.
inline void TexEnvf(GLenum, GLenum, GLfloat param) { rec.tex_env_modes.push_back(param); }
inline void TexEnvi(GLenum target, GLenum pname, GLint param) { TexEnvf(target, pname, static_cast<GLfloat>(param)); }
inline void PixelStorei(GLenum pname, GLint param) { rec.pixel_store[pname] = param; }
inline void ReadBuffer(GLenum mode) { rec.read_buffer = mode; }
// Fills the buffer with read_colour, three bytes a pixel and no row padding, whatever format or
// position was asked for. A 2 by 2 read writes 12 bytes, so the buffer must hold w * h * 3.
inline void ReadPixels(GLint, GLint, GLsizei w, GLsizei h, GLenum, GLenum, void* pixels) {
  ++rec.reads;
  auto* out = static_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i)
    std::memcpy(out + i * 3, rec.read_colour.data(), 3);
}
// Names other than vendor, renderer and version get the extensions string. The pointer belongs to
// rec and lasts until that string is changed or Reset runs.
inline const GLubyte* GetString(GLenum name) {
  const std::string* s = name == GL_VENDOR     ? &rec.vendor
                         : name == GL_RENDERER ? &rec.renderer
                         : name == GL_VERSION  ? &rec.version
                                               : &rec.extensions;
  return reinterpret_cast<const GLubyte*>(s->c_str());
}
inline void GetIntegerv(GLenum pname, GLint* out) {
  // GL_VIEWPORT writes four integers, so its caller needs room for them; the other queries write
  // one, and unknown names read as 0.
  if (pname == GL_MAX_TEXTURE_SIZE) *out = rec.max_texture_size;
  else if (pname == GL_VIEWPORT) std::memcpy(out, rec.viewport.data(), sizeof(GLint) * 4);
  else *out = 0;
}
inline GLenum GetError() { return GL_NO_ERROR; }
inline void Finish() {}
inline void ActiveTextureARB(GLenum unit) {
  rec.active_unit = unit;
  // Logs each switch, including one to the unit that is already active.
  rec.active_units.push_back(unit);
}
inline void MultiTexCoord2fARB(GLenum, GLfloat, GLfloat) {}
inline void ClientActiveTextureARB(GLenum) {}

}  // namespace fn

// The entry point of that name, as a context's lookup gives it.
inline void* Lookup(const char* name) {
  struct entry_t {
    const char* name;
    void* address;
  };
// Builds the looked-up string and the address from one token, so they cannot drift apart: Begin
// gives "glBegin" and &fn::Begin. A new entry point needs both a function in fn and a line in this
// table.
#define GL_RECORDER_ENTRY(f) {"gl" #f, reinterpret_cast<void*>(&fn::f)}
  static const entry_t entries[] = {
      GL_RECORDER_ENTRY(Begin),         GL_RECORDER_ENTRY(End),           GL_RECORDER_ENTRY(Vertex2f),
      GL_RECORDER_ENTRY(Vertex3f),      GL_RECORDER_ENTRY(Vertex3fv),     GL_RECORDER_ENTRY(TexCoord2f),
      GL_RECORDER_ENTRY(Color3f),       GL_RECORDER_ENTRY(Color3fv),      GL_RECORDER_ENTRY(Color3ubv),
      GL_RECORDER_ENTRY(Color4f),       GL_RECORDER_ENTRY(Color4fv),      GL_RECORDER_ENTRY(Color4ubv),
      GL_RECORDER_ENTRY(Enable),        GL_RECORDER_ENTRY(Disable),       GL_RECORDER_ENTRY(BlendFunc),
      GL_RECORDER_ENTRY(AlphaFunc),     GL_RECORDER_ENTRY(DepthFunc),     GL_RECORDER_ENTRY(DepthMask),
      GL_RECORDER_ENTRY(DepthRange),    GL_RECORDER_ENTRY(ColorMask),     GL_RECORDER_ENTRY(CullFace),
      GL_RECORDER_ENTRY(FrontFace),     GL_RECORDER_ENTRY(ShadeModel),    GL_RECORDER_ENTRY(Viewport),
      GL_RECORDER_ENTRY(Clear),         GL_RECORDER_ENTRY(ClearColor),    GL_RECORDER_ENTRY(MatrixMode),
      GL_RECORDER_ENTRY(LoadIdentity),  GL_RECORDER_ENTRY(PushMatrix),    GL_RECORDER_ENTRY(PopMatrix),
      GL_RECORDER_ENTRY(Rotatef),       GL_RECORDER_ENTRY(Translatef),    GL_RECORDER_ENTRY(Scalef),
      GL_RECORDER_ENTRY(Ortho),         GL_RECORDER_ENTRY(Frustum),       GL_RECORDER_ENTRY(BindTexture),
      GL_RECORDER_ENTRY(DeleteTextures), GL_RECORDER_ENTRY(TexImage2D),   GL_RECORDER_ENTRY(TexSubImage2D),
      GL_RECORDER_ENTRY(TexParameterf), GL_RECORDER_ENTRY(TexParameteri), GL_RECORDER_ENTRY(TexEnvf),
      GL_RECORDER_ENTRY(TexEnvi),       GL_RECORDER_ENTRY(PixelStorei),   GL_RECORDER_ENTRY(ReadBuffer),
      GL_RECORDER_ENTRY(ReadPixels),    GL_RECORDER_ENTRY(GetString),     GL_RECORDER_ENTRY(GetIntegerv),
      GL_RECORDER_ENTRY(GetError),      GL_RECORDER_ENTRY(Finish),        GL_RECORDER_ENTRY(ActiveTextureARB),
      GL_RECORDER_ENTRY(MultiTexCoord2fARB), GL_RECORDER_ENTRY(ClientActiveTextureARB),
  };
#undef GL_RECORDER_ENTRY
  // Any name containing ARB counts as an extension; in this table that covers the three
  // multitexture calls. With multitexture off they come back null, as on a context without the
  // extension.
  const bool extension = std::strstr(name, "ARB") != nullptr;
  if (extension && !rec.multitexture) return nullptr;
  for (const entry_t& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.address;
  return nullptr;
}

// Fills the GL table with the recorder (as a context would).
inline void Install() {
  // Receives the loader's report and is dropped on return. Lookup reads rec.multitexture when it
  // is called, so a test must set that flag before Install for it to affect the table.
  std::string missing;
  GL_LoadApi(Lookup, &missing);
}

}  // namespace gl_recorder
