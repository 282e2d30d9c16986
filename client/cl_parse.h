// What the two protocols' parsers share: the messages both carry in the
// same form, the readers of their fields, and the level's loading steps.
// Each reads from net_message at its cursor and checks what it reads as
// cl_parse.cpp does.
#pragma once

#include <cstdint>

#include "client/client.h"

// The messages both protocols carry alike (light styles, sounds stopped,
// particles, damage, statics, pause, centre prints, the two counters);
// false for any other id.
bool CL_ParseCommonMessage(int id);

void CL_ReadCoords(vec3_t v);
void CL_ReadBaseline(entity_state_t* es);
void CL_ParseLightStyle();
void CL_ParseParticle();
void CL_ParseDamage();
void CL_ParseStatic();
void CL_ParseStaticSound();
void CL_ParseSetPause();
void CL_ParseStopSound();
void CL_ParseCenterPrint();

void CL_SbarChanged();
void CL_CenterPrint(const char* text);
// The level name between the console's rule lines.
void CL_PrintLevelBanner();
// Records the pick-up time of every item bit that items newly sets.
void CL_NoteItemPickups(int items);
// Model precache entry index; false when it cannot be loaded.
bool CL_LoadModel(int index, const char* name);
// The world's collision map and the inline models; the map's checksum2.
uint32_t CL_LoadCollisionMap();
void CL_PrecacheSounds();
