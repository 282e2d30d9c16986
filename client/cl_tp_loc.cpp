// Location files: named points of a map ("locs/<map>.loc", one point a
// line: x y z in eighths of a unit, then the name), and the name of the
// point nearest to a position. Names may hold $ macros, expanded when a
// name is used; a name that asks for a location again gets "" there.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_tp.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/hunk.h"

namespace {

constexpr int MAX_LOC_LINE = 1024;  // a line keeps at most 1023 characters
constexpr double FAR_AWAY = 9999999;

struct loc_point_t {
  vec3_t origin = {0, 0, 0};
  char name[MAX_LOC_NAME] = {};
};

std::vector<loc_point_t> points;
bool expanding = false;

bool IsNumber(const char* token) { return std::atoi(token) != 0 || token[0] == '0'; }

// One line of the file: a point when it has more than three words and
// starts with a number.
void ParseLine(const char* line) {
  std::vector<std::string> words;
  for (const char* p = line; (p = COM_Parse(p));) words.push_back(com_token);
  if (words.size() <= 3 || !IsNumber(words[0].c_str()) || points.size() >= MAX_LOC_POINTS) return;
  loc_point_t pt;
  for (int i = 0; i < 3; ++i) pt.origin[i] = static_cast<float>(std::atoi(words[i].c_str())) * 0.125f;
  std::string name;
  for (size_t i = 3; i < words.size(); ++i) name += (i > 3 ? " " : "") + words[i];
  Str_Copy(pt.name, name.c_str());
  points.push_back(pt);
}

}  // namespace

void TP_LoadLocFile(const char* name, bool quiet) {
  char path[MAX_LOC_PATH];
  Str_FormatTo(path, sizeof path, "locs/%s", name);
  if (!Path_Ext(name)[0]) Str_Append(path, ".loc");
  const char* data = static_cast<const char*>(FS_LoadToTemp(path));
  if (!data) {
    if (!quiet) Com_Print("Could not load %s\n", path);
    return;
  }
  const std::string text = data;  // the temporary block goes with the next load
  Hunk_FreeTemp();
  points.clear();
  std::string line;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (c == '\n') {
      ParseLine(line.c_str());
      line.clear();
    } else if (c != '\r' && line.size() < MAX_LOC_LINE - 1) {
      line += c;
    }
  }
  if (!quiet) Com_Print("Loaded %s (%i points)\n", path, static_cast<int>(points.size()));
}

void TP_ClearLocations() {
  points.clear();
  expanding = false;
}

int TP_NumLocations() { return static_cast<int>(points.size()); }

std::string TP_LocationName(const vec3_t pos) {
  if (points.empty() || cls.state != ca_active) return tp_name_someplace.string;
  if (expanding) return "";
  const loc_point_t* best = nullptr;
  double best_distance = FAR_AWAY;
  for (const loc_point_t& p : points) {
    vec3_t d;
    VectorSubtract(p.origin, pos, d);
    const double distance = VectorLength(d);
    if (distance < best_distance) {
      best_distance = distance;
      best = &p;
    }
  }
  if (!best) return tp_name_someplace.string;
  // The guard comes down even when the expansion unwinds.
  struct guard_t {
    guard_t() { expanding = true; }
    ~guard_t() { expanding = false; }
  } guard;
  char expanded[MAX_CMD_LINE];
  Cmd_ExpandString(best->name, expanded);
  return expanded;
}
