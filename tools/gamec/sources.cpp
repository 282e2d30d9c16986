// Source lists: the files of a program, one per line.
#include <fstream>
#include <sstream>

#include "tools/gamec/gamec.h"

namespace {

// Reads a list file and loads each source it names, in list order, onto the end of the caller's
// vector. The first unreadable file stops the reading with a message, and sources added before it
// stay in the vector.
bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

}  // namespace

bool GameC_ReadSourceList(const std::string& listfile, std::vector<gamec_source_t>* sources, std::string* error) {
  std::string text;
  if (!ReadWhole(listfile, &text)) {
    *error = listfile + ": cannot read the list";
    return false;
  }
  const size_t slash = listfile.rfind('/');
  // The slash stays on the prefix: "game/list.src" gives "game/", and a bare "list.src" gives
  // nothing, so its names are opened as written.
  const std::string dir = slash == std::string::npos ? "" : listfile.substr(0, slash + 1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto c = line.find("//"); c != std::string::npos) line.erase(c);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // Blank and comment-only lines add no source.
    if (start == std::string::npos) continue;
    gamec_source_t s;
    s.name = line.substr(start);
    if (!ReadWhole(dir + s.name, &s.text)) {
      *error = dir + s.name + ": cannot read the source";
      return false;
    }
    sources->push_back(std::move(s));
  }
  return true;
}
