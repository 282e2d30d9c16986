// The map description: its parser and the contents it describes. The
// contents functions work from the statements alone, not from anything the
// builder derives, so that tests can hold the built file against them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tools/mapbuild/mapbuild.h"
#include "tools/mapbuild/mapbuild_internal.h"

namespace {

// Splits a line into words; false on an unterminated quote.
bool SplitWords(std::string_view line, std::vector<std::string>* words) {
  // Quotes group characters, including blanks and '#', into one word, and an empty pair of quotes
  // gives an empty word. A quote also ends the bare word before it, so a"b c" yields two words, a
  // and b c.
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Outside quotes '#' drops the rest of the line. The bare word loop stops at it too, so a#b
    // leaves only the word a.
    if (c == '#') break;
    std::string w;
    if (c == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      w.assign(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"' && line[i] != '#')
        w += line[i++];
    }
    words->push_back(std::move(w));
  }
  return true;
}

// Accepts a whole decimal word within [lo, hi]. *end is nonzero after trailing characters, so
// "12a" and "1.5" fail. A value too large for long comes back from strtol as the type's limit,
// which the callers' small ranges reject. *out is written only on success.
bool ParseInt(const std::string& s, long lo, long hi, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Works like ParseInt for reals. The finite test turns away "inf" and "nan", which strtod accepts,
// as well as numbers that overflow to infinity.
bool ParseNumber(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (*end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Holds the words of one line and a cursor over them. MapDesc_Parse refills w and line for each
// line, and Statement resets pos. The helpers consume words from pos onward, so their order in a
// statement is the order of the grammar. desc and error belong to the caller.
struct parser_t {
  parser_t(mapdesc_t* d, std::string* e) : desc(d), error(e) {}
  mapdesc_t* desc;
  std::string* error;
  int line = 0;
  std::vector<std::string> w;
  size_t pos = 0;

  // Returns false so that a caller can report and leave in one expression. Every false result of
  // Statement has passed through here, so error is set by then.
  bool Fail(const std::string& msg) {
    *error = "line " + std::to_string(line) + ": " + msg;
    return false;
  }
  bool More() const { return pos < w.size(); }

  // Reads three low and then three high coordinates. The caller must keep pos <= w.size(), because
  // the subtraction is unsigned. Each side must be at least one unit long, which the half-open
  // tests elsewhere need if a box is to hold any point.
  bool Box(int lo[3], int hi[3]) {
    if (w.size() - pos < 6) return Fail("a box needs six coordinates");
    int v[6];
    for (int i = 0; i < 6; ++i)
      if (!ParseInt(w[pos + i], -MB_MAX_COORD, MB_MAX_COORD, &v[i]))
        return Fail("bad coordinate \"" + w[pos + i] + "\"");
    pos += 6;
    for (int i = 0; i < 3; ++i) {
      lo[i] = v[i];
      hi[i] = v[i + 3];
      if (lo[i] >= hi[i]) return Fail("empty box");
    }
    return true;
  }

  // TEX words; stops at the first word that is not one.
  bool Textures(mb_textures_t* t) {
    while (More()) {
      const std::string& s = w[pos];
      // A word without '=' ends the list and stays unread for the caller, as the model statement
      // needs for its key pairs. A word with '=' but another key is an error, not an end.
      size_t eq = s.find('=');
      if (eq == std::string::npos) break;
      std::string key = s.substr(0, eq), val = s.substr(eq + 1);
      if (val.empty() || val.size() >= 16) return Fail("bad texture name \"" + val + "\"");
      if (key == "wall") t->wall = val;
      else if (key == "floor") t->floor = val;
      else if (key == "ceiling") t->ceiling = val;
      else if (key == "tex") t->wall = t->floor = t->ceiling = val;
      else return Fail("unknown texture key \"" + key + "\"");
      ++pos;
    }
    return true;
  }

  // Takes all the words that remain, so it has to be the last part of a statement. The parity test
  // comes first, and nothing is appended when a key lacks its value.
  bool Keys(mb_keys_t* keys) {
    if ((w.size() - pos) % 2) return Fail("keys come in pairs");
    for (; pos < w.size(); pos += 2) keys->emplace_back(w[pos], w[pos + 1]);
    return true;
  }

  bool End() { return More() ? Fail("unexpected \"" + w[pos] + "\"") : true; }

  // Runs one line and needs w to hold at least one word. Boxes, ramps, lights, entities and
  // textures are built in locals and appended after their checks, so a refused line adds none of
  // them. Statements with a fixed word count index w directly and leave pos alone.
  bool Statement() {
    const std::string cmd = w[0];
    pos = 1;
    if (cmd == "version") {
      int v;
      // More() guards w[pos++], so the word is read only when it exists. A later version statement
      // replaces an earlier one.
      if (!More() || !ParseInt(w[pos++], 29, 30, &v)) return Fail("version is 29 or 30");
      desc->version = v;
      return End();
    }
    if (cmd == "ambient") {
      int v;
      if (!More() || !ParseInt(w[pos++], 0, 255, &v)) return Fail("ambient is 0..255");
      desc->ambient = v;
      return End();
    }
    if (cmd == "novis") {
      desc->vis = false;
      return End();
    }
    if (cmd == "world") return Keys(&desc->world);
    if (cmd == "default") return Textures(&desc->defaults) && End();
    static const std::pair<const char*, int> kinds[] = {{"room", MB_ROOM},   {"solid", MB_SOLID}, {"water", MB_WATER},
                                                        {"slime", MB_SLIME}, {"lava", MB_LAVA},   {"sky", MB_SKY}};
    for (auto [name, kind] : kinds) {
      if (cmd != name) continue;
      mb_box_t b;
      b.kind = kind;
      if (!Box(b.lo, b.hi) || !Textures(&b.tex) || !End()) return false;
      // The order of this list carries meaning, because PaintedKind lets later boxes overwrite
      // earlier ones. Sorting or merging the boxes would change the map.
      desc->boxes.push_back(b);
      return true;
    }
    if (cmd == "ramp") {
      mb_ramp_t r;
      if (!More()) return Fail("ramp needs a direction");
      const std::string& d = w[pos++];
      if (d == "+x" || d == "-x") r.axis = 0;
      else if (d == "+y" || d == "-y") r.axis = 1;
      else return Fail("ramp direction is +x, -x, +y or -y");
      // dir is the way the top climbs along the axis: +1 puts the low edge at lo, -1 puts it at
      // hi.
      r.dir = d[0] == '+' ? 1 : -1;
      mb_textures_t t;
      if (!Box(r.lo, r.hi) || !Textures(&t) || !End()) return false;
      // A ramp keeps a single texture, the floor one, which both floor= and tex= set.
      r.tex = t.floor;
      desc->ramps.push_back(r);
      return true;
    }
    // A light is stored twice: as a light with its numbers and as an entity whose keys carry the
    // same values as text. Without a LEVEL word, l.level keeps the value mb_light_t starts with.
    if (cmd == "light") {
      mb_light_t l;
      if (w.size() < 4 || w.size() > 5) return Fail("light X Y Z [LEVEL]");
      for (int i = 0; i < 3; ++i)
        if (!ParseNumber(w[1 + i], &l.origin[i])) return Fail("bad light origin");
      if (w.size() == 5 && (!ParseNumber(w[4], &l.level) || l.level <= 0)) return Fail("bad light level");
      desc->lights.push_back(l);
      mb_entity_t e;
      e.keys.emplace_back("classname", "light");
      e.keys.emplace_back("origin", MB_FormatVector(l.origin));
      e.keys.emplace_back("light", MB_FormatNumber(l.level));
      desc->entities.push_back(e);
      return true;
    }
    if (cmd == "entity") {
      if (w.size() < 5) return Fail("entity CLASS X Y Z [KEY VALUE]...");
      mb_entity_t e;
      double o[3];
      for (int i = 0; i < 3; ++i)
        if (!ParseNumber(w[2 + i], &o[i])) return Fail("bad entity origin");
      e.keys.emplace_back("classname", w[1]);
      e.keys.emplace_back("origin", MB_FormatVector(o));
      pos = 5;
      if (!Keys(&e.keys)) return false;
      desc->entities.push_back(e);
      return true;
    }
    if (cmd == "model") {
      if (w.size() < 8) return Fail("model CLASS BOX [TEX...] [KEY VALUE]...");
      mb_entity_t e;
      e.brush = true;
      e.keys.emplace_back("classname", w[1]);
      pos = 2;
      mb_textures_t t;
      if (!Box(e.lo, e.hi) || !Textures(&t)) return false;
      // The model has one texture: wall if given, otherwise floor.
      e.tex = t.wall.empty() ? t.floor : t.wall;
      if (!Keys(&e.keys)) return false;
      desc->entities.push_back(e);
      return true;
    }
    if (cmd == "texture") {
      mb_texdef_t t;
      if (w.size() < 6 || w.size() > 7) return Fail("texture NAME W H PATTERN ROW [ROW2]");
      t.name = w[1];
      if (t.name.empty() || t.name.size() >= 16) return Fail("bad texture name");
      // Multiples of 16 can be halved three times without a remainder, so each smaller level has
      // whole 2x2 blocks beneath it. The smallest side, 16, goes to 8, 4 and 2.
      if (!ParseInt(w[2], 16, 1024, &t.width) || !ParseInt(w[3], 16, 1024, &t.height) || t.width % 16 || t.height % 16)
        return Fail("texture sizes are multiples of 16 up to 1024");
      t.pattern = w[4];
      // Texel treats a pattern it does not recognise as sky, so a misspelt name has to be stopped
      // here.
      if (!MB_KnownPattern(t.pattern)) return Fail("unknown pattern \"" + t.pattern + "\"");
      if (!ParseInt(w[5], 0, 15, &t.row)) return Fail("rows are 0..15");
      t.row2 = t.row;
      if (w.size() == 7 && !ParseInt(w[6], 0, 15, &t.row2)) return Fail("rows are 0..15");
      desc->textures.push_back(t);
      return true;
    }
    return Fail("unknown statement \"" + cmd + "\"");
  }
};

// The kind of a point as the boxes paint it, ramps aside.
int PaintedKind(const mapdesc_t& desc, const double p[3]) {
  // Space is solid until a box says otherwise, and the last box holding the point wins. Boxes are
  // half-open: of two boxes 0..64 and 64..128, a point at 64 lies only in the second.
  int kind = MB_SOLID;
  for (const mb_box_t& b : desc.boxes) {
    if (p[0] >= b.lo[0] && p[0] < b.hi[0] && p[1] >= b.lo[1] && p[1] < b.hi[1] && p[2] >= b.lo[2] && p[2] < b.hi[2])
      kind = b.kind;
  }
  return kind;
}

// Maps kinds to the contents codes that MB_LabelOf turns into labels, such as -3 for water and
// label 2.
int KindContents(int kind) {
  switch (kind) {
    case MB_ROOM: return -1;
    case MB_WATER: return -3;
    case MB_SLIME: return -4;
    case MB_LAVA: return -5;
    case MB_SKY: return -6;
    default: return -2;
  }
}

}  // namespace

bool MapDesc_Parse(std::string_view text, mapdesc_t* desc, std::string* error) {
  *desc = mapdesc_t{};
  // p.Fail writes straight to the caller's error string. On failure desc keeps the statements read
  // before the bad line.
  parser_t p(desc, error);
  size_t start = 0;
  // The <= lets empty text and a final line without a newline go through the same path. With no
  // newline left, end is the text size and start moves past it, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++p.line;
    if (!SplitWords(text.substr(start, end - start), &p.w)) return p.Fail("unterminated quote");
    if (!p.w.empty() && !p.Statement()) return false;
    start = end + 1;
  }
  // The background is already solid, so solid boxes alone leave nothing to build. Any other kind
  // counts as space, sky included.
  bool any_space = false;
  for (const mb_box_t& b : desc->boxes) any_space |= b.kind != MB_SOLID;
  if (!any_space) {
    *error = "the description holds no space";
    return false;
  }
  return true;
}

// Gives the box's extents relative to the origin of whatever moves in that hull. A hull number
// outside the version's table gets the zero box, which makes it a point.
void MapBuild_HullBox(int version, int hull, int mins[3], int maxs[3]) {
  static const int v29[3][6] = {{0, 0, 0, 0, 0, 0}, {-16, -16, -24, 16, 16, 32}, {-32, -32, -24, 32, 32, 64}};
  static const int v30[4][6] = {
      {0, 0, 0, 0, 0, 0}, {-16, -16, -32, 16, 16, 32}, {-32, -32, -32, 32, 32, 32}, {-16, -16, -18, 16, 16, 18}};
  const int* b = version == 30 ? (hull >= 0 && hull < 4 ? v30[hull] : v30[0]) : (hull >= 0 && hull < 3 ? v29[hull] : v29[0]);
  for (int i = 0; i < 3; ++i) {
    mins[i] = b[i];
    maxs[i] = b[i + 3];
  }
}

bool MB_RampContains(const mb_ramp_t& r, const double p[3]) {
  for (int i = 0; i < 3; ++i)
    if (p[i] < r.lo[i] || p[i] >= r.hi[i]) return false;
  // Strictly below the top counts as inside, so a point exactly on the surface is outside the
  // ramp.
  return MB_RampPlaneValue(r, p) < 0;
}

double MB_RampPlaneValue(const mb_ramp_t& r, const double p[3]) {
  // n = (-(dz) * dir along the axis, du up); zero on the top surface,
  // positive above it.
  int a = r.axis;
  // The result is scaled by the length of the normal, so only its sign, or comparisons on one
  // ramp, mean anything. For a +x ramp with x 0..64 and z 0..32, the point x 32, z 16 gives -32 *
  // 32 + 64 * 16 = 0, and z 20 gives 256, above the top.
  double du = r.hi[a] - r.lo[a], dz = r.hi[2] - r.lo[2];
  double base_u = r.dir > 0 ? r.lo[a] : r.hi[a];
  return -(dz * r.dir) * (p[a] - base_u) + du * (p[2] - r.lo[2]);
}

int MapDesc_PointContents(const mapdesc_t& desc, const double p[3]) {
  int kind = PaintedKind(desc, p);
  // A ramp can only turn open space, liquid or sky into solid, so points already painted solid
  // skip the ramps.
  if (kind != MB_SOLID)
    for (const mb_ramp_t& r : desc.ramps)
      if (MB_RampContains(r, p)) return -2;
  return KindContents(kind);
}

// Tells whether the hull's box fits with its origin at p: -2 when it touches solid or sky,
// otherwise -1. Liquids count as clear here, unlike in MapDesc_PointContents.
int MapDesc_HullContents(const mapdesc_t& desc, int hull, const double p[3]) {
  int m[3], M[3];
  MapBuild_HullBox(desc.version, hull, m, M);
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = p[i] + m[i];
    hi[i] = p[i] + M[i];
  }
  // The closed box [lo, hi] meets a ramp when it meets the ramp's box and
  // the lowest corner of the overlap lies under the top surface.
  for (const mb_ramp_t& r : desc.ramps) {
    double q[3];
    bool overlap = true;
    for (int i = 0; i < 3; ++i) overlap &= lo[i] < r.hi[i] && hi[i] >= r.lo[i];
    if (!overlap) continue;
    double best = std::numeric_limits<double>::infinity();
    // Bit i of c picks the high or low end of the overlap on axis i. Trying all eight corners
    // finds the lowest value whichever way the ramp climbs.
    for (int c = 0; c < 8; ++c) {
      for (int i = 0; i < 3; ++i) q[i] = (c >> i) & 1 ? std::min(hi[i], static_cast<double>(r.hi[i])) : std::max(lo[i], static_cast<double>(r.lo[i]));
      best = std::min(best, MB_RampPlaneValue(r, q));
    }
    if (best < 0) return -2;
  }
  // The painted kind is constant between box coordinates, so the box is
  // clear when one point of each such piece is: its low corner and every
  // box coordinate inside it along each axis.
  std::vector<double> reps[3];
  // Coordinates equal to hi are kept because the hull box is closed and touches the piece that
  // starts there. In a room with x 0..64 amid solid, hull 1 at x 48 reaches 64 and is solid, while
  // at x 16 its low side is 0, still in the room, and is clear.
  for (int i = 0; i < 3; ++i) {
    reps[i].push_back(lo[i]);
    for (const mb_box_t& b : desc.boxes)
      for (int v : {b.lo[i], b.hi[i]})
        if (v > lo[i] && v <= hi[i]) reps[i].push_back(v);
    std::sort(reps[i].begin(), reps[i].end());
    // Neighbouring boxes share coordinates, and dropping the repeats keeps the triple loop below
    // from testing the same point again.
    reps[i].erase(std::unique(reps[i].begin(), reps[i].end()), reps[i].end());
  }
  for (double x : reps[0])
    for (double y : reps[1])
      for (double z : reps[2]) {
        double q[3] = {x, y, z};
        int kind = PaintedKind(desc, q);
        if (kind == MB_SOLID || kind == MB_SKY) return -2;
      }
  return -1;
}
