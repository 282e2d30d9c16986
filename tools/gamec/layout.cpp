// The fixed parts of the program file the compiler must honour: the
// statement table and the cells where the engine expects the system
// globals and fields, in both layouts it understands.
#include "tools/gamec/gamec.h"
#include "tools/gamec/opcodes.h"

namespace gamec {

const opinfo_t op_info[OP_COUNT] = {
    {"DONE", K_V, K_NONE, K_NONE},  // returns like RETURN, so a is read as three cells
    {"MUL_F", K_F, K_F, K_F},
    {"MUL_V", K_V, K_V, K_F},
    {"MUL_FV", K_F, K_V, K_V},
    {"MUL_VF", K_V, K_F, K_V},
    {"DIV", K_F, K_F, K_F},
    {"ADD_F", K_F, K_F, K_F},
    {"ADD_V", K_V, K_V, K_V},
    {"SUB_F", K_F, K_F, K_F},
    {"SUB_V", K_V, K_V, K_V},
    {"EQ_F", K_F, K_F, K_F},
    {"EQ_V", K_V, K_V, K_F},
    {"EQ_S", K_S, K_S, K_F},
    {"EQ_E", K_E, K_E, K_F},
    {"EQ_FNC", K_FN, K_FN, K_F},
    {"NE_F", K_F, K_F, K_F},
    {"NE_V", K_V, K_V, K_F},
    {"NE_S", K_S, K_S, K_F},
    {"NE_E", K_E, K_E, K_F},
    {"NE_FNC", K_FN, K_FN, K_F},
    {"LE", K_F, K_F, K_F},
    {"GE", K_F, K_F, K_F},
    {"LT", K_F, K_F, K_F},
    {"GT", K_F, K_F, K_F},
    {"INDIRECT_F", K_E, K_FLD, K_F},
    {"INDIRECT_V", K_E, K_FLD, K_V},
    {"INDIRECT_S", K_E, K_FLD, K_S},
    {"INDIRECT_ENT", K_E, K_FLD, K_E},
    {"INDIRECT_FLD", K_E, K_FLD, K_FLD},
    {"INDIRECT_FNC", K_E, K_FLD, K_FN},
    {"ADDRESS", K_E, K_FLD, K_PTR},
    {"STORE_F", K_F, K_F, K_NONE},
    {"STORE_V", K_V, K_V, K_NONE},
    {"STORE_S", K_S, K_S, K_NONE},
    {"STORE_ENT", K_E, K_E, K_NONE},
    {"STORE_FLD", K_FLD, K_FLD, K_NONE},
    {"STORE_FNC", K_FN, K_FN, K_NONE},
    {"STOREP_F", K_F, K_PTR, K_NONE},
    {"STOREP_V", K_V, K_PTR, K_NONE},
    {"STOREP_S", K_S, K_PTR, K_NONE},
    {"STOREP_ENT", K_E, K_PTR, K_NONE},
    {"STOREP_FLD", K_FLD, K_PTR, K_NONE},
    {"STOREP_FNC", K_FN, K_PTR, K_NONE},
    {"RETURN", K_V, K_NONE, K_NONE},
    {"NOT_F", K_F, K_NONE, K_F},
    {"NOT_V", K_V, K_NONE, K_F},
    {"NOT_S", K_S, K_NONE, K_F},
    {"NOT_ENT", K_E, K_NONE, K_F},
    {"NOT_FNC", K_FN, K_NONE, K_F},
    {"IF", K_ANY, K_JUMP, K_NONE},
    {"IFNOT", K_ANY, K_JUMP, K_NONE},
    {"CALL0", K_FN, K_NONE, K_NONE},
    {"CALL1", K_FN, K_NONE, K_NONE},
    {"CALL2", K_FN, K_NONE, K_NONE},
    {"CALL3", K_FN, K_NONE, K_NONE},
    {"CALL4", K_FN, K_NONE, K_NONE},
    {"CALL5", K_FN, K_NONE, K_NONE},
    {"CALL6", K_FN, K_NONE, K_NONE},
    {"CALL7", K_FN, K_NONE, K_NONE},
    {"CALL8", K_FN, K_NONE, K_NONE},
    {"STATE", K_F, K_FN, K_NONE},
    {"GOTO", K_JUMP, K_NONE, K_NONE},
    {"AND", K_F, K_F, K_F},
    {"OR", K_F, K_F, K_F},
    {"BITAND", K_F, K_F, K_F},
    {"BITOR", K_F, K_F, K_F},
};

}  // namespace gamec

namespace {

using gamec::TYPE_ENTITY;
using gamec::TYPE_FLOAT;
using gamec::TYPE_FUNCTION;
using gamec::TYPE_STRING;
using gamec::TYPE_VECTOR;

struct entry_t {
  const char* name;
  int cell;
  int type;
};

// Engine numbering (the Kestrel layout).
constexpr entry_t SYSTEM_GLOBALS[] = {
    {"self", 28, TYPE_ENTITY}, {"other", 29, TYPE_ENTITY}, {"world", 30, TYPE_ENTITY},
    {"time", 31, TYPE_FLOAT}, {"frametime", 32, TYPE_FLOAT}, {"newmis", 33, TYPE_ENTITY},
    {"force_retouch", 34, TYPE_FLOAT}, {"mapname", 35, TYPE_STRING}, {"serverflags", 36, TYPE_FLOAT},
    {"total_secrets", 37, TYPE_FLOAT}, {"total_monsters", 38, TYPE_FLOAT}, {"found_secrets", 39, TYPE_FLOAT},
    {"killed_monsters", 40, TYPE_FLOAT},
    {"parm1", 41, TYPE_FLOAT}, {"parm2", 42, TYPE_FLOAT}, {"parm3", 43, TYPE_FLOAT}, {"parm4", 44, TYPE_FLOAT},
    {"parm5", 45, TYPE_FLOAT}, {"parm6", 46, TYPE_FLOAT}, {"parm7", 47, TYPE_FLOAT}, {"parm8", 48, TYPE_FLOAT},
    {"parm9", 49, TYPE_FLOAT}, {"parm10", 50, TYPE_FLOAT}, {"parm11", 51, TYPE_FLOAT}, {"parm12", 52, TYPE_FLOAT},
    {"parm13", 53, TYPE_FLOAT}, {"parm14", 54, TYPE_FLOAT}, {"parm15", 55, TYPE_FLOAT}, {"parm16", 56, TYPE_FLOAT},
    {"v_forward", 57, TYPE_VECTOR}, {"v_up", 60, TYPE_VECTOR}, {"v_right", 63, TYPE_VECTOR},
    {"trace_allsolid", 66, TYPE_FLOAT}, {"trace_startsolid", 67, TYPE_FLOAT}, {"trace_fraction", 68, TYPE_FLOAT},
    {"trace_endpos", 69, TYPE_VECTOR}, {"trace_plane_normal", 72, TYPE_VECTOR},
    {"trace_plane_dist", 75, TYPE_FLOAT}, {"trace_ent", 76, TYPE_ENTITY}, {"trace_inopen", 77, TYPE_FLOAT},
    {"trace_inwater", 78, TYPE_FLOAT}, {"msg_entity", 79, TYPE_ENTITY},
    {"main", 80, TYPE_FUNCTION}, {"StartFrame", 81, TYPE_FUNCTION}, {"PlayerPreThink", 82, TYPE_FUNCTION},
    {"PlayerPostThink", 83, TYPE_FUNCTION}, {"ClientKill", 84, TYPE_FUNCTION}, {"ClientConnect", 85, TYPE_FUNCTION},
    {"PutClientInServer", 86, TYPE_FUNCTION}, {"ClientDisconnect", 87, TYPE_FUNCTION},
    {"SetNewParms", 88, TYPE_FUNCTION}, {"SetChangeParms", 89, TYPE_FUNCTION},
};

constexpr entry_t SYSTEM_FIELDS[] = {
    {"modelindex", 0, TYPE_FLOAT}, {"absmin", 1, TYPE_VECTOR}, {"absmax", 4, TYPE_VECTOR},
    {"ltime", 7, TYPE_FLOAT}, {"movetype", 9, TYPE_FLOAT}, {"solid", 10, TYPE_FLOAT},
    {"origin", 11, TYPE_VECTOR}, {"velocity", 17, TYPE_VECTOR}, {"angles", 20, TYPE_VECTOR},
    {"avelocity", 23, TYPE_VECTOR}, {"classname", 26, TYPE_STRING}, {"model", 27, TYPE_STRING},
    {"frame", 28, TYPE_FLOAT}, {"skin", 29, TYPE_FLOAT}, {"effects", 30, TYPE_FLOAT},
    {"mins", 31, TYPE_VECTOR}, {"maxs", 34, TYPE_VECTOR}, {"size", 37, TYPE_VECTOR},
    {"touch", 40, TYPE_FUNCTION}, {"think", 42, TYPE_FUNCTION}, {"blocked", 43, TYPE_FUNCTION},
    {"nextthink", 44, TYPE_FLOAT}, {"groundentity", 45, TYPE_ENTITY}, {"health", 46, TYPE_FLOAT},
    {"frags", 47, TYPE_FLOAT}, {"weapon", 48, TYPE_FLOAT}, {"weaponmodel", 49, TYPE_STRING},
    {"weaponframe", 50, TYPE_FLOAT}, {"currentammo", 51, TYPE_FLOAT}, {"shells", 52, TYPE_FLOAT},
    {"nails", 53, TYPE_FLOAT}, {"rockets", 54, TYPE_FLOAT}, {"cells", 55, TYPE_FLOAT},
    {"items", 56, TYPE_FLOAT}, {"takedamage", 57, TYPE_FLOAT}, {"chain", 58, TYPE_ENTITY},
    {"view_ofs", 60, TYPE_VECTOR}, {"button0", 63, TYPE_FLOAT}, {"button1", 64, TYPE_FLOAT},
    {"button2", 65, TYPE_FLOAT}, {"impulse", 66, TYPE_FLOAT}, {"fixangle", 67, TYPE_FLOAT},
    {"v_angle", 68, TYPE_VECTOR}, {"netname", 71, TYPE_STRING}, {"enemy", 72, TYPE_ENTITY},
    {"flags", 73, TYPE_FLOAT}, {"colormap", 74, TYPE_FLOAT}, {"team", 75, TYPE_FLOAT},
    {"teleport_time", 77, TYPE_FLOAT}, {"armorvalue", 79, TYPE_FLOAT}, {"waterlevel", 80, TYPE_FLOAT},
    {"watertype", 81, TYPE_FLOAT}, {"ideal_yaw", 82, TYPE_FLOAT}, {"yaw_speed", 83, TYPE_FLOAT},
    {"goalentity", 85, TYPE_ENTITY}, {"spawnflags", 86, TYPE_FLOAT}, {"dmg_take", 89, TYPE_FLOAT},
    {"dmg_save", 90, TYPE_FLOAT}, {"dmg_inflictor", 91, TYPE_ENTITY}, {"owner", 92, TYPE_ENTITY},
    {"message", 96, TYPE_STRING}, {"sounds", 97, TYPE_FLOAT},
};

// The older layout's field j lands in engine cell XnFieldToEngine(j).
int XnFieldToEngine(int j) {
  if (j < 8) return j;
  if (j < 25) return j + 1;
  if (j < 28) return j + 77;
  if (j < 73) return j - 2;
  if (j == 73) return 105;
  if (j < 105) return j - 3;
  return 8;
}

// The older layout's cell of engine global k (newmis has none there).
int XnGlobalCell(int k) {
  if (k <= 32) return k;
  if (k == 33) return -1;
  if (k <= 35) return k - 1;
  return k + 2;
}

}  // namespace

std::vector<gamec_layout_entry_t> GameC_SystemLayout(bool xn_layout) {
  std::vector<gamec_layout_entry_t> out;
  for (const auto& g : SYSTEM_GLOBALS) {
    int cell = xn_layout ? XnGlobalCell(g.cell) : g.cell;
    if (cell >= 0) out.push_back({g.name, false, cell, g.type});
  }
  if (xn_layout) {
    // The older layout keeps the game mode in three globals of its own.
    out.push_back({"deathmatch", false, 35, TYPE_FLOAT});
    out.push_back({"coop", false, 36, TYPE_FLOAT});
    out.push_back({"teamplay", false, 37, TYPE_FLOAT});
  }
  for (const auto& f : SYSTEM_FIELDS) {
    int cell = f.cell;
    if (xn_layout) {
      for (int j = 0; j < GAMEC_SYSTEM_FIELDS; ++j)
        if (XnFieldToEngine(j) == f.cell) cell = j;
    }
    out.push_back({f.name, true, cell, f.type});
  }
  return out;
}
