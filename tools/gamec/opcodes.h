// The statement set as the compiler's listing sees it: the type of value
// each operand holds, a refinement of the operand shapes the program file
// format fixes (progs/progdefs.h). The listing shows constants by it.
#pragma once

#include <cstdint>

#include "progs/progdefs.h"

namespace gamec {

// What an operand holds. A jump is a signed statement offset, everything
// else a global cell (a vector covers three).
enum operand_kind_t : uint8_t { K_NONE, K_F, K_V, K_S, K_E, K_FLD, K_FN, K_PTR, K_ANY, K_JUMP };

struct optypes_t {
  operand_kind_t a, b, c;
};

inline constexpr optypes_t OP_TYPES[OP_NUMOPS] = {
    {K_ANY, K_NONE, K_NONE},  // DONE
    {K_F, K_F, K_F},          // MUL_F
    {K_V, K_V, K_F},          // MUL_V
    {K_F, K_V, K_V},          // MUL_FV
    {K_V, K_F, K_V},          // MUL_VF
    {K_F, K_F, K_F},          // DIV
    {K_F, K_F, K_F},          // ADD_F
    {K_V, K_V, K_V},          // ADD_V
    {K_F, K_F, K_F},          // SUB_F
    {K_V, K_V, K_V},          // SUB_V
    {K_F, K_F, K_F},          // EQ_F
    {K_V, K_V, K_F},          // EQ_V
    {K_S, K_S, K_F},          // EQ_S
    {K_E, K_E, K_F},          // EQ_E
    {K_FN, K_FN, K_F},        // EQ_FNC
    {K_F, K_F, K_F},          // NE_F
    {K_V, K_V, K_F},          // NE_V
    {K_S, K_S, K_F},          // NE_S
    {K_E, K_E, K_F},          // NE_E
    {K_FN, K_FN, K_F},        // NE_FNC
    {K_F, K_F, K_F},          // LE
    {K_F, K_F, K_F},          // GE
    {K_F, K_F, K_F},          // LT
    {K_F, K_F, K_F},          // GT
    {K_E, K_FLD, K_F},        // INDIRECT_F
    {K_E, K_FLD, K_V},        // INDIRECT_V
    {K_E, K_FLD, K_S},        // INDIRECT_S
    {K_E, K_FLD, K_E},        // INDIRECT_ENT
    {K_E, K_FLD, K_FLD},      // INDIRECT_FLD
    {K_E, K_FLD, K_FN},       // INDIRECT_FNC
    {K_E, K_FLD, K_PTR},      // ADDRESS
    {K_F, K_F, K_NONE},       // STORE_F
    {K_V, K_V, K_NONE},       // STORE_V
    {K_S, K_S, K_NONE},       // STORE_S
    {K_E, K_E, K_NONE},       // STORE_ENT
    {K_FLD, K_FLD, K_NONE},   // STORE_FLD
    {K_FN, K_FN, K_NONE},     // STORE_FNC
    {K_F, K_PTR, K_NONE},     // STOREP_F
    {K_V, K_PTR, K_NONE},     // STOREP_V
    {K_S, K_PTR, K_NONE},     // STOREP_S
    {K_E, K_PTR, K_NONE},     // STOREP_ENT
    {K_FLD, K_PTR, K_NONE},   // STOREP_FLD
    {K_FN, K_PTR, K_NONE},    // STOREP_FNC
    {K_ANY, K_NONE, K_NONE},  // RETURN: the value of any type
    {K_F, K_NONE, K_F},       // NOT_F
    {K_V, K_NONE, K_F},       // NOT_V
    {K_S, K_NONE, K_F},       // NOT_S
    {K_E, K_NONE, K_F},       // NOT_ENT
    {K_FN, K_NONE, K_F},      // NOT_FNC
    {K_ANY, K_JUMP, K_NONE},  // IF
    {K_ANY, K_JUMP, K_NONE},  // IFNOT
    {K_FN, K_NONE, K_NONE},   // CALL0
    {K_FN, K_NONE, K_NONE},   // CALL1
    {K_FN, K_NONE, K_NONE},   // CALL2
    {K_FN, K_NONE, K_NONE},   // CALL3
    {K_FN, K_NONE, K_NONE},   // CALL4
    {K_FN, K_NONE, K_NONE},   // CALL5
    {K_FN, K_NONE, K_NONE},   // CALL6
    {K_FN, K_NONE, K_NONE},   // CALL7
    {K_FN, K_NONE, K_NONE},   // CALL8
    {K_F, K_FN, K_NONE},      // STATE
    {K_JUMP, K_NONE, K_NONE}, // GOTO
    {K_F, K_F, K_F},          // AND
    {K_F, K_F, K_F},          // OR
    {K_F, K_F, K_F},          // BITAND
    {K_F, K_F, K_F},          // BITOR
};

// Each type must have the shape the format gives the operand.
constexpr pr_operand_t ShapeOf(operand_kind_t k) {
  return k == K_NONE ? PK_NONE : k == K_V ? PK_VECTOR : k == K_JUMP ? PK_JUMP : PK_CELL;
}
static_assert([] {
  for (int op = 0; op < OP_NUMOPS; ++op) {
    const optypes_t& t = OP_TYPES[op];
    const pr_opinfo_t& f = PR_OPINFO[op];
    if (ShapeOf(t.a) != f.a || ShapeOf(t.b) != f.b || ShapeOf(t.c) != f.c) return false;
  }
  return true;
}());

}  // namespace gamec
