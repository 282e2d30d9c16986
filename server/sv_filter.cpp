// The IP filter list: addresses or address ranges the server refuses (or,
// with filterban 0, the only ones it admits), the commands that edit it,
// and listip.cfg, which holds it as the commands that rebuild it.
//
// A filter is a mask and a compare value, both four address bytes in
// network order; a byte given as 0 is a wildcard (mask byte 0), so
// "10.0.0.0" or "10" stands for every address starting with 10. A sender
// matches when (address & mask) == compare.
#include <cctype>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "server/server.h"
#include "server/sv_admin.h"

cvar_t filterban{"filterban", "1"};

namespace {

struct ipfilter_t {
  uint8_t mask[4];
  uint8_t compare[4];
};

ipfilter_t ipfilters[MAX_IPFILTERS];
int numipfilters = 0;

// "a[.b[.c[.d]]]", each part a decimal number; false for anything else.
bool StringToFilter(const char* s, ipfilter_t* f) {
  *f = ipfilter_t{};
  const char* p = s;
  for (int i = 0; i < 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    unsigned value = 0;
    // Only the low byte counts; the cap keeps a long run of digits from
    // overflowing while it is read.
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFFFF;
      ++p;
    }
    f->compare[i] = static_cast<uint8_t>(value & 255);
    f->mask[i] = f->compare[i] ? 255 : 0;
    if (!*p) return true;
    if (*p != '.') return false;
    ++p;
  }
  return !*p;
}

bool Matches(const ipfilter_t& f, const uint8_t ip[4]) {
  for (int i = 0; i < 4; ++i)
    if ((ip[i] & f.mask[i]) != f.compare[i]) return false;
  return true;
}

// The address argument of addip and removeip; false after the usage or
// the refusal was printed.
bool FilterArg(const char* command, ipfilter_t* f) {
  if (Cmd_Argc() != 2) {
    Com_Print("%s <address>\n", command);
    return false;
  }
  if (!StringToFilter(Cmd_Argv(1), f)) {
    Com_Print("Bad filter address: %s\n", Cmd_Argv(1));
    return false;
  }
  return true;
}

void SV_AddIP_f() {
  ipfilter_t f;
  if (!FilterArg("addip", &f)) return;
  if (numipfilters == MAX_IPFILTERS) {
    Com_Print("IP filter list is full\n");
    return;
  }
  ipfilters[numipfilters++] = f;
}

void SV_RemoveIP_f() {
  ipfilter_t f;
  if (!FilterArg("removeip", &f)) return;
  for (int i = 0; i < numipfilters; ++i) {
    if (std::memcmp(ipfilters[i].mask, f.mask, 4) != 0 || std::memcmp(ipfilters[i].compare, f.compare, 4) != 0)
      continue;
    std::memmove(&ipfilters[i], &ipfilters[i + 1], sizeof(ipfilter_t) * static_cast<size_t>(numipfilters - i - 1));
    --numipfilters;
    Com_Print("Removed.\n");
    return;
  }
  Com_Print("Didn't find %s.\n", Cmd_Argv(1));
}

void SV_ListIP_f() {
  Com_Print("Filter list:\n");
  for (int i = 0; i < numipfilters; ++i) {
    const uint8_t* b = ipfilters[i].compare;
    Com_Print("%3i.%3i.%3i.%3i\n", b[0], b[1], b[2], b[3]);
  }
}

void SV_WriteIP_f() {
  char name[MAX_OSPATH];
  Str_FormatTo(name, sizeof name, "%s/listip.cfg", fs_gamedirfile);
  Com_Print("Writing %s.\n", name);
  FILE* f = FS_OpenWrite(name);
  if (!f) {
    Com_Print("Couldn't open %s\n", name);
    return;
  }
  for (int i = 0; i < numipfilters; ++i) {
    const uint8_t* b = ipfilters[i].compare;
    std::fprintf(f, "addip %i.%i.%i.%i\n", b[0], b[1], b[2], b[3]);
  }
  if (std::fclose(f) != 0) Com_Print("Couldn't write %s\n", name);
}

}  // namespace

bool SV_FilterPacket(const netadr_t& from) {
  bool ban = filterban.value != 0;
  for (int i = 0; i < numipfilters; ++i)
    if (Matches(ipfilters[i], from.ip)) return ban;
  return !ban;
}

int SV_IPFilterCount() { return numipfilters; }

void SV_ClearIPFilters() { numipfilters = 0; }

void SV_InitIPFilters() {
  Cvar_Register(&filterban);
  Cmd_AddCommand("addip", SV_AddIP_f);
  Cmd_AddCommand("removeip", SV_RemoveIP_f);
  Cmd_AddCommand("listip", SV_ListIP_f);
  Cmd_AddCommand("writeip", SV_WriteIP_f);
  sv_filter_packet = SV_FilterPacket;
}
