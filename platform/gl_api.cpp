/*
 * Keeps the global table of drawing entry points together with the lookup that filled it.
 * GL_LoadApi starts from an empty table and resolves the required names, then the optional ones;
 * one missing required name undoes the whole load. GL_GetProcAddress reuses the remembered lookup,
 * so it returns null before a successful load and after GL_ClearApi.
 */
#include "platform/gl_api.h"

gl_api_t gl{};

namespace {

gl_proc_lookup_t current_lookup = nullptr;

// Converting an object pointer to a function pointer is what every GL
// loader does; the lookup hands back the entry point's address as void*.
template <typename F>
bool Fetch(F& slot, gl_proc_lookup_t lookup, const char* name) {
  // The slot is written even when the lookup fails, so an absent entry ends up null.
  slot = reinterpret_cast<F>(lookup(name));
  return slot != nullptr;
}

}  // namespace

bool GL_LoadApi(gl_proc_lookup_t lookup, std::string* missing) {
  gl = gl_api_t{};
  current_lookup = lookup;
  const char* absent = nullptr;
// GL_REQUIRE(Begin) looks up "glBegin" into gl.Begin. Once absent is set, the remaining lookups
// are skipped, which keeps the first missing name.
#define GL_REQUIRE(entry) \
  if (!absent && !Fetch(gl.entry, lookup, "gl" #entry)) absent = "gl" #entry;
  GL_REQUIRE(Begin)
  GL_REQUIRE(End)
  GL_REQUIRE(Vertex2f)
  GL_REQUIRE(Vertex3f)
  GL_REQUIRE(Vertex3fv)
  GL_REQUIRE(TexCoord2f)
  GL_REQUIRE(Color3f)
  GL_REQUIRE(Color3fv)
  GL_REQUIRE(Color3ubv)
  GL_REQUIRE(Color4f)
  GL_REQUIRE(Color4fv)
  GL_REQUIRE(Color4ubv)
  GL_REQUIRE(Enable)
  GL_REQUIRE(Disable)
  GL_REQUIRE(BlendFunc)
  GL_REQUIRE(AlphaFunc)
  GL_REQUIRE(DepthFunc)
  GL_REQUIRE(DepthMask)
  GL_REQUIRE(DepthRange)
  GL_REQUIRE(ColorMask)
  GL_REQUIRE(CullFace)
  GL_REQUIRE(FrontFace)
  GL_REQUIRE(ShadeModel)
  GL_REQUIRE(Viewport)
  GL_REQUIRE(Clear)
  GL_REQUIRE(ClearColor)
  GL_REQUIRE(MatrixMode)
  GL_REQUIRE(LoadIdentity)
  GL_REQUIRE(PushMatrix)
  GL_REQUIRE(PopMatrix)
  GL_REQUIRE(Rotatef)
  GL_REQUIRE(Translatef)
  GL_REQUIRE(Scalef)
  GL_REQUIRE(Ortho)
  GL_REQUIRE(Frustum)
  GL_REQUIRE(BindTexture)
  GL_REQUIRE(DeleteTextures)
  GL_REQUIRE(TexImage2D)
  GL_REQUIRE(TexSubImage2D)
  GL_REQUIRE(TexParameterf)
  GL_REQUIRE(TexParameteri)
  GL_REQUIRE(TexEnvf)
  GL_REQUIRE(TexEnvi)
  GL_REQUIRE(PixelStorei)
  GL_REQUIRE(ReadBuffer)
  GL_REQUIRE(ReadPixels)
  GL_REQUIRE(GetString)
  GL_REQUIRE(GetIntegerv)
  GL_REQUIRE(GetError)
  GL_REQUIRE(Finish)
#undef GL_REQUIRE
  if (absent) {
    if (missing) *missing = absent;
    GL_ClearApi();
    return false;
  }
  // Results are ignored on purpose: a null here does not fail the load.
  Fetch(gl.ActiveTextureARB, lookup, "glActiveTextureARB");
  Fetch(gl.MultiTexCoord2fARB, lookup, "glMultiTexCoord2fARB");
  Fetch(gl.ClientActiveTextureARB, lookup, "glClientActiveTextureARB");
  return true;
}

void* GL_GetProcAddress(const char* name) { return current_lookup ? current_lookup(name) : nullptr; }

void GL_ClearApi() {
  gl = gl_api_t{};
  current_lookup = nullptr;
}
