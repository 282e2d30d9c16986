// File-name operations on the program's own names: '/' is the only
// separator and every result is bounded by its buffer.
#include <cstring>

#include "core/fs.h"
#include "core/text.h"

namespace {

constexpr int MAX_BASENAME = 32;  // 31 characters and the NUL
constexpr int MAX_EXT = 8;        // 7 characters and the NUL

const char* LastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Copies n characters of src (which may overlap dst), cut to fit.
void CopyN(char* dst, int dstsize, const char* src, size_t n) {
  // With no room even for the NUL, dst stays untouched. The test also keeps dstsize - 1 below from
  // going negative and turning into a huge size_t.
  if (dstsize <= 0) return;
  if (n > static_cast<size_t>(dstsize - 1)) n = static_cast<size_t>(dstsize - 1);
  std::memmove(dst, src, n);
  dst[n] = 0;
}

// Caps the caller's size, so an appended path stays within MAX_OSPATH even when its buffer is
// larger.
int Bounded(int pathsize) { return pathsize < MAX_OSPATH ? pathsize : MAX_OSPATH; }

}  // namespace

const char* Path_SkipDir(const char* path) { return LastComponent(path); }

void Path_StripExt(const char* in, char* out, int outsize) {
  // The first '.' of the last component ends the name: "maps/a.tar.gz" gives "maps/a", and a '.'
  // in a directory name is ignored.
  const char* dot = std::strchr(LastComponent(in), '.');
  CopyN(out, outsize, in, dot ? static_cast<size_t>(dot - in) : std::strlen(in));
}

const char* Path_Ext(const char* path) {
  static char ext[MAX_EXT];
  const char* dot = std::strrchr(path, '.');
  // Here the last '.' counts, so "a.tar.gz" gives "gz". A '/' after it means it belongs to a
  // directory and there is no extension.
  if (!dot || std::strchr(dot, '/')) {
    ext[0] = 0;
    return ext;
  }
  CopyN(ext, sizeof ext, dot + 1, std::strlen(dot + 1));
  return ext;
}

void Path_BaseName(const char* in, char* out, int outsize) {
  const char* start = LastComponent(in);
  const char* dot = std::strchr(start, '.');
  size_t len = dot ? static_cast<size_t>(dot - start) : std::strlen(start);
  // Reached by "maps/" and by ".cfg", which have nothing before the '.'; the placeholder is 16
  // characters long.
  if (len == 0) {
    CopyN(out, outsize, "?empty filename?", 16);
    return;
  }
  if (len > MAX_BASENAME - 1) len = MAX_BASENAME - 1;
  CopyN(out, outsize, start, len);
}

void Path_AddExtIfNone(char* path, const char* ext, int pathsize) {
  if (std::strchr(LastComponent(path), '.')) return;
  if (pathsize > 0) Str_Append(path, ext, static_cast<size_t>(Bounded(pathsize)));
}

void Path_ForceExt(char* path, const char* ext, int pathsize) {
  size_t len = std::strlen(path), extlen = std::strlen(ext);
  // A case-sensitive suffix test. A different extension is kept and ext goes after it: "a.cfg"
  // with ".dem" becomes "a.cfg.dem".
  if (len >= extlen && std::strcmp(path + len - extlen, ext) == 0) return;
  if (pathsize > 0) Str_Append(path, ext, static_cast<size_t>(Bounded(pathsize)));
}
