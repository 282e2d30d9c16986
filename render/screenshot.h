// Screenshots: `screenshot [name]` saves what the window shows as a 24-bit
// TGA file in the game directory, and the snapshot a server may ask for is
// a small paletted PCX image with the time, the server and the player's
// name written into it.
//
// The window's back buffer holds nothing defined after a frame was
// presented, so the command only settles the file name; the picture is
// read at the end of the next frame, just before it is presented
// (R_TakePendingScreenshot, from VID_EndFrame), and "Wrote %s" follows then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int SCREENSHOT_NAME_SIZE = 128;  // names hold at most 127 characters

void R_ScreenShot_f();
// Writes every screenshot asked for since the last frame.
void R_TakePendingScreenshot();
// Forgets screenshots asked for and not yet taken.
void R_CancelScreenshot();
// Names waiting for the end of the frame.
const std::vector<std::string>& R_PendingScreenshots();

// The window's pixels as R, G, B bytes, rows bottom first.
bool Ref_ReadWindow(std::vector<uint8_t>* rgb, int* width, int* height);
// An uncompressed 24-bit TGA of R, G, B rows given bottom first.
std::vector<uint8_t> Image_WriteTGA24(const uint8_t* rgb, int width, int height);
// The window at most 320 x 200, in the game palette, with the local time on
// the bottom line, the server above it and the player's name above that;
// a PCX file. Empty when nothing can be read.
std::vector<uint8_t> Ref_CaptureSnap(const char* server, const char* player);
