// The game-language compiler: one pass of parsing and code generation.
//
// Design notes:
//  1. Every expression compiles to an operand: a global cell holding the
//     value, or an unloaded field reference (entity cell, field cell) that
//     becomes INDIRECT when read and ADDRESS + STOREP when assigned.
//  2. A function's parameters, locals and temporaries live in one range of
//     global cells that the interpreter saves on entry and restores on
//     return, which makes recursion safe. While the body compiles, these
//     cells carry virtual numbers (VBASE and up); at the end of the body the
//     range is placed after every global allocated so far and the body's
//     statements are relocated. Constants first used inside the body thus
//     never split the range.
//  3. Temporaries are released after every full expression, so a
//     function's range is its locals plus the largest single expression.
//  4. Jumps are relative, so a block of statements may move as a whole: the
//     step of a for loop is compiled where it is read and moved behind the
//     body.
//  5. Calls evaluate every argument first and only then copy them into the
//     parameter cells, since a call inside an argument would overwrite
//     them; the return value is copied out at once for the same reason.
//  6. Operands are evaluated left to right. A variable operand is not
//     copied but read where the operator (or the call's parameter copy)
//     uses it, which is right unless an operand after it changes the
//     variable. So when a later operand turned out to assign, or, for a
//     global, to call, a copy of the variable is inserted where that
//     operand's code begins. A local needs no copy for a call: a call of
//     its own function restores its locals on return. Inserting there is
//     safe because the code of a finished subexpression is self-contained:
//     its jumps land inside it or just after it, and nothing outside it
//     jumps in, so moving it by one statement changes no relative jump.
//     An assignment's left side is such an operand too: the entity of a
//     field reference, and the old value a compound operator reads, are
//     copied ahead of a right side that may change them.
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "progs/progdefs.h"
#include "tools/gamec/gamec.h"
#include "tools/gamec/lexer.h"
#include "tools/gamec/program.h"

namespace gamec {

namespace {

// Cell numbers from 16777216 up mark a local of the function being compiled. CompileFunction tells
// them from placed globals by this one comparison, so a real cell number has to stay below it.
constexpr int VBASE = 1 << 24;  // virtual cells of the function being compiled
// Patch refuses a longer distance in either direction, so both +32767 and -32767 still fit.
constexpr int MAX_JUMP = 32767;

// Types are interned: two equal types are the same object, and the parser compares them by
// pointer. A type_t built on the stack has to go through Intern before it is stored in a symbol or
// compared.
struct type_t {
  int kind = TYPE_VOID;
  const type_t* aux = nullptr;  // field: the value type; function: the return type
  std::vector<const type_t*> params;
  bool varargs = false;
};

int TypeSize(const type_t* t) { return t->kind == TYPE_VECTOR ? 3 : 1; }

// One declared name. For a variable, cell is where the value lives; for an entity field or a
// function it is a global cell holding the field's offset or the function's number. A named
// constant has no cell of its own and keeps its value in bits.
struct symbol_t {
  std::string name;
  const type_t* type = nullptr;
  int cell = 0;
  bool local = false;
  bool is_const = false;
  // Raw cell contents: float bit patterns, or for a string its offset in bits[0].
  uint32_t bits[3] = {0, 0, 0};  // value of a named constant
  // Entity fields declared at the top level.
  bool entity_field = false;
  // Offset inside an entity. The same number is stored as the value of the global at cell, because
  // INDIRECT and ADDRESS take the field from a cell.
  int field_ofs = 0;
  // Filled by DeclareField for a vector field. Member uses it to address one component without
  // loading the vector; components of plain vectors are reached by cell + i instead.
  symbol_t* comp[3] = {nullptr, nullptr, nullptr};
  // Globals of function type: a prototype, a definition or a builtin.
  int func_index = 0;
  // Finish looks at the next three flags together: a function that is referenced but neither
  // defined nor assigned is an error, while an unused prototype passes.
  bool defined = false;
  bool assigned = false;
  bool referenced = false;
  std::string ref_file;
  int ref_line = 0;
  std::string decl_file;
  int decl_line = 0;
};

// What can change an operand's cell after it is formed (note 6).
enum var_t : uint8_t {
  VAR_NONE,    // a constant or a temporary of this expression
  VAR_LOCAL,   // a local or parameter: only an assignment
  VAR_GLOBAL,  // a global: an assignment or any call
};

// Calls and assignments compiled so far.
struct effects_t {
  // Running totals that are compared, not reset: two snapshots that differ mean something happened
  // in between. Which variable was assigned is not recorded, so a + (b = 2) copies a as well. That
  // also covers names sharing cells, such as v and v_x.
  int calls = 0, assigns = 0;
};

// The result of parsing an expression, in one of two forms. With fieldref false the value is in
// cell. With fieldref true, ent and fld name the cells to read it through, and cell means nothing
// until Load has fetched the value into a temporary.
struct operand_t {
  const type_t* type = nullptr;
  int cell = 0;
  var_t var = VAR_NONE;
  bool fieldref = false;
  int ent = 0, fld = 0;
  var_t ent_var = VAR_NONE;        // what can change the entity cell of a field reference
  const symbol_t* fsym = nullptr;  // the declared field behind a field reference
  bool lvalue = false;
  bool boolean = false;  // false is exactly +0, so IF can test the bits
  // cval holds the value for floats and vectors. A string constant sets this flag too but leaves
  // cval at zero, so code must check the type before it reads cval.
  bool constant = false;
  float cval[3] = {0, 0, 0};
  // Set when the operand is a plain name. Call uses it to name the function in errors, and Assign
  // to refuse overwriting a defined function; a component or an assignment's result clears it.
  symbol_t* sym = nullptr;
};

// The name may be empty in a prototype, a builtin or a function type. CompileFunction insists on
// one, since the body needs it.
struct param_t {
  const type_t* type;
  std::string name;
};

// Indexes of GOTO statements still waiting for a target. They stay valid because later insertions
// happen behind them, inside expressions compiled afterwards.
struct loop_t {
  std::vector<int> breaks;
  std::vector<int> continues;
};

// The lexer delivers keywords as ordinary name tokens, so whoever wants an identifier has to rule
// these out.
bool IsKeyword(const std::string& s) {
  static const char* const words[] = {"void", "float", "vector", "string", "entity", "const", "if", "else",
                                      "while", "do", "for", "break", "continue", "return"};
  for (const char* w : words)
    if (s == w) return true;
  return false;
}

// Holds all the state of one compilation. CompileFile is called once for each source and appends
// to the same prog_ and symbol tables; Finish then resolves function numbers, checks the program
// and writes it. Parsing methods consume tokens and emit statements as they go, passing operand_t
// values upwards; there is no syntax tree, so later corrections are made by inserting, moving or
// patching statements.
class compiler_t {
 public:
  explicit compiler_t(const gamec_options_t& options) : options_(options) {
    void_ = Intern({TYPE_VOID, nullptr, {}, false});
    float_ = Intern({TYPE_FLOAT, nullptr, {}, false});
    vector_ = Intern({TYPE_VECTOR, nullptr, {}, false});
    string_ = Intern({TYPE_STRING, nullptr, {}, false});
    entity_ = Intern({TYPE_ENTITY, nullptr, {}, false});
    // The entries pushed from here on occupy index 0 of each table, so that 0 can mean "none": a
    // func_index of 0 is an undefined function, and string 0 is the empty string. The first
    // RESERVED_OFS globals are set aside so that AllocGlobal does not hand them out.
    prog_.strings.push_back('\0');  // reference 0 is the empty string
    prog_.globals.assign(RESERVED_OFS, 0);
    prog_.statements.push_back({OP_DONE, 0, 0, 0});
    prog_.globaldefs.push_back({TYPE_VOID, 0, 0});
    prog_.fielddefs.push_back({TYPE_VOID, 0, 0});
    prog_.functions.push_back({});
  }

  void CompileFile(const gamec_source_t& src);
  std::vector<uint8_t> Finish();

 private:
  // --- tokens ---
  void Advance() { tok_ = lex_->Next(); }
  // The kind is tested along with the text, so a string literal containing "(" is not mistaken for
  // punctuation. IsWord does the same for names.
  bool Is(const char* p) const { return tok_.kind == TK_PUNCT && tok_.text == p; }
  bool IsWord(const char* w) const { return tok_.kind == TK_NAME && tok_.text == w; }
  // Consumes the token on a match and leaves it alone otherwise, so callers can try alternatives
  // in turn with one token of lookahead.
  bool Accept(const char* p) {
    if (!Is(p)) return false;
    Advance();
    return true;
  }
  bool AcceptWord(const char* w) {
    if (!IsWord(w)) return false;
    Advance();
    return true;
  }
  void Expect(const char* p) {
    if (!Accept(p)) Error(std::string("expected '") + p + "' but found " + Describe(tok_));
  }
  std::string ExpectName() {
    if (tok_.kind != TK_NAME || IsKeyword(tok_.text)) Error("expected a name but found " + Describe(tok_));
    std::string n = tok_.text;
    Advance();
    return n;
  }
  static std::string Describe(const token_t& t) {
    switch (t.kind) {
      case TK_END: return "the end of the file";
      case TK_NUMBER: return "a number";
      case TK_STRING: return "a string";
      case TK_VECTOR: return "a vector";
      default: return "'" + t.text + "'";
    }
  }
  [[noreturn]] void Error(const std::string& what) const { lex_->Error(tok_.line, what); }
  [[noreturn]] void ErrorAt(int line, const std::string& what) const { lex_->Error(line, what); }

  // --- types ---
  const type_t* Intern(const type_t& t) {
    // A linear search for an equal type. Comparing aux and params by pointer is enough because
    // those were interned before. The first request for a shape adds it, and later ones get the
    // same address back.
    for (const auto& u : types_)
      if (u.kind == t.kind && u.aux == t.aux && u.params == t.params && u.varargs == t.varargs) return &u;
    types_.push_back(t);
    return &types_.back();
  }
  const type_t* FieldOf(const type_t* t) { return Intern({TYPE_FIELD, t, {}, false}); }
  // The type as error messages show it, built recursively: a field of floats is ".float", and a
  // function with one string parameter and further arguments is "void(string, ...)".
  std::string TypeName(const type_t* t) const {
    switch (t->kind) {
      case TYPE_VOID: return "void";
      case TYPE_STRING: return "string";
      case TYPE_FLOAT: return "float";
      case TYPE_VECTOR: return "vector";
      case TYPE_ENTITY: return "entity";
      case TYPE_FIELD: return "." + TypeName(t->aux);
      case TYPE_FUNCTION: {
        std::string s = TypeName(t->aux) + "(";
        for (size_t i = 0; i < t->params.size(); ++i) s += (i ? ", " : "") + TypeName(t->params[i]);
        if (t->varargs) s += t->params.empty() ? "..." : ", ...";
        return s + ")";
      }
      default: return "pointer";
    }
  }
  bool IsTypeStart() const {
    return Is(".") || IsWord("void") || IsWord("float") || IsWord("vector") || IsWord("string") ||
           IsWord("entity");
  }
  const type_t* ParseType();
  std::vector<param_t> ParseParams(bool* varargs);

  // --- cells, strings, constants ---
  int AllocGlobal(int n) {
    int c = static_cast<int>(prog_.globals.size());
    // New cells start at zero, which is the initial value of a global declared without one.
    prog_.globals.resize(prog_.globals.size() + n, 0);
    return c;
  }
  // Hands out virtual cells like a stack and keeps the high-water mark. With two float locals the
  // top is at 2; a vector temporary then takes VBASE + 2 to VBASE + 4 and raises local_max_ to 5.
  // Releasing the temporary brings the top back to 2, but the function's range remains 5 cells.
  int AllocLocal(int n) {
    int c = VBASE + local_top_;
    local_top_ += n;
    if (local_top_ > local_max_) local_max_ = local_top_;
    return c;
  }
  // Returns the offset of a zero-terminated copy, sharing equal strings. As offset 0 already holds
  // the empty string, a first string "ab" lands at 1 and, after its terminator, the next one at 4.
  int String(const std::string& s) {
    if (s.empty()) return 0;
    auto it = string_ofs_.find(s);
    if (it != string_ofs_.end()) return it->second;
    int ofs = static_cast<int>(prog_.strings.size());
    prog_.strings.insert(prog_.strings.end(), s.begin(), s.end());
    prog_.strings.push_back('\0');
    string_ofs_[s] = ofs;
    return ofs;
  }
  // Finds or creates the shared cell of a constant. The kind is part of the key, so a string
  // offset and a float with equal bits get separate cells. Values are compared as bits, which
  // keeps +0 and -0 apart. Since many statements may read one such cell, nothing may store into
  // it.
  int ConstCell(int kind, const uint32_t* bits) {
    std::vector<uint32_t> key{static_cast<uint32_t>(kind), bits[0]};
    if (kind == TYPE_VECTOR) key.insert(key.end(), {bits[1], bits[2]});
    auto it = consts_.find(key);
    if (it != consts_.end()) return it->second;
    int n = kind == TYPE_VECTOR ? 3 : 1;
    int c = AllocGlobal(n);
    for (int i = 0; i < n; ++i) prog_.globals[c + i] = bits[i];
    consts_[key] = c;
    return c;
  }
  // The cell is allocated at once, even if the constant is folded away later: compiling 2 + 3
  // leaves cells for 2, 3 and 5.
  operand_t FloatConst(float f) {
    operand_t o;
    o.type = float_;
    o.constant = true;
    o.cval[0] = f;
    uint32_t b[3] = {std::bit_cast<uint32_t>(f), 0, 0};
    o.cell = ConstCell(TYPE_FLOAT, b);
    return o;
  }
  operand_t VectorConst(const float* v) {
    operand_t o;
    o.type = vector_;
    o.constant = true;
    uint32_t b[3];
    for (int i = 0; i < 3; ++i) {
      o.cval[i] = v[i];
      b[i] = std::bit_cast<uint32_t>(v[i]);
    }
    o.cell = ConstCell(TYPE_VECTOR, b);
    return o;
  }
  operand_t StringConst(const std::string& s) {
    operand_t o;
    o.type = string_;
    o.constant = true;
    uint32_t b[3] = {static_cast<uint32_t>(String(s)), 0, 0};
    o.cell = ConstCell(TYPE_STRING, b);
    return o;
  }
  // Returns an index rather than a reference, because the table may grow and move before
  // CompileFunction comes back to relocate a local's definition.
  int AddDef(std::vector<def_t>& defs, int type, int ofs, const std::string& name) {
    defs.push_back({type, ofs, String(name)});
    return static_cast<int>(defs.size()) - 1;
  }

  // --- symbols ---
  symbol_t* Lookup(const std::string& name) {
    // Innermost scope first, so a local hides an outer local or a global of the same name. Between
    // functions scopes_ is empty and just the globals are searched.
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
      auto it = s->find(name);
      if (it != s->end()) return it->second;
    }
    auto it = globals_.find(name);
    return it == globals_.end() ? nullptr : it->second;
  }
  // After '.', only names of field type count: a local or global of
  // another type never hides a field.
  symbol_t* LookupField(const std::string& name) {
    auto is_field = [](const symbol_t* s) { return s->type->kind == TYPE_FIELD && !s->is_const; };
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
      auto it = s->find(name);
      if (it != s->end() && is_field(it->second)) return it->second;
    }
    auto it = globals_.find(name);
    return it != globals_.end() && is_field(it->second) ? it->second : nullptr;
  }
  symbol_t* NewSymbol(const std::string& name, const type_t* type) {
    symbols_.push_back({});
    symbol_t* s = &symbols_.back();
    s->name = name;
    s->type = type;
    s->decl_file = lex_->file();
    s->decl_line = tok_.line;
    return s;
  }
  // Remembers the first use, which is the position Finish reports for a function left undefined.
  // Locals of function type are skipped, as they hold a value and need no definition.
  void MarkReferenced(symbol_t* s, int line) {
    if (s->local || s->referenced) return;
    s->referenced = true;
    s->ref_file = lex_->file();
    s->ref_line = line;
  }
  void CheckNewGlobal(const std::string& name) {
    if (globals_.count(name)) Error("'" + name + "' is already declared");
  }
  symbol_t* DeclareFunction(const std::string& name, const type_t* ftype);
  void DeclareField(const std::string& name, const type_t* vt);
  void DeclareGlobal(const std::string& name, const type_t* t, bool is_const);
  symbol_t* DeclareLocal(const std::string& name, const type_t* t);
  void BindBuiltin(symbol_t* f);
  void ParseConstValue(const type_t* t, uint32_t* bits);
  // An intermediate value of a constant expression, either a float in f[0] or a vector in all
  // three. Strings do not pass through here; ParseConstValue handles them itself.
  struct constval_t {
    const type_t* type = nullptr;
    float f[3] = {0, 0, 0};
  };
  constval_t ConstLevel(int level);
  constval_t ConstUnary();
  constval_t ConstBinary(char op, const constval_t& l, const constval_t& r);

  // --- top level ---
  void ParseTopLevel();
  void CompileFunction(symbol_t* f, const std::vector<param_t>& params, int line);

  // --- statements ---
  int Here() const { return static_cast<int>(prog_.statements.size()); }
  // Returns the index of the new statement, so that a jump can be patched once its target is
  // known.
  int Emit(int op, int a = 0, int b = 0, int c = 0) {
    prog_.statements.push_back({op, a, b, c});
    return Here() - 1;
  }
  // Sets the distance from the jump to its target: a jump at 10 to statement 14 stores 4. GOTO
  // keeps it in a, the conditional jumps in b, as their a is the tested cell. A negative index
  // means no jump was emitted, which CondJump returns for a constant condition that would not
  // jump, so callers need not check.
  void Patch(int at, int target) {
    if (at < 0) return;
    int ofs = target - at;
    if (ofs > MAX_JUMP || ofs < -MAX_JUMP) Error("the function is too long for a jump");
    if (prog_.statements[at].op == OP_GOTO)
      prog_.statements[at].a = ofs;
    else
      prog_.statements[at].b = ofs;
  }
  int EmitGoto(int target) {
    int at = Emit(OP_GOTO);
    Patch(at, target);
    return at;
  }
  // Gives back the temporaries above the named locals. Any operand still held in a temporary is
  // lost to the next allocation, so this belongs after the statement that used it has been
  // emitted.
  void ReleaseTemps() { local_top_ = locals_end_; }
  void ParseStatement();
  void ParseLocalDecl();
  void ParseState();

  // --- expressions ---
  operand_t Load(const operand_t& o);
  operand_t Temp(const type_t* t) {
    operand_t o;
    o.type = t;
    o.cell = AllocLocal(TypeSize(t));
    return o;
  }
  int CondJump(const operand_t& o, bool when_true);
  operand_t ParseExpression() { return ParseAssign(); }
  operand_t ParseAssign();
  operand_t ParseOr();
  operand_t ParseAnd();
  operand_t ParseCompare();
  operand_t ParseBitOr();
  operand_t ParseBitAnd();
  operand_t ParseAdd();
  operand_t ParseMul();
  operand_t ParseUnary();
  operand_t ParsePostfix();
  operand_t ParsePrimary();
  operand_t Logical(operand_t l, bool is_and);
  // Whether code compiled since the snapshot may have altered the operand's cell. An unloaded
  // field reference has var VAR_NONE and so counts as unchanged here; callers load it first, or
  // test it separately as ParseAssign does.
  bool Changed(const operand_t& o, const effects_t& since) const {
    return o.var != VAR_NONE &&
           (effects_.assigns != since.assigns || (o.var == VAR_GLOBAL && effects_.calls != since.calls));
  }
  operand_t CopyAt(const operand_t& o, int at);
  operand_t RightOperand(operand_t& l, operand_t (compiler_t::*parse)());
  operand_t Binary(const std::string& op, operand_t l, operand_t r);
  operand_t Compare(const std::string& op, operand_t l, operand_t r);
  operand_t Member(operand_t p, const std::string& name);
  operand_t Call(operand_t fn);
  operand_t Assign(const operand_t& lhs, const std::string& op, const operand_t& rhs, int line,
                   const operand_t* old = nullptr);
  static int StoreOp(int kind, bool pointer);
  static int IndirectOp(int kind);

  // --- final checks ---
  void CheckLayout();

  gamec_options_t options_;
  std::unique_ptr<lexer_t> lex_;
  token_t tok_;
  // A deque, as is symbols_ below: growing at the end leaves existing elements in place, and
  // pointers to them are kept in symbols, operands and tables.
  std::deque<type_t> types_;
  std::deque<symbol_t> symbols_;
  std::map<std::string, symbol_t*> globals_;
  // Functions in order of declaration, prototypes included; Finish walks this to fill in their
  // cells.
  std::vector<symbol_t*> function_symbols_;
  std::vector<std::map<std::string, symbol_t*>> scopes_;
  std::map<std::vector<uint32_t>, int> consts_;
  std::map<std::string, int> string_ofs_;
  program_t prog_;
  int field_top_ = 0;
  std::string first_file_;
  const type_t *void_, *float_, *vector_, *string_, *entity_;

  // The function being compiled.
  bool in_function_ = false;
  const type_t* return_type_ = nullptr;
  std::string function_name_;
  // The next free cell, the highest point reached, and the end of the named locals, all counted
  // from the start of the function's range.
  int local_top_ = 0, local_max_ = 0, locals_end_ = 0;
  std::vector<int> local_defs_;
  std::vector<loop_t> loops_;
  // Index of the statement that copied the latest call's return value, or -1. ParseStatement uses
  // it to drop an unread copy, so code that removes or shifts statements has to reset or adjust
  // it.
  int last_call_copy_ = -1;
  effects_t effects_;
};

// ---------------------------------------------------------------- types

const type_t* compiler_t::ParseType() {
  // The dot applies to the whole type after it: .void() is a field holding a function, not a
  // function returning a field, because the recursive call takes the parentheses too.
  if (Accept(".")) return FieldOf(ParseType());
  const type_t* base;
  if (AcceptWord("void")) base = void_;
  else if (AcceptWord("float")) base = float_;
  else if (AcceptWord("vector")) base = vector_;
  else if (AcceptWord("string")) base = string_;
  else if (AcceptWord("entity")) base = entity_;
  else Error("expected a type but found " + Describe(tok_));
  // Parentheses after the base type make it a function type. Parameter names are accepted here but
  // dropped, so they do not affect whether two types are equal.
  if (Is("(")) {
    bool varargs = false;
    std::vector<param_t> params = ParseParams(&varargs);
    type_t f{TYPE_FUNCTION, base, {}, varargs};
    for (const auto& p : params) f.params.push_back(p.type);
    return Intern(f);
  }
  return base;
}

// Reads a parenthesised list, in which names are optional. An ellipsis has to come last, since the
// loop ends there and a closing parenthesis must follow; it is reported through varargs and does
// not count towards the limit of 8.
std::vector<param_t> compiler_t::ParseParams(bool* varargs) {
  Expect("(");
  std::vector<param_t> params;
  *varargs = false;
  if (Accept(")")) return params;
  for (;;) {
    if (Accept("...")) {
      *varargs = true;
      break;
    }
    const type_t* t = ParseType();
    if (t->kind == TYPE_VOID) Error("a parameter cannot be void");
    std::string name;
    if (tok_.kind == TK_NAME && !IsKeyword(tok_.text)) name = ExpectName();
    params.push_back({t, name});
    if (!Accept(",")) break;
  }
  Expect(")");
  if (params.size() > MAX_PARMS) Error("a function takes at most 8 parameters");
  return params;
}

// ---------------------------------------------------------------- declarations

symbol_t* compiler_t::DeclareFunction(const std::string& name, const type_t* ftype) {
  // Repeated declarations are allowed as long as the type is the same, which lets a prototype
  // precede the definition. Both get one symbol and one cell.
  auto it = globals_.find(name);
  if (it != globals_.end()) {
    if (it->second->type != ftype)
      Error("'" + name + "' was declared as " + TypeName(it->second->type) + ", not " + TypeName(ftype));
    return it->second;
  }
  symbol_t* s = NewSymbol(name, ftype);
  // The cell stays zero until Finish stores the function number, so calls compiled before the
  // definition need no patching.
  s->cell = AllocGlobal(1);
  AddDef(prog_.globaldefs, TYPE_FUNCTION, s->cell, name);
  globals_[name] = s;
  function_symbols_.push_back(s);
  return s;
}

// Declares an entity field and, for a vector, its three components. If field_top_ is 10, a vector
// v takes field cells 10 to 12, v_x, v_y and v_z get offsets 10, 11 and 12, and field_top_ becomes
// 13. Each of the four names also gets its own global cell holding its offset.
void compiler_t::DeclareField(const std::string& name, const type_t* vt) {
  CheckNewGlobal(name);
  if (vt->kind == TYPE_VOID) Error("a field cannot be void");
  symbol_t* s = NewSymbol(name, FieldOf(vt));
  s->entity_field = true;
  s->field_ofs = field_top_;
  field_top_ += TypeSize(vt);
  s->cell = AllocGlobal(1);
  prog_.globals[s->cell] = static_cast<uint32_t>(s->field_ofs);
  AddDef(prog_.fielddefs, vt->kind, s->field_ofs, name);
  AddDef(prog_.globaldefs, TYPE_FIELD, s->cell, name);
  globals_[name] = s;
  if (vt->kind == TYPE_VECTOR) {
    static const char* const suffix[] = {"_x", "_y", "_z"};
    for (int i = 0; i < 3; ++i) {
      std::string cn = name + suffix[i];
      CheckNewGlobal(cn);
      symbol_t* c = NewSymbol(cn, FieldOf(float_));
      c->entity_field = true;
      c->field_ofs = s->field_ofs + i;
      c->cell = AllocGlobal(1);
      prog_.globals[c->cell] = static_cast<uint32_t>(c->field_ofs);
      AddDef(prog_.fielddefs, TYPE_FLOAT, c->field_ofs, cn);
      AddDef(prog_.globaldefs, TYPE_FIELD, c->cell, cn);
      globals_[cn] = c;
      s->comp[i] = c;
    }
  }
}

// The value of a constant expression of type t: literals and named
// constants joined by the operators of the language that need no run
// time (| & + - * / and prefix -, with parentheses), folded as the
// interpreter computes them; a string constant is a literal or a name.
void compiler_t::ParseConstValue(const type_t* t, uint32_t* bits) {
  int line = tok_.line;
  if (t->kind == TYPE_STRING) {
    if (tok_.kind == TK_STRING) {
      std::string s = tok_.text;
      Advance();
      // Adjacent string literals are joined into one, as in function bodies.
      while (tok_.kind == TK_STRING) {
        s += tok_.text;
        Advance();
      }
      bits[0] = static_cast<uint32_t>(String(s));
      return;
    }
    symbol_t* c = tok_.kind == TK_NAME ? Lookup(tok_.text) : nullptr;
    if (!c || !c->is_const || c->type != t) Error("expected a constant string but found " + Describe(tok_));
    bits[0] = c->bits[0];
    Advance();
    return;
  }
  constval_t v = ConstLevel(0);
  // The type must match exactly. A float is not spread over a vector, so a vector needs a vector
  // expression.
  if (v.type != t) ErrorAt(line, "the constant is a " + TypeName(v.type) + ", not a " + TypeName(t));
  for (int i = 0; i < TypeSize(t); ++i) bits[i] = std::bit_cast<uint32_t>(v.f[i]);
}

// The binary operators of constants, from the loosest level (0) to the
// tightest (3), left to right within a level.
compiler_t::constval_t compiler_t::ConstLevel(int level) {
  // One row for each level, so the recursion gives precedence: each level parses its operands one
  // level tighter. In 1 | 2 + 4 the right side of | is read at level 1 and takes the whole sum,
  // giving 1 | 6 = 7.
  static const char* const ops[4][2] = {{"|", nullptr}, {"&", nullptr}, {"+", "-"}, {"*", "/"}};
  if (level == 4) return ConstUnary();
  constval_t l = ConstLevel(level + 1);
  for (;;) {
    const char* op = nullptr;
    for (const char* o : ops[level])
      if (o && Is(o)) op = o;
    if (!op) return l;
    Advance();
    l = ConstBinary(op[0], l, ConstLevel(level + 1));
  }
}

// A sign, a literal, a constant's name or a parenthesised expression. The minus binds tighter than
// any binary operator. For a float it also negates the two unused components, which are not read.
compiler_t::constval_t compiler_t::ConstUnary() {
  if (Accept("-")) {
    constval_t v = ConstUnary();
    for (float& f : v.f) f = -f;
    return v;
  }
  constval_t v;
  if (tok_.kind == TK_NUMBER) {
    v.type = float_;
    v.f[0] = tok_.number;
  } else if (tok_.kind == TK_VECTOR) {
    v.type = vector_;
    for (int i = 0; i < 3; ++i) v.f[i] = tok_.vec[i];
  } else if (tok_.kind == TK_NAME) {
    symbol_t* c = Lookup(tok_.text);
    if (!c || !c->is_const || (c->type != float_ && c->type != vector_))
      Error("'" + tok_.text + "' is not a float or vector constant");
    v.type = c->type;
    for (int i = 0; i < 3; ++i) v.f[i] = std::bit_cast<float>(c->bits[i]);
  } else if (Accept("(")) {
    v = ConstLevel(0);
    Expect(")");
    return v;
  } else {
    Error("expected a constant but found " + Describe(tok_));
  }
  Advance();
  return v;
}

// Folds one operator. The combinations follow Binary's: sums of like types, the dot product,
// scaling from either side, and a vector divided by a float. Anything else falls through to the
// error at the end.
compiler_t::constval_t compiler_t::ConstBinary(char op, const constval_t& l, const constval_t& r) {
  constval_t v;
  bool lf = l.type == float_, rf = r.type == float_;
  v.type = float_;
  if (lf && rf) {
    float a = l.f[0], b = r.f[0];
    switch (op) {
      case '+': v.f[0] = a + b; break;
      case '-': v.f[0] = a - b; break;
      case '*': v.f[0] = a * b; break;
      case '/':
        // Here a zero divisor is an error, since no statement could be left to compute it later;
        // Binary emits the division instead.
        if (b == 0) Error("division by zero in a constant");
        v.f[0] = a / b;
        break;
      // Bit operators work on the operands converted to integers, so 5 & 3 gives 1.
      case '&': v.f[0] = static_cast<float>(PR_FloatToInt(a) & PR_FloatToInt(b)); break;
      default: v.f[0] = static_cast<float>(PR_FloatToInt(a) | PR_FloatToInt(b)); break;
    }
    return v;
  }
  if (!lf && !rf && (op == '+' || op == '-')) {
    v.type = vector_;
    for (int i = 0; i < 3; ++i) v.f[i] = op == '+' ? l.f[i] + r.f[i] : l.f[i] - r.f[i];
    return v;
  }
  if (!lf && !rf && op == '*') {  // as MUL_V sums the products
    v.f[0] = l.f[0] * r.f[0] + l.f[1] * r.f[1] + l.f[2] * r.f[2];
    return v;
  }
  if (op == '*' && lf != rf) {
    const constval_t& vec = lf ? r : l;
    float k = lf ? l.f[0] : r.f[0];
    v.type = vector_;
    for (int i = 0; i < 3; ++i) v.f[i] = vec.f[i] * k;
    return v;
  }
  if (op == '/' && !lf && rf) {
    if (r.f[0] == 0) Error("division by zero in a constant");
    v.type = vector_;
    for (int i = 0; i < 3; ++i) v.f[i] = l.f[i] / r.f[0];
    return v;
  }
  Error(std::string("no operator '") + op + "' for " + TypeName(l.type) + " and " + TypeName(r.type));
}

void compiler_t::DeclareGlobal(const std::string& name, const type_t* t, bool is_const) {
  CheckNewGlobal(name);
  if (t->kind == TYPE_VOID) Error("a variable cannot be void");
  symbol_t* s = NewSymbol(name, t);
  globals_[name] = s;
  // A named constant gets neither a cell nor a definition in the output. ParsePrimary turns each
  // use into a constant operand, so two constants of equal type and value end up in the same cell.
  if (is_const) {
    if (t->kind != TYPE_FLOAT && t->kind != TYPE_VECTOR && t->kind != TYPE_STRING)
      Error("only float, vector and string constants exist");
    Expect("=");
    s->is_const = true;
    ParseConstValue(t, s->bits);
    return;
  }
  int n = TypeSize(t);
  s->cell = AllocGlobal(n);
  AddDef(prog_.globaldefs, t->kind | DEF_SAVEGLOBAL, s->cell, name);
  if (Accept("=")) {
    uint32_t bits[3] = {0, 0, 0};
    if (t->kind != TYPE_FLOAT && t->kind != TYPE_VECTOR && t->kind != TYPE_STRING)
      Error("only float, vector and string variables take an initial value");
    ParseConstValue(t, bits);
    for (int i = 0; i < n; ++i) prog_.globals[s->cell + i] = bits[i];
  }
  // The component names are aliases, not copies: with v at cell 40, v_x is 40, v_y is 41 and v_z
  // is 42. A store through either name is seen through the other.
  if (t->kind == TYPE_VECTOR) {
    static const char* const suffix[] = {"_x", "_y", "_z"};
    for (int i = 0; i < 3; ++i) {
      std::string cn = name + suffix[i];
      CheckNewGlobal(cn);
      symbol_t* c = NewSymbol(cn, float_);
      c->cell = s->cell + i;
      AddDef(prog_.globaldefs, TYPE_FLOAT | DEF_SAVEGLOBAL, c->cell, cn);
      globals_[cn] = c;
    }
  }
}

// Declares a parameter or local in the innermost scope, where a name may hide an outer one but not
// repeat. Its cells stay taken until the function ends, even when its block closes earlier.
symbol_t* compiler_t::DeclareLocal(const std::string& name, const type_t* t) {
  if (t->kind == TYPE_VOID) Error("a variable cannot be void");
  auto& scope = scopes_.back();
  if (scope.count(name)) Error("'" + name + "' is already declared here");
  symbol_t* s = NewSymbol(name, t);
  s->local = true;
  s->cell = AllocLocal(TypeSize(t));
  // Moves the floor that ReleaseTemps returns to. Temporaries must have been released before a
  // declaration, or they would be counted among the named locals for the rest of the function.
  locals_end_ = local_top_;
  local_defs_.push_back(AddDef(prog_.globaldefs, t->kind, s->cell, name));
  scope[name] = s;
  if (t->kind == TYPE_VECTOR) {
    static const char* const suffix[] = {"_x", "_y", "_z"};
    for (int i = 0; i < 3; ++i) {
      symbol_t* c = NewSymbol(name + suffix[i], float_);
      c->local = true;
      c->cell = s->cell + i;
      scope[c->name] = c;
    }
  }
  return s;
}

// Binds a function to a builtin, after the equals sign has been read. The number is stored negated
// as the first statement, so #7 becomes -7, and Finish recognises a builtin by that sign.
void compiler_t::BindBuiltin(symbol_t* f) {
  Expect("#");
  // The upper bound keeps the conversion to int below in range; the comparison with floor rejects
  // fractions such as 1.5.
  if (tok_.kind != TK_NUMBER || tok_.number < 1 || tok_.number != std::floor(tok_.number) || tok_.number > 1e9f)
    Error("a builtin number is a whole number from 1");
  if (f->defined) Error("'" + f->name + "' is already defined");
  int number = static_cast<int>(tok_.number);
  Advance();
  f->defined = true;
  f->func_index = static_cast<int>(prog_.functions.size());
  function_t r;
  r.first_statement = -number;
  r.s_name = String(f->name);
  r.s_file = String(lex_->file());
  r.numparms = static_cast<int>(f->type->params.size());
  for (size_t i = 0; i < f->type->params.size(); ++i) r.parm_size[i] = static_cast<uint8_t>(TypeSize(f->type->params[i]));
  prog_.functions.push_back(r);
}

// Compiles one top-level declaration. A function can be written as void f(), caught by the
// parenthesis after the name, or as void() f, where the type itself is a function and the list
// loop handles it. Only the first form can have a body.
void compiler_t::ParseTopLevel() {
  bool is_const = AcceptWord("const");
  int line = tok_.line;
  const type_t* t = ParseType();
  std::string name = ExpectName();

  if (Is("(")) {  // type name(params) ...
    if (is_const) Error("a function cannot be const");
    bool varargs = false;
    std::vector<param_t> params = ParseParams(&varargs);
    type_t ft{TYPE_FUNCTION, t, {}, varargs};
    for (const auto& p : params) ft.params.push_back(p.type);
    if (Lookup(name) && Lookup(name)->type->kind != TYPE_FUNCTION) Error("'" + name + "' is already declared");
    symbol_t* f = DeclareFunction(name, Intern(ft));
    if (Accept("=")) {
      BindBuiltin(f);
      Expect(";");
    } else if (Is("{") || Is("[")) {
      if (varargs) Error("only builtins take '...'");
      CompileFunction(f, params, line);
    } else {
      Expect(";");
    }
    return;
  }

  // A comma-separated list shares one type, and each name is declared separately. Builtin bindings
  // and initial values belong to the single name before them.
  for (;;) {
    if (t->kind == TYPE_FUNCTION) {
      if (is_const) Error("a function cannot be const");
      if (Lookup(name) && Lookup(name)->type->kind != TYPE_FUNCTION) Error("'" + name + "' is already declared");
      symbol_t* f = DeclareFunction(name, t);
      if (Accept("=")) BindBuiltin(f);
    } else if (t->kind == TYPE_FIELD) {
      if (is_const) Error("a field cannot be const");
      DeclareField(name, t->aux);
    } else {
      DeclareGlobal(name, t, is_const);
    }
    if (!Accept(",")) break;
    name = ExpectName();
  }
  Expect(";");
}

void compiler_t::CompileFunction(symbol_t* f, const std::vector<param_t>& params, int line) {
  if (f->defined) ErrorAt(line, "'" + f->name + "' is already defined");
  // Set before the body is compiled, so a recursive call sees a defined function and treats its
  // number as unchanging.
  f->defined = true;
  f->func_index = static_cast<int>(prog_.functions.size());
  // Reserves the function's number now; the entry is filled in at the end, when the size of the
  // locals is known.
  prog_.functions.push_back({});
  int first = Here();

  in_function_ = true;
  return_type_ = f->type->aux;
  function_name_ = f->name;
  local_top_ = local_max_ = locals_end_ = 0;
  local_defs_.clear();
  loops_.clear();
  // The parameters and the body's outermost statements share this scope, because the opening brace
  // below does not add another. A local there cannot reuse a parameter's name, though one in a
  // nested block can.
  scopes_.emplace_back();
  // Parameters are declared first and in order, so they occupy the start of the range, where
  // parm_start and parm_size describe them.
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].name.empty()) ErrorAt(line, "parameter " + std::to_string(i + 1) + " of '" + f->name + "' needs a name");
    DeclareLocal(params[i].name, params[i].type);
  }
  if (Is("[")) ParseState();
  Expect("{");
  while (!Accept("}")) {
    if (tok_.kind == TK_END) Error("'" + f->name + "' is not closed by '}'");
    ParseStatement();
  }
  // Ends a body that runs off its last statement, and gives jumps to the end of the body a
  // statement to land on.
  Emit(OP_DONE);
  scopes_.pop_back();
  in_function_ = false;

  // Place the range after everything allocated so far (note 2).
  int base = AllocGlobal(local_max_);
  // Maps a virtual cell to its final one: with base 500, VBASE + 2 becomes 502. Ordinary globals
  // and constants are below VBASE and pass through unchanged.
  auto reloc = [base](int& v) {
    if (v >= VBASE) v = base + (v - VBASE);
  };
  for (int i = first; i < Here(); ++i) {
    statement_t& s = prog_.statements[i];
    const pr_opinfo_t& info = PR_OPINFO[s.op];
    // A jump operand holds a distance, not a cell, and has to be left alone.
    if (info.a != PK_JUMP) reloc(s.a);
    if (info.b != PK_JUMP) reloc(s.b);
    if (info.c != PK_JUMP) reloc(s.c);
  }
  for (int d : local_defs_) reloc(prog_.globaldefs[d].ofs);

  function_t& r = prog_.functions[f->func_index];
  r.first_statement = first;
  r.parm_start = base;
  r.locals = local_max_;
  r.s_name = String(f->name);
  r.s_file = String(lex_->file());
  r.numparms = static_cast<int>(params.size());
  for (size_t i = 0; i < params.size(); ++i) r.parm_size[i] = static_cast<uint8_t>(TypeSize(params[i].type));
}

// ---------------------------------------------------------------- statements

void compiler_t::ParseState() {
  int line = tok_.line;
  Expect("[");
  operand_t frame = Load(ParseExpression());
  if (frame.type != float_) ErrorAt(line, "the frame of [frame, function] must be a float");
  Expect(",");
  std::string name = ExpectName();
  symbol_t* fn = Lookup(name);
  // A state may name a function that comes later in the source. It is then declared as void(), so
  // its later definition must have that type, and Finish reports it if none follows.
  if (!fn) fn = DeclareFunction(name, Intern({TYPE_FUNCTION, void_, {}, false}));
  if (fn->type->kind != TYPE_FUNCTION) ErrorAt(line, "'" + name + "' is not a function");
  MarkReferenced(fn, line);
  Expect("]");
  Emit(OP_STATE, frame.cell, fn->cell);
  ReleaseTemps();
}

// Local variables and constants, also used for the first clause of a for loop. Each initial value
// is compiled as an ordinary assignment at this point, so it runs whenever control reaches the
// declaration.
void compiler_t::ParseLocalDecl() {
  bool is_const = AcceptWord("const");
  const type_t* t = ParseType();
  for (;;) {
    std::string name = ExpectName();
    if (Is("(")) Error("functions are declared outside functions");
    if (is_const) {
      if (scopes_.back().count(name)) Error("'" + name + "' is already declared here");
      if (t->kind != TYPE_FLOAT && t->kind != TYPE_VECTOR && t->kind != TYPE_STRING)
        Error("only float, vector and string constants exist");
      symbol_t* s = NewSymbol(name, t);
      s->is_const = true;
      Expect("=");
      ParseConstValue(t, s->bits);
      // Entered after the value has been parsed, so the same name inside the value still means the
      // outer one.
      scopes_.back()[name] = s;
    } else {
      // Unlike a constant, the variable exists before its initial value is parsed, so its name
      // there refers to itself and not to an outer variable.
      symbol_t* s = DeclareLocal(name, t);
      if (Is("=")) {
        int line = tok_.line;
        Advance();
        operand_t lhs;
        lhs.type = t;
        lhs.cell = s->cell;
        lhs.lvalue = true;
        Assign(lhs, "=", ParseAssign(), line);
        // Done for each name, because the next DeclareLocal needs to start directly behind the
        // locals.
        ReleaseTemps();
      }
    }
    if (!Accept(",")) break;
  }
  Expect(";");
}

void compiler_t::ParseStatement() {
  int line = tok_.line;
  if (Accept("{")) {
    scopes_.emplace_back();
    while (!Accept("}")) {
      if (tok_.kind == TK_END) Error("a block is not closed by '}'");
      ParseStatement();
    }
    scopes_.pop_back();
    return;
  }
  if (Accept(";")) return;
  if (IsTypeStart() || IsWord("const")) {
    ParseLocalDecl();
    return;
  }
  if (Is("[")) {
    ParseState();
    Expect(";");
    return;
  }
  if (AcceptWord("if")) {
    Expect("(");
    int jfalse = CondJump(ParseExpression(), false);
    Expect(")");
    ReleaseTemps();
    ParseStatement();
    if (AcceptWord("else")) {
      // The jump over the else part has to be emitted before the false branch is patched.
      // Otherwise the false branch would land on this GOTO and skip the else part as well.
      int jend = Emit(OP_GOTO);
      Patch(jfalse, Here());
      ParseStatement();
      Patch(jend, Here());
    } else {
      Patch(jfalse, Here());
    }
    return;
  }
  if (AcceptWord("while")) {
    // Taken before the condition, so each round evaluates it afresh. If the condition starts at 20
    // with its jump at 21, and the body is 22 to 24, the GOTO at 25 stores -5 and the jump at 21
    // stores 5, leading to 26.
    int top = Here();
    Expect("(");
    int jend = CondJump(ParseExpression(), false);
    Expect(")");
    ReleaseTemps();
    loops_.emplace_back();
    ParseStatement();
    EmitGoto(top);
    loop_t loop = std::move(loops_.back());
    loops_.pop_back();
    Patch(jend, Here());
    for (int j : loop.breaks) Patch(j, Here());
    for (int j : loop.continues) Patch(j, top);
    return;
  }
  if (AcceptWord("do")) {
    int top = Here();
    loops_.emplace_back();
    ParseStatement();
    if (!AcceptWord("while")) Error("expected 'while' after the body of 'do'");
    loop_t loop = std::move(loops_.back());
    loops_.pop_back();
    // In a do loop, continue goes forward to the condition, so it is patched here, before the
    // condition's code is emitted.
    for (int j : loop.continues) Patch(j, Here());
    Expect("(");
    Patch(CondJump(ParseExpression(), true), top);
    Expect(")");
    Expect(";");
    ReleaseTemps();
    for (int j : loop.breaks) Patch(j, Here());
    return;
  }
  if (AcceptWord("for")) {
    // A scope for a variable declared in the first clause: visible in the condition, step and
    // body, and gone after the loop.
    scopes_.emplace_back();
    Expect("(");
    if (IsTypeStart()) {
      ParseLocalDecl();  // takes the ';'
    } else {
      if (!Is(";")) ParseExpression();
      Expect(";");
      ReleaseTemps();
    }
    int top = Here();
    int jend = -1;
    if (!Is(";")) jend = CondJump(ParseExpression(), false);
    Expect(";");
    ReleaseTemps();
    // The step is compiled now and moved behind the body (note 4).
    int step_start = Here();
    if (!Is(")")) ParseExpression();
    Expect(")");
    ReleaseTemps();
    // Cut out and kept while the body is compiled. The final order is condition, body, step, GOTO
    // to the condition; the step therefore sees none of the names declared in the body.
    std::vector<statement_t> step(prog_.statements.begin() + step_start, prog_.statements.end());
    prog_.statements.resize(step_start);
    // The index may point into the statements just cut, where the body's own code will soon stand.
    last_call_copy_ = -1;
    loops_.emplace_back();
    ParseStatement();
    loop_t loop = std::move(loops_.back());
    loops_.pop_back();
    // A continue lands on the step, so the loop still advances.
    int cont = Here();
    prog_.statements.insert(prog_.statements.end(), step.begin(), step.end());
    EmitGoto(top);
    Patch(jend, Here());
    for (int j : loop.breaks) Patch(j, Here());
    for (int j : loop.continues) Patch(j, cont);
    scopes_.pop_back();
    return;
  }
  if (AcceptWord("break")) {
    if (loops_.empty()) ErrorAt(line, "'break' outside a loop");
    loops_.back().breaks.push_back(Emit(OP_GOTO));
    Expect(";");
    return;
  }
  if (AcceptWord("continue")) {
    if (loops_.empty()) ErrorAt(line, "'continue' outside a loop");
    loops_.back().continues.push_back(Emit(OP_GOTO));
    Expect(";");
    return;
  }
  if (AcceptWord("return")) {
    if (Accept(";")) {
      if (return_type_->kind != TYPE_VOID) ErrorAt(line, "'" + function_name_ + "' must return a " + TypeName(return_type_));
      Emit(OP_RETURN);
      return;
    }
    // Return values must match the declared type exactly, after a field reference has been read
    // into a cell.
    operand_t v = Load(ParseExpression());
    if (return_type_->kind == TYPE_VOID) ErrorAt(line, "'" + function_name_ + "' returns no value");
    if (v.type != return_type_)
      ErrorAt(line, "'" + function_name_ + "' returns " + TypeName(return_type_) + ", not " + TypeName(v.type));
    Emit(OP_RETURN, v.cell);
    Expect(";");
    ReleaseTemps();
    return;
  }
  // Cleared first, so that a match below can only come from a call in this statement. In x = f()
  // the last statement is the store into x, so the copy it reads from is kept.
  last_call_copy_ = -1;
  operand_t e = ParseExpression();
  Expect(";");
  // A call whose value nobody reads needs no copy of it (note 5).
  if (last_call_copy_ >= 0 && last_call_copy_ == Here() - 1 && !e.fieldref &&
      e.cell == prog_.statements[last_call_copy_].b)
    prog_.statements.pop_back();
  last_call_copy_ = -1;
  ReleaseTemps();
}

// ---------------------------------------------------------------- expressions

int compiler_t::StoreOp(int kind, bool pointer) {
  // Relies on the store opcodes being numbered consecutively in the order float, vector, string,
  // entity, field, function, for both the plain and the pointer family. Void has none and gives
  // -1.
  int base = pointer ? OP_STOREP_F : OP_STORE_F;
  switch (kind) {
    case TYPE_FLOAT: return base;
    case TYPE_VECTOR: return base + 1;
    case TYPE_STRING: return base + 2;
    case TYPE_ENTITY: return base + 3;
    case TYPE_FIELD: return base + 4;
    case TYPE_FUNCTION: return base + 5;
    default: return -1;
  }
}

int compiler_t::IndirectOp(int kind) {
  // Indexed by type kind; the entries must stay in the order of the TYPE_ numbers. Void and
  // pointer cannot be read from a field.
  static const int indirect[] = {-1, OP_INDIRECT_S, OP_INDIRECT_F, OP_INDIRECT_V, OP_INDIRECT_ENT,
                                 OP_INDIRECT_FLD, OP_INDIRECT_FNC, -1};
  return kind >= 0 && kind < 8 ? indirect[kind] : -1;
}

// Reads a field reference into a new temporary; other operands pass through unchanged, with their
// symbol and lvalue flag. The temporary is not an lvalue, so assignment has to work on the
// unloaded form.
operand_t compiler_t::Load(const operand_t& o) {
  if (!o.fieldref) return o;
  operand_t t = Temp(o.type);
  Emit(IndirectOp(o.type->kind), o.ent, o.fld, t.cell);
  return t;
}

// Emits a jump taken when the condition equals when_true and returns its index for Patch. A
// constant float needs no test: the jump is either unconditional or left out, with -1 returned.
int compiler_t::CondJump(const operand_t& in, bool when_true) {
  operand_t o = Load(in);
  if (o.constant && o.type == float_) {
    bool truth = o.cval[0] != 0;
    if (truth == when_true) return Emit(OP_GOTO);
    return -1;
  }
  int test;
  bool inverted = false;
  switch (o.type->kind) {
    case TYPE_FLOAT:
      if (o.boolean) {
        test = o.cell;
      } else {
        // IF tests bits, and -0 has bits: ask NOT_F instead.
        test = AllocLocal(1);
        Emit(OP_NOT_F, o.cell, 0, test);
        inverted = true;
      }
      break;
    case TYPE_VECTOR:
      test = AllocLocal(1);
      Emit(OP_NOT_V, o.cell, 0, test);
      inverted = true;
      break;
    case TYPE_STRING:
      test = AllocLocal(1);
      Emit(OP_NOT_S, o.cell, 0, test);
      inverted = true;
      break;
    // These are numbers, where zero means none, so their cell can be tested directly.
    case TYPE_ENTITY:
    case TYPE_FUNCTION:
    case TYPE_FIELD:
      test = o.cell;
      break;
    default:
      Error("a void value cannot be tested");
  }
  // The NOT opcodes give 1 for a zero value, so the sense flips. For if (x) with a plain float,
  // when_true is false and inverted is true: the jump is an IF on the NOT result, taken when x is
  // zero.
  bool jump_if_nonzero = when_true != inverted;
  return Emit(jump_if_nonzero ? OP_IF : OP_IFNOT, test);
}

// `old` is the left side's value for a compound operator, read where the
// statement's order puts it (ParseAssign).
operand_t compiler_t::Assign(const operand_t& lhs, const std::string& op, const operand_t& rhs, int line,
                             const operand_t* old) {
  ++effects_.assigns;
  operand_t v = Load(rhs);
  // The compound operator without its equals sign: "+=" computes with "+".
  if (op != "=") v = Binary(op.substr(0, 1), Load(old ? *old : lhs), v);
  if (v.type != lhs.type)
    ErrorAt(line, "cannot assign " + TypeName(v.type) + " to " + TypeName(lhs.type));
  int store = StoreOp(lhs.type->kind, lhs.fieldref);
  if (store < 0) ErrorAt(line, "cannot assign a value of type " + TypeName(lhs.type));
  if (lhs.fieldref) {
    int ptr = AllocLocal(1);
    Emit(OP_ADDRESS, lhs.ent, lhs.fld, ptr);
    Emit(store, v.cell, ptr);
  } else {
    if (!lhs.lvalue) ErrorAt(line, "the left side of '" + op + "' cannot be assigned");
    // A global prototype may be used as a function variable. Being assigned counts as having a
    // value, so Finish does not demand a definition, but a defined function keeps its number.
    if (lhs.sym && lhs.sym->type->kind == TYPE_FUNCTION && !lhs.sym->local) {
      if (lhs.sym->defined) ErrorAt(line, "'" + lhs.sym->name + "' is a defined function and cannot be assigned");
      lhs.sym->assigned = true;
    }
    Emit(store, v.cell, lhs.cell);
  }
  // The result is the value's own operand, not the variable just stored. It keeps its var, so in
  // (a = b) + (b = 2) the later change to b is still noticed. Clearing lvalue makes (a = b) = c an
  // error.
  operand_t r = v;
  r.lvalue = false;
  r.sym = nullptr;
  return r;
}

// The left side comes first (note 6): its entity, and for a compound
// operator its value, are read before a right side that may change them.
operand_t compiler_t::ParseAssign() {
  operand_t lhs = ParseOr();
  static const char* const ops[] = {"=", "+=", "-=", "*=", "/=", "&=", "|="};
  for (const char* op : ops) {
    if (Is(op)) {
      int line = tok_.line;
      Advance();
      int at = Here();
      effects_t before = effects_;
      // Recursing here makes assignment group from the right: a = b = c stores c into b first,
      // then into a.
      operand_t rhs = ParseAssign();
      bool compound = op[1] == '=';
      operand_t old = lhs;
      if (compound) {
        // A field can be changed through another entity operand that holds the same entity, or
        // inside a call, so any effect at all forces the old value to be read early.
        bool changed = lhs.fieldref ? effects_.calls != before.calls || effects_.assigns != before.assigns
                                    : Changed(lhs, before);
        if (changed) old = CopyAt(lhs, at);
      }
      if (lhs.fieldref) {
        operand_t ent;
        ent.type = entity_;
        ent.cell = lhs.ent;
        ent.var = lhs.ent_var;
        // Inserted at the same place, and so ahead of the copy of the old value. Both read the
        // entity before the right side runs, and the store then goes to the entity that was named.
        if (Changed(ent, before)) lhs.ent = CopyAt(ent, at).cell;
      }
      return Assign(lhs, op, rhs, line, compound ? &old : nullptr);
    }
  }
  return lhs;
}

// Short-circuit evaluation with the outcome preset. For a && b the result starts at 0, either
// operand being false jumps to the end, and reaching the last store sets it to 1. For || the two
// values and the jump sense are swapped.
operand_t compiler_t::Logical(operand_t l, bool is_and) {
  operand_t t = Temp(float_);
  Emit(OP_STORE_F, FloatConst(is_and ? 0.0f : 1.0f).cell, t.cell);
  int j1 = CondJump(l, !is_and);
  operand_t r = Load(is_and ? ParseCompare() : ParseAnd());
  int j2 = CondJump(r, !is_and);
  Emit(OP_STORE_F, FloatConst(is_and ? 1.0f : 0.0f).cell, t.cell);
  Patch(j1, Here());
  Patch(j2, Here());
  t.boolean = true;
  return t;
}

operand_t compiler_t::ParseOr() {
  operand_t l = ParseAnd();
  while (Accept("||")) l = Logical(l, false);
  return l;
}

operand_t compiler_t::ParseAnd() {
  operand_t l = ParseCompare();
  while (Accept("&&")) l = Logical(l, true);
  return l;
}

operand_t compiler_t::Compare(const std::string& op, operand_t l, operand_t r) {
  l = Load(l);
  r = Load(r);
  int kind = l.type->kind;
  // Functions and fields compare by number, so their exact signatures need not agree; other
  // operands must have the same type.
  bool same = l.type == r.type || (kind == TYPE_FUNCTION && r.type->kind == TYPE_FUNCTION) ||
              (kind == TYPE_FIELD && r.type->kind == TYPE_FIELD);
  if (!same) Error("cannot compare " + TypeName(l.type) + " with " + TypeName(r.type));
  int code;
  if (op == "==" || op == "!=") {
    bool eq = op == "==";
    switch (kind) {
      case TYPE_FLOAT: code = eq ? OP_EQ_F : OP_NE_F; break;
      case TYPE_VECTOR: code = eq ? OP_EQ_V : OP_NE_V; break;
      case TYPE_STRING: code = eq ? OP_EQ_S : OP_NE_S; break;
      case TYPE_ENTITY: code = eq ? OP_EQ_E : OP_NE_E; break;
      case TYPE_FUNCTION:
      case TYPE_FIELD: code = eq ? OP_EQ_FNC : OP_NE_FNC; break;
      default: Error("cannot compare " + TypeName(l.type));
    }
  } else {
    if (kind != TYPE_FLOAT) Error("'" + op + "' compares floats only");
    code = op == "<" ? OP_LT : op == "<=" ? OP_LE : op == ">" ? OP_GT : OP_GE;
  }
  operand_t t = Temp(float_);
  Emit(code, l.cell, r.cell, t.cell);
  t.boolean = true;
  return t;
}

// Comparison is looser than the bit operators here, so a & b == c means (a & b) == c. A chain such
// as a < b < c compares the 0 or 1 of the first comparison with c.
operand_t compiler_t::ParseCompare() {
  operand_t l = ParseBitOr();
  static const char* const ops[] = {"==", "!=", "<=", ">=", "<", ">"};
  for (;;) {
    const char* found = nullptr;
    for (const char* op : ops)
      if (Is(op)) found = op;
    if (!found) return l;
    Advance();
    l = Load(l);  // operands are evaluated left to right
    operand_t r = RightOperand(l, &compiler_t::ParseBitOr);
    l = Compare(found, l, r);
  }
}

// A copy of o made at statement `at`, ahead of the code compiled since
// (note 6); a field reference is read there.
operand_t compiler_t::CopyAt(const operand_t& o, int at) {
  operand_t t = Temp(o.type);
  statement_t s = o.fieldref ? statement_t{IndirectOp(o.type->kind), o.ent, o.fld, t.cell}
                             : statement_t{StoreOp(o.type->kind, false), o.cell, t.cell, 0};
  prog_.statements.insert(prog_.statements.begin() + at, s);
  // The insertion moved the remembered statement up by one, unless it lies before the insertion
  // point.
  if (last_call_copy_ >= at) ++last_call_copy_;
  return t;
}

// The right operand of a binary operator; l is read before it when it
// could change l.
operand_t compiler_t::RightOperand(operand_t& l, operand_t (compiler_t::*parse)()) {
  // Expects l to be loaded already. Suppose a is 1 in a + (a = 5): the copy inserted before the
  // assignment gives 1 + 5 = 6, while reading a at the addition would give 10.
  int at = Here();
  effects_t before = effects_;
  operand_t r = (this->*parse)();
  if (Changed(l, before)) l = CopyAt(l, at);
  return r;
}

operand_t compiler_t::Binary(const std::string& op, operand_t l, operand_t r) {
  l = Load(l);
  r = Load(r);
  int lk = l.type->kind, rk = r.type->kind;
  // Folding covers pairs of float constants, which lets a condition such as 1 - 1 become constant
  // for CondJump. Vector constants are computed at run time.
  if (l.constant && r.constant && lk == TYPE_FLOAT && rk == TYPE_FLOAT) {
    float a = l.cval[0], b = r.cval[0];
    if (op == "+") return FloatConst(a + b);
    if (op == "-") return FloatConst(a - b);
    if (op == "*") return FloatConst(a * b);
    // A zero divisor is not folded; it falls through and becomes a DIV statement.
    if (op == "/" && b != 0) return FloatConst(a / b);
    if (op == "&") return FloatConst(static_cast<float>(PR_FloatToInt(a) & PR_FloatToInt(b)));
    if (op == "|") return FloatConst(static_cast<float>(PR_FloatToInt(a) | PR_FloatToInt(b)));
  }
  int code = -1;
  const type_t* result = float_;
  if (op == "+" || op == "-") {
    if (lk == TYPE_FLOAT && rk == TYPE_FLOAT) code = op == "+" ? OP_ADD_F : OP_SUB_F;
    else if (lk == TYPE_VECTOR && rk == TYPE_VECTOR) code = op == "+" ? OP_ADD_V : OP_SUB_V, result = vector_;
  } else if (op == "*") {
    // The product of two vectors is their dot product, so its result stays a float; scaling in
    // either order yields a vector.
    if (lk == TYPE_FLOAT && rk == TYPE_FLOAT) code = OP_MUL_F;
    else if (lk == TYPE_VECTOR && rk == TYPE_VECTOR) code = OP_MUL_V;
    else if (lk == TYPE_FLOAT && rk == TYPE_VECTOR) code = OP_MUL_FV, result = vector_;
    else if (lk == TYPE_VECTOR && rk == TYPE_FLOAT) code = OP_MUL_VF, result = vector_;
  } else if (op == "/") {
    if (lk == TYPE_FLOAT && rk == TYPE_FLOAT) {
      code = OP_DIV;
    } else if (lk == TYPE_VECTOR && rk == TYPE_FLOAT) {
      // Per component, so each rounds once as a float division does.
      operand_t t = Temp(vector_);
      for (int i = 0; i < 3; ++i) Emit(OP_DIV, l.cell + i, r.cell, t.cell + i);
      return t;
    }
  } else if (op == "&" || op == "|") {
    if (lk == TYPE_FLOAT && rk == TYPE_FLOAT) code = op == "&" ? OP_BITAND : OP_BITOR;
  }
  if (code < 0) Error("no operator '" + op + "' for " + TypeName(l.type) + " and " + TypeName(r.type));
  operand_t t = Temp(result);
  Emit(code, l.cell, r.cell, t.cell);
  return t;
}

operand_t compiler_t::ParseBitOr() {
  operand_t l = ParseBitAnd();
  while (Accept("|")) {
    // A field on the left has to be read before the right side is compiled, since the right side
    // may store into it. ParseBitAnd, ParseAdd and ParseMul load theirs for the same reason.
    l = Load(l);
    operand_t r = RightOperand(l, &compiler_t::ParseBitAnd);
    l = Binary("|", l, r);
  }
  return l;
}

operand_t compiler_t::ParseBitAnd() {
  operand_t l = ParseAdd();
  while (Accept("&")) {
    l = Load(l);
    operand_t r = RightOperand(l, &compiler_t::ParseAdd);
    l = Binary("&", l, r);
  }
  return l;
}

operand_t compiler_t::ParseAdd() {
  // Each round folds the result back into l, so a - b - c means (a - b) - c.
  operand_t l = ParseMul();
  for (;;) {
    const char* op = Accept("+") ? "+" : Accept("-") ? "-" : nullptr;
    if (!op) return l;
    l = Load(l);
    operand_t r = RightOperand(l, &compiler_t::ParseMul);
    l = Binary(op, l, r);
  }
}

operand_t compiler_t::ParseMul() {
  operand_t l = ParseUnary();
  for (;;) {
    const char* op = Accept("*") ? "*" : Accept("/") ? "/" : nullptr;
    if (!op) return l;
    l = Load(l);
    operand_t r = RightOperand(l, &compiler_t::ParseUnary);
    l = Binary(op, l, r);
  }
}

// Prefix operators apply after the postfix ones, so -e.f negates the field's value, and before the
// binary ones, so !a == b compares the negation of a with b.
operand_t compiler_t::ParseUnary() {
  if (Accept("-")) {
    operand_t o = Load(ParseUnary());
    // Keeps negative literals constant, so they can take part in folding.
    if (o.constant && o.type == float_) return FloatConst(-o.cval[0]);
    if (o.constant && o.type == vector_) {
      float v[3] = {-o.cval[0], -o.cval[1], -o.cval[2]};
      return VectorConst(v);
    }
    // A product with -1 flips the sign bit alone (0 - x would turn -0 into +0).
    if (o.type == float_ || o.type == vector_) {
      operand_t t = Temp(o.type);
      Emit(o.type == float_ ? OP_MUL_F : OP_MUL_VF, o.cell, FloatConst(-1.0f).cell, t.cell);
      return t;
    }
    Error("cannot negate " + TypeName(o.type));
  }
  if (Accept("!")) {
    operand_t o = Load(ParseUnary());
    int code;
    switch (o.type->kind) {
      case TYPE_FLOAT: code = OP_NOT_F; break;
      case TYPE_VECTOR: code = OP_NOT_V; break;
      case TYPE_STRING: code = OP_NOT_S; break;
      case TYPE_ENTITY: code = OP_NOT_ENT; break;
      case TYPE_FUNCTION:
      case TYPE_FIELD: code = OP_NOT_FNC; break;
      default: Error("'!' of a void value");
    }
    operand_t t = Temp(float_);
    Emit(code, o.cell, 0, t.cell);
    t.boolean = true;
    return t;
  }
  return ParsePostfix();
}

operand_t compiler_t::Member(operand_t p, const std::string& name) {
  // Component access on a vector value. The letter's distance from x gives the index: z is 2.
  if (p.type->kind == TYPE_VECTOR && (name == "x" || name == "y" || name == "z")) {
    int i = name[0] - 'x';
    if (p.fieldref) {
      if (!p.fsym || !p.fsym->comp[i]) Error("the component of a field reached through a variable is not addressable");
      operand_t c = p;
      c.type = float_;
      // The component has its own field number, so the reference switches to that and stays
      // unloaded. It can still be assigned, and a store leaves the other two components alone.
      c.fld = p.fsym->comp[i]->cell;
      c.fsym = p.fsym->comp[i];
      return c;
    }
    if (p.constant) return FloatConst(p.cval[i]);
    // Keeps lvalue and var from the vector: v.x = 1 writes the variable's own cell, and a later
    // assignment to v still counts as a change.
    operand_t c = p;
    c.type = float_;
    c.cell = p.cell + i;
    c.sym = nullptr;
    return c;
  }
  if (p.type->kind != TYPE_ENTITY) Error("'." + name + "' of a " + TypeName(p.type) + ", not of an entity");
  // In a chain such as e.a.b, the entity held in field a is read here before b is looked up on it.
  operand_t e = Load(p);
  symbol_t* f = LookupField(name);
  if (!f) Error("'" + name + "' is not a field");
  operand_t r;
  r.fieldref = true;
  r.type = f->type->aux;
  r.ent = e.cell;
  r.ent_var = e.var;
  r.fld = f->cell;
  // Null when the field comes from a variable, because its components cannot be known while
  // compiling; Member refuses .x on such a reference.
  r.fsym = f->entity_field ? f : nullptr;
  return r;
}

operand_t compiler_t::Call(operand_t fn) {
  int line = tok_.line;
  Expect("(");
  if (fn.type->kind != TYPE_FUNCTION) ErrorAt(line, "a " + TypeName(fn.type) + " cannot be called");
  symbol_t* fsym = fn.sym;
  std::string fname = fsym ? fsym->name : "the function";
  // A function held in an entity's field is read here, before the arguments run.
  fn = Load(fn);
  const type_t* ft = fn.type;
  std::vector<operand_t> args;
  std::vector<int> starts;        // where each argument's code begins
  std::vector<effects_t> before;  // the effects compiled before it
  if (!Accept(")")) {
    for (;;) {
      // Both snapshots are needed for each argument: where its code begins is where a copy of an
      // earlier operand must go, and the totals show whether anything compiled from there on has
      // an effect.
      starts.push_back(Here());
      before.push_back(effects_);
      args.push_back(Load(ParseAssign()));
      if (!Accept(",")) break;
    }
    Expect(")");
  }
  size_t fixed = ft->params.size();
  if (args.size() < fixed || (!ft->varargs && args.size() > fixed))
    ErrorAt(line, "'" + fname + "' takes " + std::to_string(fixed) + (ft->varargs ? " or more" : "") +
                      " arguments, not " + std::to_string(args.size()));
  if (args.size() > MAX_PARMS) ErrorAt(line, "a call passes at most 8 arguments");
  for (size_t i = 0; i < args.size(); ++i) {
    const type_t* at = args[i].type;
    if (i < fixed && at != ft->params[i])
      ErrorAt(line, "argument " + std::to_string(i + 1) + " of '" + fname + "' must be " + TypeName(ft->params[i]) +
                        ", not " + TypeName(at));
    if (at->kind == TYPE_VOID) ErrorAt(line, "argument " + std::to_string(i + 1) + " of '" + fname + "' is void");
  }
  // A variable is read before a later argument that may change it, and
  // the function before any argument (note 6). From the last argument
  // back, so that no insertion moves a start still to be used.
  for (size_t i = args.size(); i-- > 0;)
    if (i + 1 < args.size() && Changed(args[i], before[i + 1])) args[i] = CopyAt(args[i], starts[i + 1]);
  // Done last because it inserts ahead of all the arguments and so shifts every start.
  if (!args.empty() && Changed(fn, before[0])) fn = CopyAt(fn, starts[0]);
  // Parameter slots are three cells apart whatever the type, leaving room for a vector: the third
  // argument goes to OFS_PARM0 + 6.
  for (size_t i = 0; i < args.size(); ++i)
    Emit(StoreOp(args[i].type->kind, false), args[i].cell, OFS_PARM0 + 3 * static_cast<int>(i));
  // Needs the call opcodes to be consecutive, one for each argument count from 0 to 8.
  Emit(OP_CALL0 + static_cast<int>(args.size()), fn.cell);
  ++effects_.calls;
  operand_t r;
  r.type = ft->aux;
  // There is nothing to copy for a void call. The operand carries the void type, which the
  // operators, tests and assignments reject.
  if (r.type->kind == TYPE_VOID) return r;
  r = Temp(ft->aux);
  last_call_copy_ = Emit(StoreOp(r.type->kind, false), OFS_RETURN, r.cell);
  return r;
}

operand_t compiler_t::ParsePostfix() {
  // Calls and member accesses chain from left to right, so f(x).g() calls the function in field g
  // of the entity that f returned.
  operand_t p = ParsePrimary();
  for (;;) {
    if (Is("(")) {
      p = Call(p);
    } else if (Accept(".")) {
      p = Member(p, ExpectName());
    } else {
      return p;
    }
  }
}

operand_t compiler_t::ParsePrimary() {
  if (!in_function_) Error("expressions belong inside functions");
  switch (tok_.kind) {
    case TK_NUMBER: {
      float f = tok_.number;
      Advance();
      return FloatConst(f);
    }
    case TK_VECTOR: {
      float v[3] = {tok_.vec[0], tok_.vec[1], tok_.vec[2]};
      Advance();
      return VectorConst(v);
    }
    case TK_STRING: {
      std::string s = tok_.text;
      Advance();
      while (tok_.kind == TK_STRING) {
        s += tok_.text;
        Advance();
      }
      return StringConst(s);
    }
    case TK_NAME: {
      if (IsKeyword(tok_.text)) Error("unexpected '" + tok_.text + "'");
      symbol_t* s = Lookup(tok_.text);
      if (!s) Error("'" + tok_.text + "' is not declared");
      int line = tok_.line;
      Advance();
      // A named constant becomes an ordinary constant operand, so it folds like a literal and is
      // not assignable.
      if (s->is_const) {
        float v[3];
        for (int i = 0; i < 3; ++i) v[i] = std::bit_cast<float>(s->bits[i]);
        if (s->type == float_) return FloatConst(v[0]);
        if (s->type == vector_) return VectorConst(v);
        operand_t o;
        o.type = string_;
        o.constant = true;
        o.cell = ConstCell(TYPE_STRING, s->bits);
        return o;
      }
      if (s->type->kind == TYPE_FUNCTION) MarkReferenced(s, line);
      operand_t o;
      o.type = s->type;
      o.cell = s->cell;
      o.sym = s;
      // Naming a field gives its offset, which the program may pass around but not overwrite.
      o.lvalue = !s->entity_field;
      // A field's offset and a defined function's number never change.
      if (!s->entity_field && !(s->type->kind == TYPE_FUNCTION && s->defined))
        o.var = s->local ? VAR_LOCAL : VAR_GLOBAL;
      return o;
    }
    default:
      break;
  }
  if (Accept("(")) {
    // The operand comes back as it is, so a parenthesised variable can still be assigned.
    operand_t o = ParseExpression();
    Expect(")");
    return o;
  }
  Error("expected an expression but found " + Describe(tok_));
}

// ---------------------------------------------------------------- whole program

void compiler_t::CompileFile(const gamec_source_t& src) {
  if (first_file_.empty()) first_file_ = src.name;
  // Each source gets a fresh lexer while all symbols carry over. A name has to be declared in an
  // earlier source, or earlier in this one, before it is used, so the order of the sources
  // matters.
  lex_ = std::make_unique<lexer_t>(src.name, src.text);
  Advance();
  while (tok_.kind != TK_END) ParseTopLevel();
}

// Compares each system global and field with the cell, offset and type the layout requires. Cells
// are handed out in order of declaration, so one extra declaration in front shifts all that
// follow, and the first mismatch is reported at the declaration if there is one.
void compiler_t::CheckLayout() {
  for (const auto& e : GameC_SystemLayout(options_.xn_layout)) {
    auto it = globals_.find(e.name);
    symbol_t* s = it == globals_.end() ? nullptr : it->second;
    const char* what = e.field ? "field" : "global";
    std::string where = e.field ? "field cell " : "global cell ";
    bool ok = s && !s->is_const;
    if (ok && e.field) ok = s->entity_field && s->field_ofs == e.cell && s->type->aux->kind == e.type;
    if (ok && !e.field) ok = !s->entity_field && s->cell == e.cell && s->type->kind == e.type;
    if (!ok) {
      std::string file = s ? s->decl_file : first_file_;
      int line = s ? s->decl_line : 1;
      static const char* const tn[] = {"void", "string", "float", "vector", "entity", "field", "function", "pointer"};
      throw compile_error_t(file + ":" + std::to_string(line) + ": the system " + what + " '" + e.name +
                            "' must be a " + tn[e.type] + " at " + where + std::to_string(e.cell) +
                            " (declare the system globals, then the system fields, first and in order)");
    }
  }
  if (field_top_ < NUM_SYSFIELDS)
    throw compile_error_t(first_file_ + ":1: the system fields must fill field cells 0 to " +
                          std::to_string(NUM_SYSFIELDS - 1) + " (" +
                          std::to_string(field_top_) + " declared)");
}

// Runs once, after the last source, when no more functions can appear. Any failure is thrown as a
// compile_error_t, and otherwise the finished file is returned.
std::vector<uint8_t> compiler_t::Finish() {
  for (symbol_t* f : function_symbols_) {
    // A function that was declared but not defined gets number 0, the empty entry made by the
    // constructor.
    prog_.globals[f->cell] = static_cast<uint32_t>(f->func_index);
    if (f->referenced && !f->defined && !f->assigned)
      throw compile_error_t(f->ref_file + ":" + std::to_string(f->ref_line) + ": '" + f->name +
                            "' is used but never defined");
  }
  if (options_.require_entry_points) {
    static const char* const required[] = {"worldspawn", "StartFrame", "PlayerPreThink", "PlayerPostThink",
                                           "ClientKill", "ClientConnect", "PutClientInServer", "ClientDisconnect",
                                           "SetNewParms", "SetChangeParms"};
    // An entry point needs a body in the source: a prototype has func_index 0, and a builtin has a
    // negative first statement, so neither is accepted.
    for (const char* name : required) {
      auto it = globals_.find(name);
      if (it == globals_.end() || it->second->type->kind != TYPE_FUNCTION || !it->second->defined ||
          it->second->func_index == 0 || prog_.functions[it->second->func_index].first_statement < 0)
        throw compile_error_t(first_file_ + ":1: the program must define the function '" + std::string(name) + "'");
    }
  }
  CheckLayout();
  // RETURN and DONE read three cells from their one-cell operand: two
  // spare cells at the end keep the file loadable where that operand is
  // checked as three.
  AllocGlobal(PROG_GLOBALS_PAD);
  // Checked after the spare cells are added, so they count towards the limit.
  if (prog_.globals.size() > static_cast<size_t>(PROG_MAX_CELLS))
    throw compile_error_t(first_file_ + ":1: the program needs " + std::to_string(prog_.globals.size()) +
                          " global cells; at most " + std::to_string(PROG_MAX_CELLS) + " fit");
  if (field_top_ > PROG_MAX_CELLS) throw compile_error_t(first_file_ + ":1: too many entity fields");
  prog_.entityfields = field_top_;
  prog_.crc = options_.xn_layout ? PROG_CRC_XN : PROG_CRC_KESTREL;
  return WriteProgram(prog_);
}

}  // namespace

}  // namespace gamec

// Compiles all sources, in the given order, with one compiler. The first compile_error_t ends the
// work and its text becomes the result's error; ok is set after Finish has returned, so a partly
// compiled program is not reported as a success.
gamec_result_t GameC_Compile(const std::vector<gamec_source_t>& sources, const gamec_options_t& options) {
  gamec_result_t r;
  try {
    gamec::compiler_t c(options);
    for (const auto& s : sources) c.CompileFile(s);
    r.file = c.Finish();
    r.ok = true;
  } catch (const gamec::compile_error_t& e) {
    r.error = e.what();
  }
  return r;
}
