// What the level sends to clients outside the per-frame updates: reliable
// blocks with their back buffers, prints, stuffed commands, multicasts to
// the clients that can see or hear a point, sounds and particles, and the
// capture of console output for remote consoles and client commands.
//
// Reliable data never blocks the level: a block that does not fit the
// channel's message waits in up to MAX_BACK_BUFFERS back buffers, which
// move forward one per send; past the last one the client is marked
// overflowed and dropped at its next send.
#include <cstring>

#include "core/common.h"
#include "core/host.h"
#include "net/protocol.h"
#include "server/server.h"

namespace {

// The block being built between Begin and FinishWrite.
uint8_t block_buf[MAX_MSGLEN];
// Only one block exists for the whole server, so blocks cannot be nested or built for two clients
// at once. With allowoverflow set, a block that grows past MAX_MSGLEN is flagged, and
// ClientReliable_FinishWrite tests that flag.
sizebuf_t block = [] {
  sizebuf_t b;
  SZ_Init(&b, block_buf, sizeof block_buf);
  b.allowoverflow = true;
  return b;
}();

// Points cl->backbuf at storage slot n, so later writes land there. The caller keeps num_backbuf
// in step.
void StartBackBuffer(client_t* cl, int n) {
  SZ_Init(&cl->backbuf, cl->backbuf_data[n], MAX_MSGLEN);
  cl->backbuf_size[n] = 0;
}

// Takes one block and keeps it whole and in order. Once a back buffer is in use, later data must
// queue behind it even if the channel's message has room again, or the client would read messages
// out of sequence.
void QueueReliable(client_t* cl, const uint8_t* data, int len) {
  sizebuf_t* msg = &cl->netchan.message;
  // The extra 1 keeps at least one byte of the message free: with 10 bytes left, a block of 9 goes
  // in and a block of 10 starts a back buffer.
  if (cl->num_backbuf == 0 && msg->maxsize - msg->cursize >= len + 1) {
    SZ_Write(msg, data, len);
    return;
  }
  if (cl->num_backbuf == 0) {
    StartBackBuffer(cl, 0);
    cl->num_backbuf = 1;
  }
  // A block is not split between buffers. If the tail of the current one is too small, it stays
  // unused and the next buffer is opened.
  if (cl->backbuf.cursize + len > cl->backbuf.maxsize) {
    if (cl->num_backbuf == MAX_BACK_BUFFERS) {
      Com_Print("WARNING: MAX_BACK_BUFFERS for %s\n", cl->name);
      // The last buffer is emptied but num_backbuf stays at its limit, so calls made before the
      // drop still have a valid place to write.
      cl->backbuf.cursize = 0;
      cl->backbuf_size[cl->num_backbuf - 1] = 0;
      msg->overflowed = true;  // drops the client at its next send
      return;
    }
    StartBackBuffer(cl, cl->num_backbuf);
    ++cl->num_backbuf;
  }
  SZ_Write(&cl->backbuf, data, len);
  // cl->backbuf describes just the newest buffer; the size is mirrored here because
  // SV_ClientReliableCheckBackbuf works by index.
  cl->backbuf_size[cl->num_backbuf - 1] = cl->backbuf.cursize;
}

// The unreliable branch adds to the client's own datagram, which waits there until
// SendClientDatagram copies it into a packet.
void AppendTo(client_t* cl, const sizebuf_t* buf, bool reliable) {
  if (reliable) ClientReliableWrite_SZ(cl, buf->data, buf->cursize);
  else SZ_Write(&cl->datagram, buf->data, buf->cursize);
}

// The capture of console output (SV_BeginRedirect).
struct redirect_state_t {
  redirect_t target = RD_NONE;
  netadr_t to;                 // RD_PACKET: the requester
  client_t* client = nullptr;  // RD_CLIENT
  // The extra byte is for the terminator that FlushRedirect writes at text[len], which is needed
  // when the buffer is exactly full.
  char text[MAX_REDIRECT + 1];
  size_t len = 0;
};
redirect_state_t redirect;

// Sends the captured text and empties the buffer. The length is reset even when no branch matches,
// so text without a receiver is dropped rather than kept for the next redirect.
void FlushRedirect() {
  if (!redirect.len) return;
  redirect.text[redirect.len] = 0;
  if (redirect.target == RD_PACKET) {
    Netchan_OutOfBandPrint(NS_SERVER, redirect.to, "%c%s", A2C_PRINT, redirect.text);
  } else if (redirect.target == RD_CLIENT && redirect.client) {
    ClientReliableWrite_Begin(redirect.client, svc_print);
    ClientReliableWrite_Byte(redirect.client, PRINT_HIGH);
    ClientReliableWrite_String(redirect.client, redirect.text);
    ClientReliable_FinishWrite(redirect.client);
  }
  redirect.len = 0;
}

// Print hook that cuts long text into pieces of at most MAX_REDIRECT. With 10 characters held and
// MAX_REDIRECT + 5 arriving, it flushes the 10, copies MAX_REDIRECT, flushes again and keeps the
// last 5.
void RedirectPrint(const char* text) {
  size_t n = std::strlen(text);
  while (n) {
    if (redirect.len + n > MAX_REDIRECT) FlushRedirect();
    size_t take = n < MAX_REDIRECT ? n : MAX_REDIRECT;
    std::memcpy(redirect.text + redirect.len, text, take);
    redirect.len += take;
    text += take;
    n -= take;
  }
}

// Visibility rows have no bit for leaf 0, so bit 0 stands for leaf 1. Leaf 10 becomes 9, which is
// byte 1, bit 1. The early return also keeps the index from becoming -1.
bool LeafBitSet(const uint8_t* row, int leafnum) {
  if (leafnum == 0) return true;  // the solid leaf sees and hears everything
  --leafnum;
  return (row[leafnum >> 3] & (1 << (leafnum & 7))) != 0;
}

}  // namespace

// Starts a block by discarding whatever the shared buffer held. The client argument is ignored
// here and in the writers below; the one given to ClientReliable_FinishWrite decides who receives
// the block.
void ClientReliableWrite_Begin(client_t*, int c) {
  SZ_Clear(&block);
  MSG_WriteByte(&block, c);
}

// Queues the finished block as a unit. One that overflowed is dropped whole, since a cut message
// would make the client misread what follows.
void ClientReliable_FinishWrite(client_t* cl) {
  if (block.overflowed) {
    Com_Print("WARNING: reliable block too long for %s\n", cl->name);
    SZ_Clear(&block);
    return;
  }
  QueueReliable(cl, block.data, block.cursize);
  SZ_Clear(&block);
}

void ClientReliableWrite_Angle(client_t*, float f) { MSG_WriteAngle(&block, f); }
void ClientReliableWrite_Angle16(client_t*, float f) { MSG_WriteAngle16(&block, f); }
void ClientReliableWrite_Byte(client_t*, int c) { MSG_WriteByte(&block, c); }
void ClientReliableWrite_Char(client_t*, int c) { MSG_WriteChar(&block, c); }
void ClientReliableWrite_Float(client_t*, float f) { MSG_WriteFloat(&block, f); }
void ClientReliableWrite_Coord(client_t*, float f) { MSG_WriteCoord(&block, f); }
void ClientReliableWrite_Long(client_t*, int c) { MSG_WriteLong(&block, c); }
void ClientReliableWrite_Short(client_t*, int c) { MSG_WriteShort(&block, c); }
void ClientReliableWrite_String(client_t*, const char* s) { MSG_WriteString(&block, s); }

// Bypasses the shared block and queues at once, so the data must already consist of complete
// messages. Used between a Begin and its FinishWrite, it would arrive ahead of the open block.
void ClientReliableWrite_SZ(client_t* cl, const void* data, int len) {
  QueueReliable(cl, static_cast<const uint8_t*>(data), len);
}

// Moves at most the oldest back buffer into the channel's message, and only if it fits whole with
// a byte to spare. Otherwise nothing changes and the next call tries again.
void SV_ClientReliableCheckBackbuf(client_t* cl) {
  if (!cl->num_backbuf) return;
  sizebuf_t* msg = &cl->netchan.message;
  if (cl->backbuf_size[0] + msg->cursize >= msg->maxsize) return;
  Com_DevPrint("%s: backbuf %d bytes\n", cl->name, cl->backbuf_size[0]);
  SZ_Write(msg, cl->backbuf_data[0], cl->backbuf_size[0]);
  // Shifts the remaining buffers down one slot, so that slot 0 is again the oldest.
  for (int j = 1; j < cl->num_backbuf; ++j) {
    std::memcpy(cl->backbuf_data[j - 1], cl->backbuf_data[j], static_cast<size_t>(cl->backbuf_size[j]));
    cl->backbuf_size[j - 1] = cl->backbuf_size[j];
  }
  --cl->num_backbuf;
  if (cl->num_backbuf) {
    // The newest buffer has changed slots, so cl->backbuf must be pointed at it again and given
    // its fill size. With three buffers before the send, it moves from slot 2 to slot 1.
    SZ_Init(&cl->backbuf, cl->backbuf_data[cl->num_backbuf - 1], MAX_MSGLEN);
    cl->backbuf.cursize = cl->backbuf_size[cl->num_backbuf - 1];
  }
}

void SV_ClientPrintf(client_t* cl, int level, const char* fmt, ...) {
  if (level < cl->messagelevel) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(text, sizeof text, fmt, ap);
  va_end(ap);
  ClientReliableWrite_Begin(cl, svc_print);
  ClientReliableWrite_Byte(cl, level);
  ClientReliableWrite_String(cl, text);
  ClientReliable_FinishWrite(cl);
}

// The text is formatted once and goes to the server console whatever its level; the level filters
// only the clients.
void SV_BroadcastPrintf(int level, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(text, sizeof text, fmt, ap);
  va_end(ap);
  // The formatted text may itself contain percent signs, so it is passed as an argument and not as
  // the format.
  Com_Print("%s", text);
  for (client_t& cl : svs.clients) {
    if (cl.state < cs_connected || cl.bot || level < cl.messagelevel) continue;
    ClientReliableWrite_Begin(&cl, svc_print);
    ClientReliableWrite_Byte(&cl, level);
    ClientReliableWrite_String(&cl, text);
    ClientReliable_FinishWrite(&cl);
  }
}

// Goes into the shared reliable datagram, so clients receive it when that is next handed out, not
// during this call.
void SV_BroadcastCommand(const char* fmt, ...) {
  if (sv.state == ss_dead) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(text, sizeof text, fmt, ap);
  va_end(ap);
  MSG_WriteByte(&sv.reliable_datagram, svc_stufftext);
  MSG_WriteString(&sv.reliable_datagram, text);
}

// Delivers what the caller has already written to sv.multicast and then empties it, even if no
// client qualified. Bots and clients not yet spawned are passed over.
void SV_Multicast(const vec3_t origin, int to) {
  if (to < 0 || to >= MULTICAST_KINDS) Host_Error("SV_Multicast: bad to: %i", to);
  const uint8_t* mask = nullptr;
  bool phs = to == MULTICAST_PHS || to == MULTICAST_PHS_R;
  // Relies on the reliable kinds being numbered from MULTICAST_ALL_R upwards.
  bool reliable = to >= MULTICAST_ALL_R;
  // For the two kinds that address everyone the mask stays null, which skips the position test
  // below.
  if (phs) mask = CM_LeafPHS(CM_PointInLeaf(origin));
  else if (to == MULTICAST_PVS || to == MULTICAST_PVS_R) mask = CM_LeafPVS(CM_PointInLeaf(origin));

  for (client_t& cl : svs.clients) {
    if (cl.state != cs_spawned || cl.bot) continue;
    if (mask) {
      vec3_t eye, delta;
      VectorAdd(ED_Vector(cl.edict, FIELD_ORIGIN), ED_Vector(cl.edict, FIELD_VIEW_OFS), eye);
      VectorSubtract(eye, origin, delta);
      // Close enough to hear it through a wall.
      bool near = phs && VectorLength(delta) <= 1024;
      if (!near && !LeafBitSet(mask, CM_Leafnum(CM_PointInLeaf(eye)))) continue;
    }
    AppendTo(&cl, &sv.multicast, reliable);
  }
  SZ_Clear(&sv.multicast);
}

void SV_StartSound(edict_t* entity, int channel, const char* sample, int volume, float attenuation,
                   client_t* to_client) {
  if (volume < 0 || volume > 255) Host_Error("SV_StartSound: volume = %i", volume);
  if (attenuation < 0 || attenuation > 4) Host_Error("SV_StartSound: attenuation = %f", attenuation);
  if (channel < 0 || channel > 15) Host_Error("SV_StartSound: channel = %i", channel);

  int sound_num = SV_SoundIndex(sample);
  if (!sound_num) {
    Com_Print("SV_StartSound: %s not precached\n", sample);
    return;
  }

  // The channel argument carries the reliable request as a flag bit. It is read before the mask
  // below reduces the channel to its low three bits.
  bool reliable = (channel & CHAN_RELIABLE) != 0;
  bool use_phs = !reliable && sv_phs.value != 0;
  if (!use_phs) channel &= 7;

  int ent = NUM_FOR_EDICT(entity);
  // The entity number starts at bit 3, above the channel: entity 5 on channel 2 gives 5 * 8 + 2 =
  // 42. The flags added next tell the client which optional bytes follow; volume 255 and
  // attenuation 1 are the defaults and are left out.
  int field = (SV_TranslateEntnum(ent) << 3) | channel;
  if (volume != 255) field |= SND_VOLUME;
  if (attenuation != 1) field |= SND_ATTENUATION;

  vec3_t origin;
  const float* eorigin = ED_Vector(entity, FIELD_ORIGIN);
  // A brush model's origin need not lie inside it, so the sound comes from the middle of its box:
  // origin 0 with mins 100 and maxs 200 gives 150.
  if (PR_FloatToInt(ED_Float(entity, FIELD_SOLID)) == SOLID_BSP) {
    for (int i = 0; i < 3; ++i)
      origin[i] = eorigin[i] + 0.5f * (ED_Vector(entity, FIELD_MINS)[i] + ED_Vector(entity, FIELD_MAXS)[i]);
  } else {
    VectorCopy(eorigin, origin);
  }

  uint8_t data[64];
  sizebuf_t own;
  SZ_Init(&own, data, sizeof data);
  // A sound for one client is built in a local buffer, so the shared multicast buffer is left
  // untouched.
  sizebuf_t* msg = to_client ? &own : &sv.multicast;
  MSG_WriteByte(msg, svc_sound);
  MSG_WriteShort(msg, field);
  if (field & SND_VOLUME) MSG_WriteByte(msg, volume);
  if (field & SND_ATTENUATION) MSG_WriteByte(msg, static_cast<int>(attenuation * 64));
  MSG_WriteByte(msg, sound_num);
  for (int i = 0; i < 3; ++i) MSG_WriteCoord(msg, origin[i]);

  if (to_client) {
    AppendTo(to_client, &own, reliable);
    return;
  }
  if (reliable) SV_Multicast(origin, use_phs ? MULTICAST_PHS_R : MULTICAST_ALL_R);
  else SV_Multicast(origin, use_phs ? MULTICAST_PHS : MULTICAST_ALL);
}

void SV_StartParticle(const vec3_t org, const vec3_t dir, int color, int count, int replacement_te,
                      int replacement_count) {
  // The particle message is only understood by the local client; anyone
  // else gets the temporary entity that stands in for it.
  bool only_local = true;
  // One remote client is enough to switch the message for everybody, because a single multicast
  // serves them all.
  for (client_t& cl : svs.clients)
    if (cl.state >= cs_connected && !cl.bot && !NET_IsLocalAddress(cl.netchan.remote_address)) only_local = false;

  sizebuf_t* msg = &sv.multicast;
  if (only_local) {
    MSG_WriteByte(msg, svc_particle);
    for (int i = 0; i < 3; ++i) MSG_WriteCoord(msg, org[i]);
    for (int i = 0; i < 3; ++i) {
      // The direction is sent in sixteenths as a signed byte: -0.5 becomes -8, while 10 would be
      // 160 and is held at 127.
      int v = static_cast<int>(dir[i] * 16);
      MSG_WriteChar(msg, v > 127 ? 127 : v < -128 ? -128 : v);
    }
    MSG_WriteByte(msg, count);
    MSG_WriteByte(msg, color);
  } else if (replacement_te == TE_GUNSHOT || replacement_te == TE_BLOOD) {
    MSG_WriteByte(msg, svc_temp_entity);
    MSG_WriteByte(msg, replacement_te);
    MSG_WriteByte(msg, replacement_count);
    for (int i = 0; i < 3; ++i) MSG_WriteCoord(msg, org[i]);
  } else if (replacement_te == TE_EXPLOSION || replacement_te == TE_LIGHTNINGBLOOD) {
    MSG_WriteByte(msg, svc_temp_entity);
    MSG_WriteByte(msg, replacement_te);
    for (int i = 0; i < 3; ++i) MSG_WriteCoord(msg, org[i]);
  }
  SV_Multicast(org, MULTICAST_PVS);
}

// Appends to the reliable data shared by the clients. When it is full, the old content is queued
// first, which keeps the order; data larger than the whole buffer is then dropped.
void SV_ReliableDatagramWrite(const void* data, int len) {
  if (len <= 0) return;
  sizebuf_t* rd = &sv.reliable_datagram;
  if (rd->cursize + len > rd->maxsize) {
    // Full for this frame: what it holds goes to everybody now, in order.
    for (client_t& cl : svs.clients)
      if ((cl.state == cs_connected || cl.state == cs_spawned) && !cl.bot) ClientReliableWrite_SZ(&cl, rd->data, rd->cursize);
    SZ_Clear(rd);
    if (len > rd->maxsize) return;
  }
  SZ_Write(rd, data, len);
}

// Remembers the current net_from and host_client, so the output still reaches the requester if
// those globals change before the redirect ends.
void SV_BeginRedirect(redirect_t target) {
  redirect.target = target;
  redirect.to = net_from;
  redirect.client = host_client;
  redirect.len = 0;
  Com_SetPrintHook(RedirectPrint);
}

// The flush must come before the target is reset, or the remaining text would have no receiver and
// be lost.
void SV_EndRedirect() {
  FlushRedirect();
  redirect.target = RD_NONE;
  Com_ClearPrintHook();
}

redirect_t SV_Redirected() { return redirect.target; }
