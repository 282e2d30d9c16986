// Info strings: reading, setting, deleting and listing the pairs of a
// "\key\value\key\value" text held in a caller's buffer.
//
// Strings built here keep every key and value under INFO_KEY_LIMIT
// characters and free of '\' and '"'; strings read from peers may be
// anything. Readers therefore walk the text in place and copy a key or
// value only into a bounded buffer (at most INFO_PARSE_SIZE - 1 characters,
// cut beyond), so a malformed string can make a result short, never
// overrun a buffer.
#include "core/info.h"

#include <cstring>

#include "core/common.h"

namespace {

constexpr int INFO_PARSE_SIZE = 512;
constexpr int INFO_LIST_KEY_WIDTH = 20;

char info_values[4][INFO_PARSE_SIZE];
int info_index = 0;

// One pair, as positions in the string.
struct info_pair_t {
  char* start;        // its leading '\', or the first character of a string without one
  const char* key;
  size_t key_len;
  const char* value;  // null when the string ends right after the key
  size_t value_len;
  char* end;          // the '\' after the value, or the terminator
};

// Walks the pairs of s the way every reader here does: one leading '\'
// is skipped, a pair is key '\' value, and the walk ends at the
// terminator or at a key with no '\' after it (reported with a null value).
class PairWalker {
 public:
  explicit PairWalker(const char* s) : cur_(const_cast<char*>(s)), start_(cur_) {
    if (*cur_ == '\\') ++cur_;
  }
  bool Next(info_pair_t& pair) {
    if (done_ || !*cur_) return false;
    pair.start = start_;
    pair.key = cur_;
    while (*cur_ && *cur_ != '\\') ++cur_;
    pair.key_len = static_cast<size_t>(cur_ - pair.key);
    if (!*cur_) {
      pair.value = nullptr;
      pair.value_len = 0;
      pair.end = cur_;
      done_ = true;
      return true;
    }
    pair.value = ++cur_;
    while (*cur_ && *cur_ != '\\') ++cur_;
    pair.value_len = static_cast<size_t>(cur_ - pair.value);
    pair.end = cur_;
    start_ = cur_;
    if (*cur_) ++cur_;
    return true;
  }

 private:
  char* cur_;
  char* start_;
  bool done_ = false;
};

bool KeyIs(const info_pair_t& pair, const char* key) {
  return pair.key_len == std::strlen(key) && std::memcmp(pair.key, key, pair.key_len) == 0;
}

void CopyBounded(char* dst, const char* src, size_t len) {
  if (len > INFO_PARSE_SIZE - 1) len = INFO_PARSE_SIZE - 1;
  std::memcpy(dst, src, len);
  dst[len] = 0;
}

// Moves the rest of the string, terminator included, over the pair.
void RemovePair(const info_pair_t& pair) { std::memmove(pair.start, pair.end, std::strlen(pair.end) + 1); }

// The first pair with this key that has a value.
bool FindPair(const char* s, const char* key, info_pair_t& pair) {
  PairWalker walk(s);
  while (walk.Next(pair))
    if (pair.value && KeyIs(pair, key)) return true;
  return false;
}

}  // namespace

const char* Info_Get(const char* s, const char* key) {
  info_index = (info_index + 1) & 3;
  char* out = info_values[info_index];
  out[0] = 0;
  info_pair_t pair;
  if (FindPair(s, key, pair)) CopyBounded(out, pair.value, pair.value_len);
  return out;
}

void Info_Delete(char* s, const char* key) {
  if (std::strchr(key, '\\')) {
    Com_Print("Can't use a key with a \\\n");
    return;
  }
  info_pair_t pair;
  if (FindPair(s, key, pair)) RemovePair(pair);
}

void Info_DeleteByPrefix(char* s, char c) {
  // Each removal shortens the string, so restarting the walk ends.
  for (bool removed = true; removed;) {
    removed = false;
    PairWalker walk(s);
    info_pair_t pair;
    while (walk.Next(pair)) {
      if (pair.value && pair.key_len > 0 && pair.key[0] == c) {
        RemovePair(pair);
        removed = true;
        break;
      }
    }
  }
}

void Info_SetAny(char* s, const char* key, const char* value, int capacity) {
  if (std::strchr(key, '\\') || std::strchr(value, '\\')) {
    Com_Print("Can't use keys or values with a \\\n");
    return;
  }
  if (std::strchr(key, '"') || std::strchr(value, '"')) {
    Com_Print("Can't use keys or values with a \"\n");
    return;
  }
  const size_t key_len = std::strlen(key);
  const size_t value_len = std::strlen(value);
  if (key_len >= INFO_KEY_LIMIT || value_len >= INFO_KEY_LIMIT) {
    Com_Print("Keys and values must be < %i characters.\n", INFO_KEY_LIMIT);
    return;
  }
  const size_t cap = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  info_pair_t old;
  if (FindPair(s, key, old) && old.value_len > 0 && std::strlen(s) - old.value_len + value_len >= cap) {
    Com_Print("Info string length exceeded\n");
    return;
  }
  Info_Delete(s, key);
  if (!*value) return;

  const size_t len = std::strlen(s);
  if (2 + key_len + value_len + len >= cap) {
    Com_Print("Info string length exceeded\n");
    return;
  }
  // Bytes 1..13 (tabs, line ends) are dropped; bytes above 127 stay.
  char* o = s + len;
  auto append = [&o](const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
      if (*p > 13) *o++ = static_cast<char>(*p);
  };
  *o++ = '\\';
  append(key);
  *o++ = '\\';
  append(value);
  *o = 0;
}

void Info_Set(char* s, const char* key, const char* value, int capacity) {
  if (key[0] == '*') {
    Com_Print("Can't set * keys\n");
    return;
  }
  Info_SetAny(s, key, value, capacity);
}

void Info_List(const char* s) {
  char key[INFO_PARSE_SIZE];
  char value[INFO_PARSE_SIZE];
  PairWalker walk(s);
  info_pair_t pair;
  while (walk.Next(pair)) {
    CopyBounded(key, pair.key, pair.key_len);
    size_t n = std::strlen(key);
    while (n < INFO_LIST_KEY_WIDTH) key[n++] = ' ';
    key[n] = 0;
    Com_Print("%s", key);
    if (!pair.value) {
      Com_Print("MISSING VALUE\n");
      return;
    }
    CopyBounded(value, pair.value, pair.value_len);
    Com_Print("%s\n", value);
  }
}
