// Files between the server and a client: downloads of game data the
// client lacks, a chunk per request, and the upload of a screenshot the
// server asked for.
//
// A download name comes from the client: it must be a plain relative path
// inside a data directory the operator allows, and never a configuration
// or log file (those may hold passwords). An upload goes only to the file
// the server named when it asked, and its sizes are checked against the
// datagram before a byte is read.
#include <cstring>

#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_local.h"

namespace {

// Kinds of file never served, whatever the directory.
constexpr const char* PRIVATE_EXTENSIONS[] = {"cfg", "rc", "log"};

void Stuff(client_t* cl, const char* text) {
  ClientReliableWrite_Begin(cl, svc_stufftext);
  ClientReliableWrite_String(cl, text);
  ClientReliable_FinishWrite(cl);
}

void RefuseDownload(client_t* cl) {
  ClientReliableWrite_Begin(cl, svc_download);
  ClientReliableWrite_Short(cl, -1);
  ClientReliableWrite_Byte(cl, 0);
  ClientReliable_FinishWrite(cl);
}

const cvar_t* PermissionFor(const char* name) {
  struct {
    const char* dir;
    const cvar_t* var;
  } const dirs[] = {{"skins/", &allow_download_skins}, {"progs/", &allow_download_models},
                    {"sound/", &allow_download_sounds}, {"maps/", &allow_download_maps},
                    {"gfx/", &allow_download_gfx}};
  for (const auto& d : dirs)
    if (std::strncmp(name, d.dir, std::strlen(d.dir)) == 0) return d.var;
  return &allow_download_other;
}

bool DownloadAllowed(const char* name) {
  if (allow_download.value == 0 || std::strstr(name, "..") || name[0] == '.' || !std::strchr(name, '/')) return false;
  if (!FS_IsSafeGamePath(name)) return false;
  const char* ext = Path_Ext(name);
  for (const char* bad : PRIVATE_EXTENSIONS)
    if (Str_CompareNoCase(ext, bad) == 0) return false;
  return PermissionFor(name)->value != 0;
}

}  // namespace

void SV_CloseTransfers(client_t* cl) {
  if (cl->download) std::fclose(cl->download);
  cl->download = nullptr;
  if (cl->upload) std::fclose(cl->upload);
  cl->upload = nullptr;
}

void SV_BeginDownload(client_t* cl, const char* requested) {
  char name[MAX_OSPATH];
  if (Str_Copy(name, requested) >= sizeof name) {
    RefuseDownload(cl);
    return;
  }
  for (char* p = name; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  if (!DownloadAllowed(name)) {
    RefuseDownload(cl);
    return;
  }
  if (cl->download) {
    std::fclose(cl->download);
    cl->download = nullptr;
  }
  FILE* f = nullptr;
  int size = FS_OpenRead(name, &f);
  if (size >= 0 && fs_file_from_pack && std::strncmp(name, "maps/", 5) == 0 && allow_download_pakmaps.value == 0) {
    std::fclose(f);
    RefuseDownload(cl);
    return;
  }
  if (size < 0 || !f) {
    Com_Print("Couldn't download %s to %s\n", name, cl->name);
    RefuseDownload(cl);
    return;
  }
  cl->download = f;
  cl->download_size = size;
  cl->download_sent = 0;
  SV_NextDownload(cl);
  Com_Print("Downloading %s to %s\n", name, cl->name);
}

void SV_NextDownload(client_t* cl) {
  if (!cl->download) return;
  int want = cl->download_size - cl->download_sent;
  if (want > MAX_DOWNLOAD_CHUNK) want = MAX_DOWNLOAD_CHUNK;
  uint8_t chunk[MAX_DOWNLOAD_CHUNK];
  int got = want > 0 ? static_cast<int>(std::fread(chunk, 1, static_cast<size_t>(want), cl->download)) : 0;
  if (got < want) {
    // The file changed under us: the client must not keep a cut copy.
    SV_CloseTransfers(cl);
    RefuseDownload(cl);
    return;
  }
  cl->download_sent += got;
  int size = cl->download_size ? cl->download_size : 1;
  int percent = static_cast<int>(static_cast<int64_t>(cl->download_sent) * 100 / size);

  uint8_t data[MAX_DOWNLOAD_CHUNK + 8];
  sizebuf_t msg;
  SZ_Init(&msg, data, sizeof data);
  MSG_WriteByte(&msg, svc_download);
  MSG_WriteShort(&msg, got);
  MSG_WriteByte(&msg, percent);
  SZ_Write(&msg, chunk, got);
  ClientReliableWrite_SZ(cl, msg.data, msg.cursize);

  if (cl->download_sent >= cl->download_size) {
    std::fclose(cl->download);
    cl->download = nullptr;
  }
}

bool SV_ReadUpload(client_t* cl) {
  int size = MSG_ReadShort();
  int percent = MSG_ReadByte();
  if (msg_badread || size < 0 || size > MSG_Remaining()) return false;
  const uint8_t* data = net_message.data + msg_readcount;
  msg_readcount += size;

  if (!cl->upload_name[0]) {
    SV_ClientPrintf(cl, PRINT_HIGH, "%s", "Upload denied\n");
    Stuff(cl, "stopul\n");
    return true;
  }
  if (!cl->upload) {
    cl->upload = FS_OpenWrite(cl->upload_name);
    if (!cl->upload) {
      Com_Print("Can't create %s\n", cl->upload_name);
      Stuff(cl, "stopul\n");
      cl->upload_name[0] = 0;
      return true;
    }
    Com_Print("Receiving %s from %d...\n", cl->upload_name, cl->userid);
    if (cl->remote_snap)
      Netchan_OutOfBandPrint(NS_SERVER, cl->snap_from, "%cServer receiving %s from %d...\n", A2C_PRINT,
                             cl->upload_name, cl->userid);
  }
  if (size) std::fwrite(data, 1, static_cast<size_t>(size), cl->upload);
  Com_DevPrint("UPLOAD: %d received\n", size);

  if (percent != 100) {
    Stuff(cl, "nextul\n");
    return true;
  }
  std::fclose(cl->upload);
  cl->upload = nullptr;
  Com_Print("%s upload completed.\n", cl->upload_name);
  if (cl->remote_snap) {
    const char* after = std::strchr(cl->upload_name, '/');
    Netchan_OutOfBandPrint(NS_SERVER, cl->snap_from, "%c%s upload completed.\nTo download, enter:\ndownload %s\n",
                           A2C_PRINT, cl->upload_name, after ? after + 1 : cl->upload_name);
  }
  cl->upload_name[0] = 0;
  return true;
}
