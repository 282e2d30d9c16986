// Skeleton until the status bar lands.
#include "ui/sbar.h"

int sb_updates;

void Sbar_Init() {}
void Sbar_Shutdown() {}
void Sbar_LoadPics() {}
void Sbar_Changed() {}
void Sbar_Draw() {}
void Sbar_IntermissionOverlay() {}
void Sbar_FinaleOverlay() {}
void Sbar_SortFrags(bool) {}
void Sbar_SortTeams() {}
