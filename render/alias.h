// Alias models ("KAPO", see render/modelfile.h): loading a file into the
// structures the renderer uploads and draws. The loader checks every
// count, index and size against the file (a bad file ends the game with a
// message naming the model), fills each skin's background, turns the
// triangles into strips and fans, and stores every pose's vertices in the
// order the drawing walks them.
//
// Skins leave here as images ready for the texture manager: identifier
// "<model>_<skin>" (a group member "<model>_<skin>_<member>"), flags
// TEX_MIPMAP | TEX_MODEL (the uploader adds TEX_NOSCALE when
// `gl_scaleModelTextures` is 0), and a fullbright layer "@fb_<identifier>"
// with TEX_FULLBRIGHTMASK wherever the image has an index above 223.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/modelfile.h"
#include "render/teximage.h"

struct trivertx_t {
  uint8_t v[3] = {0, 0, 0};
  uint8_t lightnormalindex = 0;
};

struct alias_stvert_t {
  int onseam = 0;
  int s = 0, t = 0;
};

struct alias_triangle_t {
  int facesfront = 1;
  int vertindex[3] = {0, 0, 0};
};

struct alias_frame_t {
  int firstpose = 0;
  int numposes = 0;
  float interval = 0;  // a group's first interval
  trivertx_t bboxmin, bboxmax;
  char name[ALIAS_FRAME_NAME_SIZE + 1] = {};  // a group's first member's
};

struct alias_skin_t {
  std::vector<tex_image_t> images;  // one, or each member of a group
  std::vector<bool> fullbright;     // per image: upload its fullbright layer too
  int steps[4] = {0, 0, 0, 0};      // the image of each animation step
};

// The drawing form of the mesh: commands of vertices in order-list order.
struct alias_mesh_t {
  std::vector<int> counts;  // per command: vertices, positive a strip, negative a fan
  std::vector<float> st;    // per order-list vertex: s, t in 0..1
  std::vector<int> order;   // per order-list vertex: its vertex index
};

struct alias_model_t {
  std::string name;
  int aliastype = 0;
  uint16_t crc = 0;  // CRC_Block of the file, for alias types 1 and 2
  float scale[3] = {0, 0, 0};
  float scale_origin[3] = {0, 0, 0};
  float boundingradius = 0;
  float eyeposition[3] = {0, 0, 0};
  int numskins = 0, skinwidth = 0, skinheight = 0;
  int numverts = 0, numtris = 0, numframes = 0, numposes = 0;
  int synctype = 0, flags = 0;
  int size = 0;  // the file's size divided by 11
  std::vector<alias_skin_t> skins;
  std::vector<alias_stvert_t> stverts;
  std::vector<alias_triangle_t> triangles;
  std::vector<alias_frame_t> frames;
  alias_mesh_t mesh;
  std::vector<trivertx_t> poses;  // numposes * mesh.order.size(), in order-list order
  // The player model's own skin for colour translation (skinwidth x
  // skinheight); only kept when it holds the 296 x 194 region translation
  // reads and at most 64000 bytes.
  std::vector<uint8_t> player_skin;
  float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};
  float radius = 0;
};

// 1 player, 2 eyes, 3 flames, 4 and 5 lightning bolts, 0 anything else.
int Mod_AliasType(const char* name);

// Loads the model file of that name; Host_Error on a bad file.
void Mod_LoadAliasModel(const char* name, std::span<const uint8_t> file, alias_model_t* out);

// Fills the background around the skin's top-left pixel with the colour
// that borders it, so filtering does not bleed the background in.
void Skin_FillBackground(uint8_t* skin, int width, int height);

// Strips and fans covering every triangle once.
void Alias_BuildMesh(std::span<const alias_triangle_t> triangles, std::span<const alias_stvert_t> stverts,
                     int skinwidth, int skinheight, alias_mesh_t* out);
