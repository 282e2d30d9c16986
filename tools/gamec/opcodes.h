// The statement set of the program file, as the compiler and its listing
// see it: opcode numbers, names, and what each of the three operands is.
// The interpreter keeps its own copy of these numbers; the file format is
// the contract between the two.
#pragma once

#include <cstdint>

namespace gamec {

enum opcode_t : int {
  OP_DONE, OP_MUL_F, OP_MUL_V, OP_MUL_FV, OP_MUL_VF, OP_DIV, OP_ADD_F, OP_ADD_V, OP_SUB_F, OP_SUB_V,
  OP_EQ_F, OP_EQ_V, OP_EQ_S, OP_EQ_E, OP_EQ_FNC, OP_NE_F, OP_NE_V, OP_NE_S, OP_NE_E, OP_NE_FNC,
  OP_LE, OP_GE, OP_LT, OP_GT,
  OP_INDIRECT_F, OP_INDIRECT_V, OP_INDIRECT_S, OP_INDIRECT_ENT, OP_INDIRECT_FLD, OP_INDIRECT_FNC,
  OP_ADDRESS,
  OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC,
  OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD, OP_STOREP_FNC,
  OP_RETURN, OP_NOT_F, OP_NOT_V, OP_NOT_S, OP_NOT_ENT, OP_NOT_FNC, OP_IF, OP_IFNOT,
  OP_CALL0, OP_CALL1, OP_CALL2, OP_CALL3, OP_CALL4, OP_CALL5, OP_CALL6, OP_CALL7, OP_CALL8,
  OP_STATE, OP_GOTO, OP_AND, OP_OR, OP_BITAND, OP_BITOR,
  OP_COUNT
};

// What an operand holds. A jump is a signed statement offset, everything
// else a global cell (a vector covers three).
enum operand_kind_t : uint8_t { K_NONE, K_F, K_V, K_S, K_E, K_FLD, K_FN, K_PTR, K_ANY, K_JUMP };

struct opinfo_t {
  const char* name;
  operand_kind_t a, b, c;
};

extern const opinfo_t op_info[OP_COUNT];

// Type codes of definitions.
enum : int { TYPE_VOID, TYPE_STRING, TYPE_FLOAT, TYPE_VECTOR, TYPE_ENTITY, TYPE_FIELD, TYPE_FUNCTION, TYPE_POINTER };
constexpr int DEF_SAVEGLOBAL = 1 << 15;

constexpr int PROG_VERSION = 6;
constexpr int CRC_KESTREL = 54730;
constexpr int CRC_XN = 5927;
constexpr int HEADER_SIZE = 60;
constexpr int RESERVED_GLOBALS = 28;  // 0 unused, 1-3 return value, 4-27 parameters
constexpr int OFS_RETURN = 1;
constexpr int OFS_PARM0 = 4;
constexpr int MAX_PARMS = 8;

}  // namespace gamec
