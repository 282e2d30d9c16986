// Info strings: small key/value dictionaries kept as one flat text,
// "\key1\value1\key2\value2", carried verbatim by the protocol. Keys compare
// exactly; setting a key moves its pair to the end. Malformed strings from
// outside are parsed within fixed bounds.
#pragma once

constexpr int INFO_KEY_LIMIT = 64;
constexpr int MAX_SERVERINFO_STRING = 512;
constexpr int MAX_INFO_STRING = 196;

// The value, or "" when absent; one of four rotating 512-byte buffers.
const char* Info_Get(const char* s, const char* key);
void Info_Delete(char* s, const char* key);
void Info_DeleteByPrefix(char* s, char c);
void Info_SetAny(char* s, const char* key, const char* value, int capacity);
void Info_Set(char* s, const char* key, const char* value, int capacity);
void Info_List(const char* s);
