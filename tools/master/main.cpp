// tarnex-master [-ip address] [-port n] [-expiry seconds]
//
// A master server for a cluster of game servers (see master.h for what it
// takes and answers). It listens on UDP (all interfaces and port 27000 by
// default) until "quit" is typed on its standard input or it gets SIGTERM;
// "list" prints the servers it knows. Exit code 0 after quit, 1 when the
// socket cannot be opened, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/udp.h"
#include "tools/master/master.h"

namespace {

constexpr int WAIT_MS = 50;
constexpr int MAX_DATAGRAM = 8192;
constexpr size_t MAX_CONSOLE_LINE = 256;

void Print(const std::string& text) { Plat_ConsoleWrite(text.data(), text.size()); }

int Usage() {
  std::fprintf(stderr, "usage: tarnex-master [-ip address] [-port n] [-expiry seconds]\n");
  return 2;
}

void PrintList(const master_t& m) {
  Print(std::to_string(m.servers.size()) + " servers\n");
  for (const master_server_t& s : m.servers)
    Print("  " + Master_AddrText(s.addr) + "  " + std::to_string(s.clients) + " clients\n");
}

// Console lines, read as they come without blocking.
class Console {
 public:
  // The next completed line, or false.
  bool Line(std::string* out) {
    char c;
    for (;;) {
      int n = Plat_ConsoleRead(&c, 1);
      if (n <= 0) return false;  // nothing waiting, or input closed: the master goes on
      if (c == '\n' || c == '\r') {
        if (partial_.empty()) continue;
        *out = partial_;
        partial_.clear();
        return true;
      }
      if (partial_.size() < MAX_CONSOLE_LINE) partial_ += c;
    }
  }

 private:
  std::string partial_;
};

}  // namespace

int main(int argc, char** argv) {
  udp_addr_t bind;
  bool bind_given = false;
  int port = MASTER_PORT;
  master_t master;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    char* end;
    if (a == "-ip") {
      if (!Plat_ParseIPv4(v, bind.ip)) return Usage();
      bind_given = true;
    } else if (a == "-port") {
      long p = std::strtol(v, &end, 10);
      if (*end || p < 1 || p > 65535) return Usage();
      port = static_cast<int>(p);
    } else if (a == "-expiry") {
      double s = std::strtod(v, &end);
      if (*end || !(s > 0)) return Usage();
      master.expiry = s;
    } else {
      return Usage();
    }
  }

  udp_open_error_t err;
  int os_error = 0;
  udp_socket_t sock = Plat_UdpOpen(bind_given ? bind.ip : nullptr, static_cast<uint16_t>(port), &err, &os_error);
  if (!sock.IsOpen()) {
    std::fprintf(stderr, "tarnex-master: can't open UDP port %d: %s\n", port, Plat_ErrorString(os_error));
    return 1;
  }
  Plat_ConsoleInit();
  Plat_InstallSignalHandlers();
  bind.port = Plat_UdpLocalPort(sock);
  Print("Master server listening on " + Master_AddrText(bind) + "\n");

  Console console;
  std::vector<uint8_t> buf(MAX_DATAGRAM);
  std::vector<master_reply_t> replies;
  for (;;) {
    std::string line;
    while (console.Line(&line)) {
      if (line == "quit") {
        Print("Master server stopped\n");
        return 0;
      }
      if (line == "list") PrintList(master);
      else Print("Commands: list, quit\n");
    }
    if (Plat_TakeQuitRequest()) {
      Print("Master server stopped\n");
      return 0;
    }

    Plat_UdpWait(sock, WAIT_MS);
    double now = Plat_MonotonicSeconds();
    for (;;) {
      udp_addr_t from;
      int length = 0;
      udp_status_t st = Plat_UdpRecv(sock, buf.data(), static_cast<int>(buf.size()), &from, &length, &os_error);
      if (st == udp_status_t::would_block) break;
      if (st == udp_status_t::conn_refused) continue;  // an earlier reply's peer was gone: read on
      if (st != udp_status_t::ok) break;
      if (length > static_cast<int>(buf.size())) continue;  // oversize: no request is that long
      replies.clear();
      master_event_t ev = Master_HandlePacket(&master, from, std::span<const uint8_t>(buf.data(), length), now,
                                              &replies);
      const std::string who = Master_AddrText(from);
      switch (ev) {
        case master_event_t::added: Print("Added " + who + "\n"); break;
        case master_event_t::removed: Print("Removed " + who + " (shut down)\n"); break;
        case master_event_t::full: Print("List full: ignored " + who + "\n"); break;
        case master_event_t::list:
          Print("Sent the list (" + std::to_string(master.servers.size()) + " servers) to " + who + "\n");
          break;
        default: break;
      }
      for (const master_reply_t& r : replies)
        Plat_UdpSend(sock, r.data.data(), static_cast<int>(r.data.size()), r.to, &os_error);
    }
    for (const master_server_t& s : Master_Expire(&master, now))
      Print("Removed " + Master_AddrText(s.addr) + " (no heartbeat)\n");
  }
}
