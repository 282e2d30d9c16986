// Keyboard layouts: the built-in US table from PC scan codes to key
// numbers, the keypad distinctions of `cl_keypad`, and layouts loaded from
// ".kmap" files (`loadkeys`), which give every scan code (and every
// extended one) its key, its shifted character and its AltGr character.
//
// A key message carries the scan code in bits 16..23 and the extended flag
// in bit 24 (IN_KeyParam builds one).
#pragma once

#include "core/cvar.h"

extern cvar_t cl_keypad;
extern cvar_t in_builtinkeymap;

constexpr int KEYMAP_NAME_SIZE = 64;  // the layout's name, at most 63 characters
constexpr int KEYMAP_FILENAME_SIZE = 60;

// The message parameter of a key.
constexpr int IN_KeyParam(int scan, bool extended) { return (scan & 0xFF) << 16 | (extended ? 1 << 24 : 0); }

// Registers the variables and `loadkeys`; the built-in table in use.
void Keymap_Init();
void Keymap_Shutdown();

// A translated key: its number (0 for none) and character.
struct key_translation_t {
  int key = 0;
  int character = 0;
};

// The key and character of a key message. `system_character` is what the
// platform typed for it (0 for nothing); `mods` the IN_MOD_* bits held.
// Scan codes of 128 and above give no key.
key_translation_t Keymap_Translate(int param, int system_character, int mods);
// The character a key gives by the built-in rules with these modifiers.
int Keymap_ComputedCharacter(int key, int mods);

// Loads a layout file as `loadkeys` does (messages printed); whether it
// came into use.
bool Keymap_Load(const char* name);
// Back to the built-in table (`loadkeys -d`).
void Keymap_UseBuiltin();
bool Keymap_Loaded();
const char* Keymap_Name();
