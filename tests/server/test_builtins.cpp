// The builtins that reach the server, called by a compiled program on a
// spawned level: their errors (each ends the level), precaching and its
// limit, traces and contents, models and boxes, monster placement, prints
// and commands to a client, message writes with their destinations, the
// level's light styles, statics and level change, client information, and
// the older layout's message staging.
#include <cstring>
#include <functional>
#include <string>

#include "core/cmd.h"
#include "net/net.h"
#include "net/protocol.h"
#include "progs/pr_cmds.h"
#include "server/sv_builtins.h"
#include "tests/server/server_fixture.h"

using testsupport::Prints;

namespace {

// Each declaration ties a name to a builtin number, which must match the server's table, and its
// parameters must match what the builtin reads. The builtins that are used below but not declared
// here come from the fixture's own declarations.
const char* const MORE_BUILTINS = R"(
void sound(entity e, float chan, string samp, float vol, float atten) = #8;
void traceline(vector v1, vector v2, float nomonsters, entity forent) = #16;
entity checkclient() = #17;
void stuffcmd(entity client, string s) = #21;
entity findradius(vector org, float rad) = #22;
void bprint(float level, string s, ...) = #23;
void sprint(entity client, float level, string s, ...) = #24;
float walkmove(float yaw, float dist) = #32;
void lightstyle(float style, string value) = #35;
float checkbottom(entity e) = #40;
float pointcontents(vector v) = #41;
void particle(vector o, vector d, float color, float count, ...) = #48;
void WriteByte(float to, float f) = #52;
void WriteShort(float to, float f) = #54;
void WriteCoord(float to, float f) = #56;
void WriteString(float to, string s) = #58;
void WriteEntity(float to, entity e) = #59;
void makestatic(entity e) = #69;
void changelevel(string map) = #70;
void centerprint(entity client, string s, ...) = #73;
void ambientsound(vector pos, string samp, float vol, float atten) = #74;
void setspawnparms(entity client) = #78;
void logfrag(entity killer, entity killee) = #79;
string infokey(entity e, string key) = #80;
void multicast(vector where, float set) = #82;
void tracebox(vector v1, vector lo, vector hi, vector v2, float nomonsters, entity forent) = #90;
string strcat(string s, ...) = #115;
void setpause(float pause) = #531;
entity testbot(string name) = #23050;
void setinfo(entity client, string key, string value) = #23051;
const float MSG_BROADCAST = 0;
const float MSG_ONE = 1;
const float MSG_ALL = 2;
const float MSG_INIT = 3;
const float MSG_MULTICAST = 4;
const float PRINT_MEDIUM = 1;
const float PRINT_HIGH = 2;
)";

// Globals the tests set before calling, and the functions they call.
const char* const TEST_PROGRAM = R"(
entity target;
entity other_target;
entity bad_entity;
vector start, end, lo, hi;
float kind;
float fill_count;
string name;

void do_traceline() { traceline(start, end, kind, target); }
void do_tracebox() { tracebox(start, lo, hi, end, kind, target); }
float do_contents() { return pointcontents(start); }
void do_setmodel() { setmodel(target, name); }
void do_setsize() { setsize(target, lo, hi); }
void do_setorigin() { setorigin(target, start); }
float do_droptofloor() { self = target; return droptofloor(); }
float do_walkmove() { self = target; return walkmove(kind, fill_count); }
float do_checkbottom() { return checkbottom(target); }
entity do_findradius() { return findradius(start, fill_count); }
entity do_checkclient() { self = target; return checkclient(); }

float fill_models() {
  for (float i = 0; i < fill_count; i = i + 1) precache_model(strcat("progs/m", ftos(i), ".mdl"));
  return 1;
}
string model_again() { return precache_model("progs/player.mdl"); }
void model_one_more() { precache_model("progs/one_more.mdl"); }
void sound_fill() { for (float i = 0; i < 300; i = i + 1) precache_sound(strcat("s", ftos(i), ".wav")); }
void model_blank() { precache_model(" progs/x.mdl"); }
void precache_hit() { precache_sound("misc/hit.wav"); }

void prints() {
  sprint(target, PRINT_HIGH, "hello ");
  sprint(target, PRINT_HIGH, "world", "\n");
  sprint(target, PRINT_MEDIUM, "half");
  sprint(target, PRINT_HIGH, "new level\n", "tail");
  centerprint(target, "a", "b");
  sprint(world, PRINT_HIGH, "lost\n");
}
void stuffs() { stuffcmd(target, "bind a"); stuffcmd(target, " b\nre"); }
void stuff_disconnect() { stuffcmd(target, "disconnect\n"); }
void long_print() { sprint(target, PRINT_HIGH, "buffered "); sprint(target, PRINT_HIGH, name); }
void long_stuff() { stuffcmd(target, "abc"); stuffcmd(target, name); }
void broadcast() { bprint(PRINT_HIGH, "every", "one\n"); }

void write_one() { msg_entity = target; WriteByte(MSG_ONE, 7); WriteShort(MSG_ONE, 300); }
void write_intermission() {
  WriteByte(MSG_ALL, 30);
  WriteCoord(MSG_ALL, 10); WriteCoord(MSG_ALL, 20); WriteCoord(MSG_ALL, 30); WriteCoord(MSG_ALL, 40);
}
void write_entity() { WriteEntity(MSG_BROADCAST, target); }
void write_multicast() { WriteByte(MSG_MULTICAST, 99); multicast(start, kind); }
void write_init() { WriteByte(MSG_INIT, 5); }
void explosion() { particle(start, '0 0 0', 0, 255); }

void styles() { lightstyle(5, ftos(12)); ftos(34); }
void statics() { precache_model("progs/s.mdl"); precache_sound("amb.wav"); setmodel(target, "progs/s.mdl");
  target.frame = 2; makestatic(target); ambientsound('1 2 3', "amb.wav", 0.5, 2); ambientsound('0 0 0', "none.wav", 1, 1); }
void levels() { changelevel("next"); changelevel("second"); }
void bad_level() { changelevel("x;quit"); }
string info_world() { return infokey(world, name); }
string info_target() { return infokey(target, name); }
void set_info() { setinfo(target, "team", "red"); }
void parms() { setspawnparms(target); }
void frag() { logfrag(target, other_target); logfrag(target, world); }
entity bot() { return testbot("robo"); }
void pause_on() { setpause(1); }
)";

// Bytes as one message builder writes them.
std::string Bytes(const std::function<void(sizebuf_t*)>& write) {
  // Expected messages are built with the server's own writers, so a test states the fields and
  // their order while the encoding of coordinates and angles is left to one place.
  uint8_t data[MAX_MSGLEN];
  sizebuf_t b;
  SZ_Init(&b, data, sizeof data);
  write(&b);
  return std::string(reinterpret_cast<char*>(data), static_cast<size_t>(b.cursize));
}
// The length is passed explicitly because messages contain zero bytes.
std::string Contents(const sizebuf_t& b) {
  return std::string(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.cursize));
}

// Drives the builtins from compiled program code. A test sets globals by name, runs a small
// function that passes them to a builtin, and then reads the return slot, the entity fields or the
// message buffers.
class BuiltinsTest : public sv_test::ServerTest {
 protected:
  // Undoes what an earlier test may have left: installed hooks and the switch for the older
  // layout. That cvar may not exist yet, hence the lookup.
  void SetUp() override {
    sv_builtin_hooks = {};
    if (cvar_t* v = Cvar_FindVar("sv_forcexnprogs")) Cvar_Set(v, "0");
  }

  // The level with the builtins in place and the test program loaded.
  void SpawnLevel(const std::string& extra = "") {
    // The map and the program have to be on disk before the modules start and the level is spawned
    // from them.
    WriteMap("room", sv_test::ROOM_MAP);
    WriteProgram(std::string(MORE_BUILTINS) + TEST_PROGRAM + extra);
    StartModules();
    Respawn();
  }
  // Starts the level afresh, which is also the way back after an error has ended it. Pointers to
  // entities and values set in globals before the call must not be used after it.
  void Respawn() {
    SV_SpawnServer("room", false);
    ASSERT_EQ(sv.state, ss_active);
    // Writes an entity reference far beyond the last entity. It has to be written again after each
    // spawn, and the lookup guards against programs that do not declare the global.
    if (ED_FindGlobal("bad_entity")) SetEntity("bad_entity", nullptr)->i = 2000 * pr_edict_size;
    testsupport::ClearPrints();
  }

  // Globals are untyped cells; this gives access to the integer side, which entities and strings
  // use, through the float that Global returns.
  static pr_cell_t* Cell(const char* name) { return reinterpret_cast<pr_cell_t*>(&Global(name)); }
  static pr_cell_t* SetEntity(const char* name, edict_t* e) {
    pr_cell_t* c = Cell(name);
    // Programs hold an entity as an offset, not as a pointer. Null is stored as 0, which is the
    // world.
    c->i = e ? ED_ToProg(e) : 0;
    return c;
  }
  static void SetVector(const char* name, float x, float y, float z) {
    // A vector global takes three cells in a row, so the address of the first is enough.
    float* v = &Cell(name)->f;
    v[0] = x, v[1] = y, v[2] = z;
  }
  static void SetString(const char* name, const char* text) { Cell(name)->i = PR_SetString(text); }
  static void Run(const char* fn) { PR_ExecuteProgram(Fn(fn)); }
  static float RunFloat(const char* fn) {
    Run(fn);
    // The result stays in the shared return slot until the next call overwrites it, so it is read
    // at once.
    return PR_Float(OFS_RETURN);
  }
  static edict_t* RunEntity(const char* fn) {
    Run(fn);
    return ED_FromProg(PR_Int(OFS_RETURN));
  }
  static std::string RunString(const char* fn) {
    Run(fn);
    return PR_GetString(PR_Int(OFS_RETURN));
  }
  // Runs fn as a spawn function would run.
  static void RunLoading(const char* fn) {
    // Precaching and signon writes are accepted only while the level is loading. If fn raises an
    // error, the state is not put back, so functions that are expected to fail are run another
    // way.
    sv.state = ss_loading;
    Run(fn);
    sv.state = ss_active;
  }

  // A client in slot n, spawned, reached at a network address.
  static client_t* SpawnedClient(int n, const char* name) {
    // Unlike a loopback peer, this client counts as remote, which matters where the server sends
    // such clients something different.
    client_t* cl = &svs.clients[n];
    cl->state = cs_spawned;
    Str_Copy(cl->name, name);
    netadr_t adr;
    EXPECT_TRUE(NET_StringToAdr("192.0.2.7:27001", &adr));
    Netchan_Setup(&cl->netchan, NS_SERVER, adr, 0);
    SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
    cl->datagram.allowoverflow = true;
    cl->edict = EDICT_NUM(n + 1);
    // Checkclient passes over clients without health, so a living one needs a value here.
    ED_Float(cl->edict, FIELD_HEALTH) = 100;
    return cl;
  }

  static edict_t* Box(float x, float y, float z, int solid = SOLID_BBOX) {
    return MakeBox(MOVETYPE_NONE, solid, x, y, z);
  }

  static bool Linked(edict_t* e) {
    edict_t* list[MAX_AREA_EDICTS];
    vec3_t lo = {-4096, -4096, -4096}, hi = {4096, 4096, 4096};
    // Asks for everything solid in an area larger than the map. Trigger entities are kept in
    // another list and are not found this way.
    int n = SV_AreaEdicts(lo, hi, list, MAX_AREA_EDICTS, AREA_SOLID);
    for (int i = 0; i < n; ++i)
      if (list[i] == e) return true;
    return false;
  }
};

TEST_F(BuiltinsTest, MisuseEndsTheLevelWithTheMessage) {
  // Each row becomes the body of one program function. The volume row shows how the value is
  // scaled: 2 times 255 is the 510 in its message.
  struct Case {
    const char* name;
    const char* body;
    const char* message;
  } cases[] = {
      {"precache once the level runs", "precache_model(\"progs/late.mdl\");",
       "PF_Precache_*: Precache can only be done in spawn functions\n"},
      {"setmodel of a name not precached", "setmodel(spawn(), \"progs/none.mdl\");",
       "PF_setmodel: no precache: progs/none.mdl\n"},
      {"setorigin of an out-of-range entity", "setorigin(bad_entity, '0 0 0');", "bad entity value"},
      {"traceline ignoring an out-of-range entity", "traceline('0 0 0', '1 1 1', 0, bad_entity);", "bad entity value"},
      {"sprint to an out-of-range entity", "sprint(bad_entity, 2, \"x\");", "bad entity value"},
      {"a destination past the last", "WriteByte(5, 1);", "WriteDest: bad destination\n"},
      {"a negative destination", "WriteCoord(-1, 1);", "WriteDest: bad destination\n"},
      {"one client that is none", "msg_entity = world; WriteByte(MSG_ONE, 1);", "WriteDest: not a client\n"},
      {"the signon once the level runs", "WriteByte(MSG_INIT, 1);",
       "PF_Write_*: MSG_INIT can only be written in spawn functions\n"},
      {"multicast kind 6", "multicast('0 0 0', 6);", "PF_multicast: bad to: 6\n"},
      {"multicast kind -1", "multicast('0 0 0', -1);", "PF_multicast: bad to: -1\n"},
      {"light style 64", "lightstyle(64, \"a\");", "PF_lightstyle: style 64 outside 0..63\n"},
      {"light style -1", "lightstyle(-1, \"a\");", "PF_lightstyle: style -1 outside 0..63\n"},
      {"stuffcmd to the world", "stuffcmd(world, \"echo\\n\");", "Parm 0 not a client\n"},
      {"setspawnparms of an entity", "setspawnparms(spawn());", "Entity is not a client\n"},
      {"setinfo of the world", "setinfo(world, \"a\", \"b\");", "Entity is not a client\n"},
      // Without the check these writes would end the whole program.
      {"writes past the reliable datagram",
       "for (float i = 0; i < 50; i = i + 1) WriteString(MSG_ALL, \"0123456789012345678901234567890123456789\");",
       "PF_Write_*: message buffer full"},
      {"writes past the multicast buffer",
       "for (float i = 0; i < 50; i = i + 1) WriteString(MSG_MULTICAST, \"0123456789012345678901234567890123456789\");",
       "PF_Write_*: message buffer full"},
      {"a sound louder than full volume", "sound(self, 0, \"x.wav\", 2, 1);", "SV_StartSound: volume = 510"},
  };
  std::string src;
  for (size_t i = 0; i < std::size(cases); ++i)
    src += "void case" + std::to_string(i) + "() { " + cases[i].body + " }\n";
  // All the cases are compiled into one program, so the level can be respawned between them
  // without compiling again.
  SpawnLevel(src);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The case before has ended the level, so the next one needs a new one.
    if (sv.state != ss_active) Respawn();
    std::string fn = "case" + std::to_string(i);
    // The sound case plays on self, which needs a valid entity for the volume to be the error that
    // is reported.
    SetEntity("self", EDICT_NUM(1));
    testsupport::ClearPrints();
    // An error in a builtin unwinds to the host by an exception. The message must have been
    // printed by then, and the level must be dead afterwards.
    EXPECT_THROW(Run(fn.c_str()), host_abort_t);
    EXPECT_NE(Prints().find(cases[i].message), std::string::npos) << Prints();
    EXPECT_EQ(sv.state, ss_dead);
  }
}

TEST_F(BuiltinsTest, PrecacheListsFillToTheirLimitWithNamesThatStay) {
  SpawnLevel();
  // Counts the names that the level has already precached, starting at slot 1, since slot 0 stands
  // for no model.
  int used = 0;
  while (used + 1 < MAX_MODELS && sv.model_precache[used + 1]) ++used;
  // The free slots run from used + 1 to MAX_MODELS - 1, so this many names fill the list to the
  // last slot without overflowing it.
  Global("fill_count") = static_cast<float>(MAX_MODELS - 1 - used);
  RunLoading("fill_models");
  // Each name was built in the temporary buffer: the list keeps copies.
  for (int i = used + 1; i < MAX_MODELS; ++i)
    ASSERT_STREQ(sv.model_precache[i], Str_Format("progs/m%i.mdl", i - used - 1)) << i;
  sv.state = ss_loading;
  // A name that is already listed is returned even when the list is full, because it needs no new
  // slot.
  EXPECT_EQ(RunString("model_again"), "progs/player.mdl");

  std::string out;
  // Sets the loading state itself, since the error would skip any code after the call. The output
  // is saved before Respawn, which clears it.
  auto fails = [&](const char* fn) {
    testsupport::ClearPrints();
    sv.state = ss_loading;
    EXPECT_THROW(Run(fn), host_abort_t) << fn;
    out = Prints();
    Respawn();
  };
  // Must come first: it relies on the list filled above, and the respawn that ends each check
  // empties it.
  fails("model_one_more");
  EXPECT_NE(out.find("PF_precache_model: overflow\n"), std::string::npos) << out;
  // The function asks for 300 different sounds, more than the list holds, so it overflows without
  // being filled beforehand.
  fails("sound_fill");
  EXPECT_NE(out.find("PF_precache_sound: overflow\n"), std::string::npos) << out;
  // The name begins with a space, which is refused before the list is looked at.
  fails("model_blank");
  EXPECT_NE(out.find("Bad string\n"), std::string::npos) << out;
}

TEST_F(BuiltinsTest, TracesReportWhatTheyHit) {
  SpawnLevel();
  edict_t* box = Box(200, 100, 50);  // 192..208 x 92..108 x 42..58
  edict_t* plat = FirstOfClass("func_plat");
  ASSERT_TRUE(plat);
  // Passing the world would pass every entity the world owns (all of them):
  // traces that ignore nothing name an entity outside the world.
  edict_t* nobody = ED_Alloc();
  // The fractions follow from the distances. From z 100 to -100 the floor at 0 is halfway, 0.5. A
  // box 8 units high below its centre stops at z 8, after 92 of 200 units, 0.46. The box entity's
  // face at x 192 is also 92 units from 100, and the platform's top at z 16 gives 84 of 200, 0.42.
  struct Case {
    const char* name;
    float start[3], end[3];
    float half;  // box traces: mins -half, maxs +half
    int type;
    edict_t* ignore;
    float fraction;
    float endz;
    edict_t* hit;
    bool startsolid, inwater;
  } cases[] = {
      {"a point onto the floor", {64, 64, 100}, {64, 64, -100}, 0, MOVE_NORMAL, nullptr, 0.5f, 0, EDICT_NUM(0), false, false},
      {"a box onto the floor", {64, 64, 100}, {64, 64, -100}, 8, MOVE_NORMAL, nullptr, 0.46f, 8, EDICT_NUM(0), false, false},
      {"a point into a box entity", {100, 100, 50}, {300, 100, 50}, 0, MOVE_NORMAL, nullptr, 0.46f, 50, box, false, false},
      {"no monsters passes the box", {100, 100, 50}, {300, 100, 50}, 0, MOVE_NOMONSTERS, nullptr, 1, 50, nullptr, false, false},
      {"the ignored entity is passed", {100, 100, 50}, {300, 100, 50}, 0, MOVE_NORMAL, box, 1, 50, nullptr, false, false},
      {"no monsters still hits a brush entity", {320, 320, 100}, {320, 320, -100}, 0, MOVE_NOMONSTERS, nullptr,
       0.42f, 16, plat, false, false},
      {"a start in solid", {64, 64, -50}, {64, 64, -60}, 0, MOVE_NORMAL, nullptr, 0, -50, EDICT_NUM(0), true, false},
      {"into the pool", {900, 400, 50}, {900, 400, -64}, 0, MOVE_NORMAL, nullptr, 1, -64, nullptr, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetVector("start", c.start[0], c.start[1], c.start[2]);
    SetVector("end", c.end[0], c.end[1], c.end[2]);
    SetVector("lo", -c.half, -c.half, -c.half);
    SetVector("hi", c.half, c.half, c.half);
    Global("kind") = static_cast<float>(c.type);
    SetEntity("target", c.ignore ? c.ignore : nobody);
    // A half size of zero selects the point trace; any other value traces a box.
    Run(c.half ? "do_tracebox" : "do_traceline");
    // For a start inside solid only the flags and the entity are compared, not how far the trace
    // got.
    if (!c.startsolid) {
      EXPECT_NEAR(PR_GlobalFloat(GLOBAL_TRACE_FRACTION), c.fraction, 0.01f);
      EXPECT_NEAR(PR_GlobalVector(GLOBAL_TRACE_ENDPOS)[2], c.endz, 0.1f);
    }
    // A trace that hits nothing reports entity 0, the same value as a hit on the world, so the
    // fraction tells the two apart.
    EXPECT_EQ(PR_GlobalInt(GLOBAL_TRACE_ENT), c.hit ? ED_ToProg(c.hit) : 0);
    EXPECT_EQ(PR_GlobalFloat(GLOBAL_TRACE_STARTSOLID), c.startsolid ? 1 : 0);
    EXPECT_EQ(PR_GlobalFloat(GLOBAL_TRACE_INWATER), c.inwater ? 1 : 0);
    // Only the vertical traces end on a surface facing up. The horizontal one hits the side of the
    // box, whose normal has no z part.
    if (c.fraction < 1 && !c.startsolid && c.end[2] != c.start[2]) {
      EXPECT_FLOAT_EQ(PR_GlobalVector(GLOBAL_TRACE_PLANE_NORMAL)[2], 1);
    }
  }

  struct Point {
    float p[3];
    float contents;
  } points[] = {{{64, 64, 64}, -1}, {{900, 400, -64}, -3}, {{64, 64, -50}, -2}};
  // The values are the engine's contents numbers: -1 for empty space, -2 for solid and -3 for
  // water.
  for (const auto& p : points) {
    SetVector("start", p.p[0], p.p[1], p.p[2]);
    EXPECT_EQ(RunFloat("do_contents"), p.contents) << p.p[0] << " " << p.p[1] << " " << p.p[2];
  }
}

TEST_F(BuiltinsTest, ModelsAndBoxesSetTheSizeAndRelink) {
  SpawnLevel();
  edict_t* e = ED_Alloc();
  SetEntity("target", e);

  // A star and a number name a brush model inside the map file. The world itself has index 1, so
  // the first of these is 2.
  SetString("name", "*1");
  Run("do_setmodel");
  EXPECT_EQ(ED_Float(e, FIELD_MODELINDEX), 2);
  EXPECT_STREQ(PR_GetString(ED_Int(e, FIELD_MODEL)), "*1");
  // The brush model's own bounds, a little larger than the box it was built from.
  const cmodel_t* brush = CM_InlineModel("*1");
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_MINS)[i], brush->mins[i]);
    EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_MAXS)[i], brush->maxs[i]);
    EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_SIZE)[i], brush->maxs[i] - brush->mins[i]);
  }
  EXPECT_NEAR(ED_Vector(e, FIELD_SIZE)[0], 128, 2);
  ED_Float(e, FIELD_SOLID) = SOLID_TRIGGER;  // linked from here on, into the trigger lists

  // The height is 32 - (-24) = 56, the number looked for after the model has been changed.
  SetVector("lo", -16, -16, -24);
  SetVector("hi", 16, 16, 32);
  Run("do_setsize");
  SetString("name", "progs/player.mdl");
  Run("do_setmodel");
  // An alias model keeps the size the program gave.
  EXPECT_EQ(ED_Float(e, FIELD_MODELINDEX), SV_ModelIndex("progs/player.mdl"));
  EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_SIZE)[2], 56);

  SetVector("start", 100, 100, 50);
  Run("do_setorigin");
  // Linking grows the absolute box by one unit on each side: 100 - 16 - 1 on the low x side and 50
  // + 32 + 1 on the high z side. Correct values therefore also show that setorigin linked the
  // entity again.
  EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_ABSMIN)[0], 100 - 16 - 1);
  EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_ABSMAX)[2], 50 + 32 + 1);

  SetString("name", "");
  Run("do_setmodel");
  EXPECT_EQ(ED_Float(e, FIELD_MODELINDEX), 0);

  // A freed entity takes the values but stays out of the world.
  edict_t* freed = Box(300, 300, 50);
  ASSERT_TRUE(Linked(freed));
  ED_Free(freed);
  // Made solid again so that its solid type is no reason to leave it out; what keeps it unlinked
  // is that it is no longer in use.
  ED_Float(freed, FIELD_SOLID) = SOLID_BBOX;
  SetEntity("target", freed);
  SetVector("start", 310, 300, 50);
  Run("do_setorigin");
  EXPECT_FLOAT_EQ(ED_Vector(freed, FIELD_ORIGIN)[0], 310);
  EXPECT_FALSE(Linked(freed));
}

TEST_F(BuiltinsTest, PlacementAndMonsterMoves) {
  SpawnLevel();
  edict_t* e = Box(64, 64, 100);
  SetEntity("target", e);
  EXPECT_EQ(RunFloat("do_droptofloor"), 1);
  // The box reaches 8 units below its origin, so it comes to rest with the origin at z 8.
  EXPECT_NEAR(ED_Vector(e, FIELD_ORIGIN)[2], 8, 0.1f);
  EXPECT_TRUE(PR_FloatToInt(ED_Float(e, FIELD_FLAGS)) & FL_ONGROUND);
  // Entity 0 is the world, which is what the box now stands on.
  EXPECT_EQ(ED_Int(e, FIELD_GROUNDENTITY), 0);
  EXPECT_EQ(RunFloat("do_checkbottom"), 1);

  Global("kind") = 90;  // yaw
  Global("fill_count") = 10;
  // Yaw 90 points along +y, so a step of 10 should change this coordinate and nothing else needs
  // to be compared.
  float y = ED_Vector(e, FIELD_ORIGIN)[1];
  EXPECT_EQ(RunFloat("do_walkmove"), 1);
  EXPECT_NEAR(ED_Vector(e, FIELD_ORIGIN)[1], y + 10, 0.01f);
  Global("kind") = 180;
  Global("fill_count") = 80;
  // Yaw 180 heads for -x, and 80 units from x 64 would end at -16, past the wall. The step is
  // refused.
  EXPECT_EQ(RunFloat("do_walkmove"), 0);  // into the wall
  // Takes away the on-ground flag that droptofloor set, since a move is allowed only from the
  // ground, in the air for fliers or in water for swimmers.
  ED_Float(e, FIELD_FLAGS) = 0;
  Global("kind") = 0;
  EXPECT_EQ(RunFloat("do_walkmove"), 0);  // not standing, flying or swimming

  edict_t* stuck = Box(64, 64, -50);
  SetEntity("target", stuck);
  // The box starts inside solid, so there is no drop to make: the call returns 0 and leaves the
  // origin alone.
  EXPECT_EQ(RunFloat("do_droptofloor"), 0);
  EXPECT_FLOAT_EQ(ED_Vector(stuck, FIELD_ORIGIN)[2], -50);

  edict_t* ledge = Box(900, 400, 8);  // above the pool
  SetEntity("target", ledge);
  // There is no floor close below the box here, so the test for support at its corners fails.
  EXPECT_EQ(RunFloat("do_checkbottom"), 0);

  // findradius: solid and trigger entities whose centre is in range, chained.
  edict_t* near_box = Box(500, 300, 50);
  // Around the search point (450, 320, 50) the near box is about 54 units away and the trigger 20,
  // both within 100. The next box is about 51 away but not solid, and the last is about 201 away.
  edict_t* near_trigger = Box(450, 300, 50, SOLID_TRIGGER);
  Box(500, 330, 50, SOLID_NOT);
  Box(650, 300, 50);
  SetVector("start", 450, 320, 50);
  Global("fill_count") = 100;
  std::vector<edict_t*> found;
  // The results are linked through the chain field, and the chain ends at the world, entity 0.
  for (edict_t* f = RunEntity("do_findradius"); f && f != EDICT_NUM(0); f = SV_FieldEdict(f, FIELD_CHAIN))
    found.push_back(f);
  ASSERT_EQ(found.size(), 2u);
  // Either order is accepted, because the order within the chain is not part of what is checked.
  EXPECT_TRUE((found[0] == near_box && found[1] == near_trigger) || (found[0] == near_trigger && found[1] == near_box));
}

TEST_F(BuiltinsTest, CheckclientFindsALivingClientThatSelfCanSee) {
  SpawnLevel();
  edict_t* monster = Box(500, 200, 50);
  SetEntity("target", monster);
  EXPECT_EQ(RunEntity("do_checkclient"), EDICT_NUM(0));  // every client entity is dead (health 0)

  SpawnedClient(2, "seen");
  // Slot 2 owns entity 3. Only the origin is set, since the visibility test works from positions.
  VectorSet(ED_Vector(EDICT_NUM(3), FIELD_ORIGIN), 100, 100, 30);
  // The chosen client is kept for a short time between searches. Moving the clock on makes the
  // next call look again and not repeat the earlier empty answer.
  sv.time += 0.2;
  EXPECT_EQ(RunEntity("do_checkclient"), EDICT_NUM(3));
  VectorSet(ED_Vector(monster, FIELD_ORIGIN), 64, 64, -50);  // an eye in solid sees nothing
  EXPECT_EQ(RunEntity("do_checkclient"), EDICT_NUM(0));
}

TEST_F(BuiltinsTest, PrintsAndCommandsGoOutALineAtATime) {
  SpawnLevel();
  client_t* cl = SpawnedClient(0, "alice");
  SetEntity("target", cl->edict);
  // Text is held back until a newline completes it, so the two calls for "hello " and "world"
  // leave as one message.
  Run("prints");
  std::string want = Bytes([](sizebuf_t* b) {
    MSG_WriteByte(b, svc_print), MSG_WriteByte(b, PRINT_HIGH), MSG_WriteString(b, "hello world\n");
    // A new level sends what was buffered first.
    MSG_WriteByte(b, svc_print), MSG_WriteByte(b, PRINT_MEDIUM), MSG_WriteString(b, "half");
    MSG_WriteByte(b, svc_print), MSG_WriteByte(b, PRINT_HIGH), MSG_WriteString(b, "new level\n");
    MSG_WriteByte(b, svc_centerprint), MSG_WriteString(b, "ab");
  });
  EXPECT_EQ(Contents(cl->netchan.message), want);
  // The text after the last newline has not been sent; it waits in the client's buffer.
  EXPECT_STREQ(cl->sprint_buf, "tail");
  EXPECT_NE(Prints().find("tried to sprint to a non-client\n"), std::string::npos) << Prints();

  SZ_Clear(&cl->netchan.message);
  Run("stuffs");
  // The two calls join up to the newline into one command, and the beginning of the next one stays
  // behind.
  EXPECT_EQ(Contents(cl->netchan.message),
            Bytes([](sizebuf_t* b) { MSG_WriteByte(b, svc_stufftext), MSG_WriteString(b, "bind a b\n"); }));
  EXPECT_STREQ(cl->stufftext_buf, "re");

  SZ_Clear(&cl->netchan.message);
  Run("stuff_disconnect");
  // A disconnect is not sent as text. The client is marked to be dropped, and the server acts on
  // the mark later.
  EXPECT_TRUE(cl->drop);
  EXPECT_EQ(cl->netchan.message.cursize, 0);
  EXPECT_STREQ(cl->stufftext_buf, "");

  // Text too long for the buffers goes out at once, after what was buffered.
  std::string longtext(300, 'y');
  SetString("name", longtext.c_str());
  SZ_Clear(&cl->netchan.message);
  // Drops the "tail" left by the first part, which would otherwise be sent ahead of "buffered ".
  cl->sprint_buf[0] = 0;
  Run("long_print");
  Run("long_stuff");
  // The order matters to the client: what was buffered goes first, then the long text in a message
  // of its own.
  EXPECT_EQ(Contents(cl->netchan.message), Bytes([&longtext](sizebuf_t* b) {
              MSG_WriteByte(b, svc_print), MSG_WriteByte(b, PRINT_HIGH), MSG_WriteString(b, "buffered ");
              MSG_WriteByte(b, svc_print), MSG_WriteByte(b, PRINT_HIGH), MSG_WriteString(b, longtext.c_str());
              MSG_WriteByte(b, svc_stufftext), MSG_WriteString(b, "abc");
              MSG_WriteByte(b, svc_stufftext), MSG_WriteString(b, longtext.c_str());
            }));
  SZ_Clear(&cl->netchan.message);

  // A client that asked for high-level messages only.
  cl->messagelevel = PRINT_HIGH;
  testsupport::ClearPrints();
  Run("broadcast");
  EXPECT_NE(Prints().find("everyone\n"), std::string::npos) << Prints();
  // The message has level 2, equal to the client's threshold, so it still gets through. The
  // console gets its copy whatever the client has asked for.
  EXPECT_EQ(Contents(cl->netchan.message),
            Bytes([](sizebuf_t* b) { MSG_WriteByte(b, svc_print), MSG_WriteByte(b, PRINT_HIGH), MSG_WriteString(b, "everyone\n"); }));
}

TEST_F(BuiltinsTest, WritesReachTheirDestinations) {
  SpawnLevel();
  client_t* cl = SpawnedClient(0, "alice");
  SetEntity("target", cl->edict);
  // For the single-client destination the program names the receiver in msg_entity, and the bytes
  // go into that client's reliable channel.
  Run("write_one");
  EXPECT_EQ(Contents(cl->netchan.message), Bytes([](sizebuf_t* b) { MSG_WriteByte(b, 7), MSG_WriteShort(b, 300); }));

  // svc_intermission to everyone: the time first, then the viewpoint is
  // the next three coordinates.
  SZ_Clear(&sv.reliable_datagram);
  // The program writes only the intermission id and its coordinates. The time in front of them is
  // added by the server when it sees that id begin a message.
  Run("write_intermission");
  // Uses the same cut to whole milliseconds as the server, so the two values are equal.
  int ms = static_cast<int>(sv.time * 1000);
  EXPECT_EQ(Contents(sv.reliable_datagram), Bytes([ms](sizebuf_t* b) {
              MSG_WriteByte(b, svc_updatestatlong), MSG_WriteByte(b, 17), MSG_WriteLong(b, ms);
              MSG_WriteByte(b, svc_intermission);
              // The program sends four coordinates. All four pass through, but only the first
              // three are kept as the viewpoint.
              for (float f : {10.0f, 20.0f, 30.0f, 40.0f}) MSG_WriteCoord(b, f);
            }));
  EXPECT_TRUE(sv.intermission_running && sv.intermission_valid);
  EXPECT_FLOAT_EQ(sv.intermission_origin[0], 10);
  EXPECT_FLOAT_EQ(sv.intermission_origin[2], 30);

  edict_t* e = Box(100, 100, 50);
  SetEntity("target", e);
  SZ_Clear(&sv.datagram);
  Run("write_entity");
  // On the wire an entity is its number in a short, not the offset that the program holds.
  int num = NUM_FOR_EDICT(e);
  EXPECT_EQ(Contents(sv.datagram), Bytes([num](sizebuf_t* b) { MSG_WriteShort(b, num); }));

  SetVector("start", 100, 100, 50);
  // This kind reaches every client in the game, so the position does not decide who gets the
  // message.
  Global("kind") = MULTICAST_ALL;
  Run("write_multicast");
  EXPECT_EQ(Contents(cl->datagram), Bytes([](sizebuf_t* b) { MSG_WriteByte(b, 99); }));
  // Multicast empties the staging buffer after copying it out, so the next message starts clean.
  EXPECT_EQ(sv.multicast.cursize, 0);

  // The signon already holds what the level wrote while it was loading, so the growth is measured
  // and not the size.
  int signon = sv.signon.cursize;
  RunLoading("write_init");
  EXPECT_EQ(sv.signon.cursize, signon + 1);

  // Remote clients see a temporary entity instead of the particles.
  SZ_Clear(&cl->datagram);
  Run("explosion");
  ASSERT_GE(cl->datagram.cursize, 2);
  EXPECT_EQ(cl->datagram.data[0], svc_temp_entity);
  EXPECT_EQ(cl->datagram.data[1], TE_EXPLOSION);
}

TEST_F(BuiltinsTest, LevelStateStaticsAndLevelChange) {
  SpawnLevel();
  client_t* cl = SpawnedClient(0, "alice");
  // The second ftos overwrites the temporary string that the first returned. The style must
  // therefore have been copied when it was set.
  Run("styles");
  EXPECT_STREQ(sv.lightstyles[5], "12");  // not the temporary buffer that now holds "34"
  EXPECT_EQ(Contents(cl->netchan.message),
            Bytes([](sizebuf_t* b) { MSG_WriteByte(b, svc_lightstyle), MSG_WriteByte(b, 5), MSG_WriteString(b, "12"); }));

  edict_t* e = Box(1, 2, 3);
  SetEntity("target", e);
  // Remembers where the level's own signon data ends, so the comparison below starts at the
  // messages added here.
  int signon = sv.signon.cursize;
  RunLoading("statics");
  int model = SV_ModelIndex("progs/s.mdl"), sound = SV_SoundIndex("amb.wav");
  // The static entity is written as model, frame, colour map, skin, then each coordinate followed
  // by its angle. In the sound, a volume of 0.5 becomes 127 (0.5 * 255, cut) and an attenuation of
  // 2 becomes 128 (2 * 64).
  EXPECT_EQ(Contents(sv.signon).substr(static_cast<size_t>(signon)), Bytes([model, sound](sizebuf_t* b) {
              MSG_WriteByte(b, svc_spawnstatic), MSG_WriteByte(b, model), MSG_WriteByte(b, 2);
              MSG_WriteByte(b, 0), MSG_WriteByte(b, 0);
              for (float f : {1.0f, 2.0f, 3.0f}) MSG_WriteCoord(b, f), MSG_WriteAngle(b, 0);
              MSG_WriteByte(b, svc_spawnstaticsound);
              for (float f : {1.0f, 2.0f, 3.0f}) MSG_WriteCoord(b, f);
              MSG_WriteByte(b, sound), MSG_WriteByte(b, 127), MSG_WriteByte(b, 128);
            }));
  // A static lives on the clients only, so its entity is freed on the server.
  EXPECT_FALSE(e->inuse);
  EXPECT_NE(Prints().find("no precache: none.wav\n"), std::string::npos) << Prints();

  // Reads the waiting console text without running it, so the level does not really change.
  auto queued = [] { return std::string(cbuf_main.text + cbuf_main.start, cbuf_main.text + cbuf_main.end); };
  Run("bad_level");
  // The name contains a semicolon, which would end the map command and start another one, so
  // nothing is queued.
  EXPECT_EQ(queued(), "");
  Run("levels");
  EXPECT_EQ(queued(), "map next\n");  // once per level
}

TEST_F(BuiltinsTest, ClientInformationAndTheServicesOfLaterParts) {
  SpawnLevel();
  client_t* a = SpawnedClient(0, "alice");
  client_t* b = SpawnedClient(1, "bob");
  Info_SetAny(a->userinfo, "name", "alice", MAX_INFO_STRING);
  a->extensions = 127;
  SetEntity("target", a->edict);
  SetEntity("other_target", b->edict);

  struct Case {
    edict_t* e;
    const char* key;
    const char* value;
  } infos[] = {
      {EDICT_NUM(0), "map", "room"}, {a->edict, "name", "alice"}, {a->edict, "*t_ext", "127"},
      {a->edict, "ip", "192.0.2.7"}, {nullptr, "name", ""},
  };
  for (const auto& c : infos) {
    SCOPED_TRACE(c.key);
    // A row without an entity uses a plain box, which is not a client and so has no information to
    // give.
    SetEntity("target", c.e ? c.e : Box(0, 0, 0));
    SetString("name", c.key);
    EXPECT_EQ(RunString(c.e == EDICT_NUM(0) ? "info_world" : "info_target"), c.value);
  }

  SetEntity("target", a->edict);
  SZ_Clear(&sv.reliable_datagram);
  Run("set_info");
  EXPECT_STREQ(Info_Get(a->userinfo, "team"), "red");
  // After the id comes the client's slot number, 0 for alice, then the key and the value.
  EXPECT_EQ(Contents(sv.reliable_datagram), Bytes([](sizebuf_t* m) {
              MSG_WriteByte(m, svc_setinfo), MSG_WriteByte(m, 0), MSG_WriteString(m, "team"), MSG_WriteString(m, "red");
            }));

  // Parameter i holds 2 * i, so the sixteenth, at index 15, must arrive as 30.
  for (int i = 0; i < MAX_SPAWN_PARMS; ++i) a->spawn_parms[i] = static_cast<float>(i * 2);
  Run("parms");
  EXPECT_EQ(PR_GlobalFloat(GLOBAL_PARM1 + 15), 30);

  // Services that later parts of the server provide arrive through hooks.
  static std::string frag_log;
  // The two variables are static so that the hook functions below can reach them without captures.
  // They keep their values between runs and are therefore cleared first.
  static bool paused_by_program;
  frag_log.clear();
  paused_by_program = false;
  sv_builtin_hooks = {};  // the server's own services are set at start-up
  // With no hook installed, the call returns the world, which programs take as no entity.
  EXPECT_EQ(RunEntity("bot"), EDICT_NUM(0));  // no bots yet: none created
  sv_builtin_hooks.CreateBot = [](const char* name) { return std::string(name) == "robo" ? EDICT_NUM(5) : nullptr; };
  sv_builtin_hooks.LogFrag = [](const char* line) { frag_log += line; };
  sv_builtin_hooks.TogglePause = [](bool by_program, const char*) { paused_by_program = by_program; };
  EXPECT_EQ(RunEntity("bot"), EDICT_NUM(5));
  Run("frag");
  // The program logs two frags, but the one involving the world is left out because the world is
  // not a client.
  EXPECT_EQ(frag_log, "\\alice\\bob\\\n");
  Run("pause_on");
  EXPECT_TRUE(paused_by_program);
  paused_by_program = false;
  // A value of 2 means the program has already paused the game. Asking for a pause again must not
  // toggle it, since that would end the pause.
  Cvar_ForceSet(&sv_paused, "2");
  Run("pause_on");
  EXPECT_FALSE(paused_by_program);
  // Forced back to 0, so that a paused server is not passed on to later tests.
  Cvar_ForceSet(&sv_paused, "0");
}

TEST_F(BuiltinsTest, OlderProgramsMessagesAreTranslatedAWholeMessageAtATime) {
  WriteMap("room", sv_test::ROOM_MAP);
  gamec_options_t o;
  // Compiles the same kind of source against the older arrangement of globals and fields, which
  // the server recognises as an older program.
  o.xn_layout = true;
  o.require_entry_points = false;
  auto r = GameC_Compile({{"prelude.gc", MinimalPrelude(true) + sv_test::BUILTIN_DECLS + MORE_BUILTINS},
                          {"base.gc", sv_test::BASE_PROGRAM},
                          {"test.gc", R"(
void gunshot() { WriteByte(MSG_ALL, 23); WriteByte(MSG_ALL, 2); WriteCoord(MSG_BROADCAST, 1); WriteCoord(MSG_ALL, 2); }
void gunshot_end() { WriteCoord(MSG_ALL, 3); }
void unsupported() { WriteByte(MSG_ALL, 23); WriteByte(MSG_ALL, 14); WriteByte(MSG_ALL, 27); }
void dropped() { msg_entity = world; WriteByte(MSG_ONE, 27); WriteByte(MSG_INIT, 27); }
void intermission() { WriteByte(MSG_ALL, 30); }
entity made;
void sized() { made = spawn(); setmodel(made, "progs/player.mdl"); setorigin(made, made.maxs); }
)"}},
                         o);
  ASSERT_TRUE(r.ok) << r.error;
  dir.write("ks/progs.dat", std::string(r.file.begin(), r.file.end()));
  StartModules();
  // The cvar must be set before Respawn, because the layout is decided when the program is loaded.
  // The explicit set covers the case where the cvar already exists with another value.
  Cvar_Set(Cvar_Create("sv_forcexnprogs", "1", 0), "1");
  Respawn();
  ASSERT_TRUE(pr_xn_layout);

  SZ_Clear(&sv.reliable_datagram);
  // One of the coordinates is written to a different destination, yet it belongs to the same
  // message. The translated result below has all three in the order they were written.
  Run("gunshot");
  EXPECT_EQ(sv.reliable_datagram.cursize, 0);  // incomplete: it waits
  Run("gunshot_end");
  // The older message has no count, so the translation adds one of 1 between the type and the
  // coordinates.
  std::string gunshot = Bytes([](sizebuf_t* b) {
    MSG_WriteByte(b, svc_temp_entity), MSG_WriteByte(b, TE_GUNSHOT), MSG_WriteByte(b, 1);
    for (float f : {1.0f, 2.0f, 3.0f}) MSG_WriteCoord(b, f);
  });
  EXPECT_EQ(Contents(sv.reliable_datagram), gunshot);

  SZ_Clear(&sv.reliable_datagram);
  // Writes to the world as a single client, or to the signon during play, end the level for a
  // newer program. Here they are dropped and the program goes on.
  Run("dropped");
  EXPECT_EQ(sv.reliable_datagram.cursize, 0);

  // The older intermission message has no viewpoint. The translation takes the position from
  // entity 1 and adds angles of zero.
  VectorSet(ED_Vector(EDICT_NUM(1), FIELD_ORIGIN), 5, 6, 7);
  Run("intermission");
  EXPECT_EQ(Contents(sv.reliable_datagram), Bytes([](sizebuf_t* b) {
              MSG_WriteByte(b, svc_intermission);
              for (float f : {5.0f, 6.0f, 7.0f}) MSG_WriteCoord(b, f);
              for (int i = 0; i < 3; ++i) MSG_WriteAngle(b, 0);
            }));

  // After an unsupported message nothing is translated until the next tic.
  SZ_Clear(&sv.reliable_datagram);
  testsupport::ClearPrints();
  Run("unsupported");
  Run("gunshot");
  Run("gunshot_end");
  EXPECT_EQ(sv.reliable_datagram.cursize, 0);
  // There is one warning only: the bytes after the unknown type cannot be split into messages, so
  // they are skipped without another line.
  EXPECT_EQ(Prints(), "WARNING: progs.dat sent an unsupported svc_temp_entity: 14\n");
  // Stands in for the start of the next tic, after which the same two calls are translated as
  // before.
  SV_ResetXnStaging();
  Run("gunshot");
  Run("gunshot_end");
  EXPECT_EQ(Contents(sv.reliable_datagram), gunshot);

  // Older programs get their models sized by the engine.
  sv.state = ss_loading;
  Run("sized");
  sv.state = ss_active;
  edict_t* e = ED_FromProg(Cell("made")->i);
  ASSERT_TRUE(e);
  // The program never calls setsize, so the width of 32 comes from setmodel alone. The origin was
  // set from the entity's own maxs, whose z is 16.
  EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_SIZE)[0], 32);
  EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_ORIGIN)[2], 16);
  // Switched back so that programs loaded later are not taken for older ones.
  Cvar_Set(Cvar_FindVar("sv_forcexnprogs"), "0");
}

}  // namespace
