// UDP datagram sockets over IPv4, and host name lookup.
//
// Sockets are non-blocking and close-on-exec, bound without address reuse
// (a busy port must fail so that the caller can move to another). Receives
// report the datagram's true length, so the caller can tell a datagram
// that did not fit from one that filled the buffer exactly. Errors come
// back as a small status plus the OS error number for messages.
#pragma once

#include <cstdint>

// Address and port as the wire holds them: ip[0] is the first dotted number,
// port is in host order here (callers convert).
struct udp_addr_t {
  uint8_t ip[4] = {0, 0, 0, 0};
  uint16_t port = 0;
};

enum class udp_status_t {
  ok,
  would_block,     // nothing waiting, or the send would block
  conn_refused,    // an earlier datagram was refused by its destination
  addr_not_avail,  // the destination cannot be reached from this host
  error,           // anything else; see the error number
};

enum class udp_open_error_t { none, socket, nonblock, bind };

// Owns one socket descriptor; closed when it goes away.
class udp_socket_t {
 public:
  udp_socket_t() = default;
  explicit udp_socket_t(int fd) : fd_(fd) {}
  ~udp_socket_t() { Close(); }
  udp_socket_t(udp_socket_t&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  udp_socket_t& operator=(udp_socket_t&& o) noexcept;
  udp_socket_t(const udp_socket_t&) = delete;
  udp_socket_t& operator=(const udp_socket_t&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
};

// Opens a socket bound to port (0: any free port) on the interface bind_ip
// (null: all interfaces). On failure the socket is closed and *error says
// which step failed, *os_error its error number.
udp_socket_t Plat_UdpOpen(const uint8_t* bind_ip, uint16_t port, udp_open_error_t* error, int* os_error);
// The port the socket is bound to (host order), 0 when unknown.
uint16_t Plat_UdpLocalPort(const udp_socket_t& sock);
// Receives one datagram into buf. *length is the datagram's true length,
// which exceeds size when the datagram was cut.
udp_status_t Plat_UdpRecv(const udp_socket_t& sock, uint8_t* buf, int size, udp_addr_t* from, int* length,
                          int* os_error);
udp_status_t Plat_UdpSend(const udp_socket_t& sock, const void* data, int length, const udp_addr_t& to,
                          int* os_error);
// Waits until the socket is readable or ms milliseconds pass.
void Plat_UdpWait(const udp_socket_t& sock, int ms);

// Dotted IPv4 text to bytes; false when the text is not one.
bool Plat_ParseIPv4(const char* text, uint8_t ip[4]);
// First IPv4 address of a host name; false when the lookup fails.
bool Plat_ResolveIPv4(const char* name, uint8_t ip[4]);
// The OS's text for an error number.
const char* Plat_ErrorString(int os_error);
