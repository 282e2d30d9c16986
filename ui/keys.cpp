// Skeleton until keys land.
#include "ui/keys.h"

keydest_t key_dest = key_game;
char16_t key_lines[CMDLINES][MAXCMDLINE];
int key_linepos, edit_line, history_line;
bool chat_team;
char chat_buffer[MAXCMDLINE];
int chat_linepos;
bool keydown[256];
int key_lastpress;
int keyshift[256];
unsigned char key_readable[256];
cvar_t cl_chatmode("cl_chatmode", "2");

void Key_Init() {}
void Key_Shutdown() {}
void Key_Event(int, int, bool) {}
int Key_StringToKeynum(const char*) { return -1; }
const char* Key_KeynumToString(int) { return "<UNKNOWN KEYNUM>"; }
const char* Key_Binding(int) { return ""; }
void Key_SetBinding(int, const char*) {}
void Key_WriteBindings(FILE*) {}
void Key_ClearStates() {}
