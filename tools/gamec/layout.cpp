// The cells where the engine expects the system globals and fields, by
// name and type, in both layouts the compiler writes. The cells themselves
// come from the file format (progs/progdefs.h); the names and types are
// what the prelude must declare there.
#include "tools/gamec/gamec.h"

namespace {

// Holds the system globals and fields as two constant tables in engine numbering and converts them
// on request to the cells of either layout. Compile-time checks walk both tables in order, so a
// misplaced entry stops the build instead of giving a wrong layout. GameC_SystemLayout then lists
// globals before fields; for the older layout it maps global cells directly, but has to search for
// field cells, because the field mapping runs the other way.
struct entry_t {
  const char* name;
  int cell;
  int type;
};

// Engine numbering (the Kestrel layout).
constexpr entry_t SYSTEM_GLOBALS[] = {
    {"self", GLOBAL_SELF, TYPE_ENTITY}, {"other", GLOBAL_OTHER, TYPE_ENTITY}, {"world", GLOBAL_WORLD, TYPE_ENTITY},
    {"time", GLOBAL_TIME, TYPE_FLOAT}, {"frametime", GLOBAL_FRAMETIME, TYPE_FLOAT},
    {"newmis", GLOBAL_NEWMIS, TYPE_ENTITY}, {"force_retouch", GLOBAL_FORCE_RETOUCH, TYPE_FLOAT},
    {"mapname", GLOBAL_MAPNAME, TYPE_STRING}, {"serverflags", GLOBAL_SERVERFLAGS, TYPE_FLOAT},
    {"total_secrets", GLOBAL_TOTAL_SECRETS, TYPE_FLOAT}, {"total_monsters", GLOBAL_TOTAL_MONSTERS, TYPE_FLOAT},
    {"found_secrets", GLOBAL_FOUND_SECRETS, TYPE_FLOAT}, {"killed_monsters", GLOBAL_KILLED_MONSTERS, TYPE_FLOAT},
    {"parm1", GLOBAL_PARM1, TYPE_FLOAT}, {"parm2", GLOBAL_PARM1 + 1, TYPE_FLOAT},
    {"parm3", GLOBAL_PARM1 + 2, TYPE_FLOAT}, {"parm4", GLOBAL_PARM1 + 3, TYPE_FLOAT},
    {"parm5", GLOBAL_PARM1 + 4, TYPE_FLOAT}, {"parm6", GLOBAL_PARM1 + 5, TYPE_FLOAT},
    {"parm7", GLOBAL_PARM1 + 6, TYPE_FLOAT}, {"parm8", GLOBAL_PARM1 + 7, TYPE_FLOAT},
    {"parm9", GLOBAL_PARM1 + 8, TYPE_FLOAT}, {"parm10", GLOBAL_PARM1 + 9, TYPE_FLOAT},
    {"parm11", GLOBAL_PARM1 + 10, TYPE_FLOAT}, {"parm12", GLOBAL_PARM1 + 11, TYPE_FLOAT},
    {"parm13", GLOBAL_PARM1 + 12, TYPE_FLOAT}, {"parm14", GLOBAL_PARM1 + 13, TYPE_FLOAT},
    {"parm15", GLOBAL_PARM1 + 14, TYPE_FLOAT}, {"parm16", GLOBAL_PARM1 + 15, TYPE_FLOAT},
    {"v_forward", GLOBAL_V_FORWARD, TYPE_VECTOR}, {"v_up", GLOBAL_V_UP, TYPE_VECTOR},
    {"v_right", GLOBAL_V_RIGHT, TYPE_VECTOR}, {"trace_allsolid", GLOBAL_TRACE_ALLSOLID, TYPE_FLOAT},
    {"trace_startsolid", GLOBAL_TRACE_STARTSOLID, TYPE_FLOAT}, {"trace_fraction", GLOBAL_TRACE_FRACTION, TYPE_FLOAT},
    {"trace_endpos", GLOBAL_TRACE_ENDPOS, TYPE_VECTOR},
    {"trace_plane_normal", GLOBAL_TRACE_PLANE_NORMAL, TYPE_VECTOR},
    {"trace_plane_dist", GLOBAL_TRACE_PLANE_DIST, TYPE_FLOAT}, {"trace_ent", GLOBAL_TRACE_ENT, TYPE_ENTITY},
    {"trace_inopen", GLOBAL_TRACE_INOPEN, TYPE_FLOAT}, {"trace_inwater", GLOBAL_TRACE_INWATER, TYPE_FLOAT},
    {"msg_entity", GLOBAL_MSG_ENTITY, TYPE_ENTITY}, {"main", GLOBAL_MAIN, TYPE_FUNCTION},
    {"StartFrame", GLOBAL_STARTFRAME, TYPE_FUNCTION}, {"PlayerPreThink", GLOBAL_PLAYERPRETHINK, TYPE_FUNCTION},
    {"PlayerPostThink", GLOBAL_PLAYERPOSTTHINK, TYPE_FUNCTION}, {"ClientKill", GLOBAL_CLIENTKILL, TYPE_FUNCTION},
    {"ClientConnect", GLOBAL_CLIENTCONNECT, TYPE_FUNCTION},
    {"PutClientInServer", GLOBAL_PUTCLIENTINSERVER, TYPE_FUNCTION},
    {"ClientDisconnect", GLOBAL_CLIENTDISCONNECT, TYPE_FUNCTION}, {"SetNewParms", GLOBAL_SETNEWPARMS, TYPE_FUNCTION},
    {"SetChangeParms", GLOBAL_SETCHANGEPARMS, TYPE_FUNCTION},
};

// Both checks below step through their tables with this width, so a type that takes more than one
// cell has to be added here before a table uses it.
constexpr int Cells(int type) { return type == TYPE_VECTOR ? 3 : 1; }

// In engine order, the system globals fill their cells without a gap.
static_assert([] {
  // next is the cell where the coming entry must start. If v_forward sits at cell n, the vector
  // moves next to n + 3 and v_up has to be there. Swapped, missing or repeated entries break the
  // chain, and so does a vector listed as a float, which leaves next two cells short.
  int next = GLOBAL_SELF;
  for (const auto& g : SYSTEM_GLOBALS) {
    if (g.cell != next) return false;
    next += Cells(g.type);
  }
  // The walk must also end right after GLOBAL_LAST. Without this, entries missing from the tail of
  // the table would go unnoticed, as no later entry exposes the gap.
  return next == GLOBAL_LAST + 1;
}());

// Entries must stay in ascending cell order for the check below, so a new field goes in at its
// cell's place, not at the end. Cells without an entry are allowed between fields.
constexpr entry_t SYSTEM_FIELDS[] = {
    {"modelindex", FIELD_MODELINDEX, TYPE_FLOAT}, {"absmin", FIELD_ABSMIN, TYPE_VECTOR},
    {"absmax", FIELD_ABSMAX, TYPE_VECTOR}, {"ltime", FIELD_LTIME, TYPE_FLOAT},
    {"movetype", FIELD_MOVETYPE, TYPE_FLOAT}, {"solid", FIELD_SOLID, TYPE_FLOAT},
    {"origin", FIELD_ORIGIN, TYPE_VECTOR}, {"velocity", FIELD_VELOCITY, TYPE_VECTOR},
    {"angles", FIELD_ANGLES, TYPE_VECTOR}, {"avelocity", FIELD_AVELOCITY, TYPE_VECTOR},
    {"classname", FIELD_CLASSNAME, TYPE_STRING}, {"model", FIELD_MODEL, TYPE_STRING},
    {"frame", FIELD_FRAME, TYPE_FLOAT}, {"skin", FIELD_SKIN, TYPE_FLOAT}, {"effects", FIELD_EFFECTS, TYPE_FLOAT},
    {"mins", FIELD_MINS, TYPE_VECTOR}, {"maxs", FIELD_MAXS, TYPE_VECTOR}, {"size", FIELD_SIZE, TYPE_VECTOR},
    {"touch", FIELD_TOUCH, TYPE_FUNCTION}, {"think", FIELD_THINK, TYPE_FUNCTION},
    {"blocked", FIELD_BLOCKED, TYPE_FUNCTION}, {"nextthink", FIELD_NEXTTHINK, TYPE_FLOAT},
    {"groundentity", FIELD_GROUNDENTITY, TYPE_ENTITY}, {"health", FIELD_HEALTH, TYPE_FLOAT},
    {"frags", FIELD_FRAGS, TYPE_FLOAT}, {"weapon", FIELD_WEAPON, TYPE_FLOAT},
    {"weaponmodel", FIELD_WEAPONMODEL, TYPE_STRING}, {"weaponframe", FIELD_WEAPONFRAME, TYPE_FLOAT},
    {"currentammo", FIELD_CURRENTAMMO, TYPE_FLOAT}, {"shells", FIELD_SHELLS, TYPE_FLOAT},
    {"nails", FIELD_NAILS, TYPE_FLOAT}, {"rockets", FIELD_ROCKETS, TYPE_FLOAT}, {"cells", FIELD_CELLS, TYPE_FLOAT},
    {"items", FIELD_ITEMS, TYPE_FLOAT}, {"takedamage", FIELD_TAKEDAMAGE, TYPE_FLOAT},
    {"chain", FIELD_CHAIN, TYPE_ENTITY}, {"view_ofs", FIELD_VIEW_OFS, TYPE_VECTOR},
    {"button0", FIELD_BUTTON0, TYPE_FLOAT}, {"button1", FIELD_BUTTON1, TYPE_FLOAT},
    {"button2", FIELD_BUTTON2, TYPE_FLOAT}, {"impulse", FIELD_IMPULSE, TYPE_FLOAT},
    {"fixangle", FIELD_FIXANGLE, TYPE_FLOAT}, {"v_angle", FIELD_V_ANGLE, TYPE_VECTOR},
    {"netname", FIELD_NETNAME, TYPE_STRING}, {"enemy", FIELD_ENEMY, TYPE_ENTITY}, {"flags", FIELD_FLAGS, TYPE_FLOAT},
    {"colormap", FIELD_COLORMAP, TYPE_FLOAT}, {"team", FIELD_TEAM, TYPE_FLOAT},
    {"teleport_time", FIELD_TELEPORT_TIME, TYPE_FLOAT}, {"armorvalue", FIELD_ARMORVALUE, TYPE_FLOAT},
    {"waterlevel", FIELD_WATERLEVEL, TYPE_FLOAT}, {"watertype", FIELD_WATERTYPE, TYPE_FLOAT},
    {"ideal_yaw", FIELD_IDEAL_YAW, TYPE_FLOAT}, {"yaw_speed", FIELD_YAW_SPEED, TYPE_FLOAT},
    {"goalentity", FIELD_GOALENTITY, TYPE_ENTITY}, {"spawnflags", FIELD_SPAWNFLAGS, TYPE_FLOAT},
    {"dmg_take", FIELD_DMG_TAKE, TYPE_FLOAT}, {"dmg_save", FIELD_DMG_SAVE, TYPE_FLOAT},
    {"dmg_inflictor", FIELD_DMG_INFLICTOR, TYPE_ENTITY}, {"owner", FIELD_OWNER, TYPE_ENTITY},
    {"message", FIELD_MESSAGE, TYPE_STRING}, {"sounds", FIELD_SOUNDS, TYPE_FLOAT},
};

// The system fields lie inside the system part and do not overlap.
static_assert([] {
  // last is the highest cell taken so far; starting at -1 lets the first field sit at cell 0.
  int last = -1;
  for (const auto& f : SYSTEM_FIELDS) {
    // Catches both overlap and wrong order. A vector at cell 1 takes 1 to 3, so the next field may
    // start at 4 or later. Unlike the globals' check, a gap passes, so a vector listed as a float
    // is not noticed here.
    if (f.cell <= last) return false;
    last = f.cell + Cells(f.type) - 1;
  }
  // last counts all three cells of a vector, so a vector that starts inside the system part but
  // runs past its end fails too.
  return last < NUM_SYSFIELDS;
}());

}  // namespace

// Names in the result point at the string literals of the tables, so they stay valid after the
// vector is gone. The order follows the tables, which for the older layout need not be ascending
// by cell.
std::vector<gamec_layout_entry_t> GameC_SystemLayout(bool xn_layout) {
  std::vector<gamec_layout_entry_t> out;
  for (const auto& g : SYSTEM_GLOBALS) {
    // A negative cell from the mapping drops the global from the list, so the older layout may
    // list fewer of these than the table holds.
    int cell = xn_layout ? PR_XnGlobalCell(g.cell) : g.cell;
    if (cell >= 0) out.push_back({g.name, false, cell, g.type});
  }
  // These cells are already in the older layout's own numbering, so they are added without going
  // through PR_XnGlobalCell.
  if (xn_layout) {
    // The older layout keeps the game mode in three globals of its own.
    out.push_back({"deathmatch", false, XN_GLOBAL_DEATHMATCH, TYPE_FLOAT});
    out.push_back({"coop", false, XN_GLOBAL_COOP, TYPE_FLOAT});
    out.push_back({"teamplay", false, XN_GLOBAL_TEAMPLAY, TYPE_FLOAT});
  }
  for (const auto& f : SYSTEM_FIELDS) {
    // Starts as the engine's cell and keeps that value if the search below finds no match; a field
    // is never dropped, unlike a global.
    int cell = f.cell;
    if (xn_layout) {
      // PR_XnFieldToEngine goes from older index to engine cell, so the reverse is found by trying
      // every index. If index 12 maps to engine cell 10, a field at engine cell 10 is reported at
      // 12. There is no early exit, so the highest matching index would win. For a vector, just
      // its first cell is looked up.
      for (int j = 0; j < NUM_SYSFIELDS; ++j)
        if (PR_XnFieldToEngine(j) == f.cell) cell = j;
    }
    out.push_back({f.name, true, cell, f.type});
  }
  return out;
}
