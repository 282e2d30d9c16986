// POSIX back end of the UDP service.
#include "platform/udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// Opens non-blocking IPv4 datagram sockets, moves datagrams through them and turns host text into
// address bytes. Plat_UdpOpen returns an owning udp_socket_t whose descriptor the other socket
// calls borrow. ToSockaddr puts the caller's host-order port into network order on the way out,
// and Plat_UdpRecv converts it back on the way in. Failed sends and receives go through MapErrno,
// which sorts errno into a small status while the raw number is returned beside it.
udp_socket_t& udp_socket_t::operator=(udp_socket_t&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void udp_socket_t::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second Close harmless; otherwise the destructor could close a
  // descriptor number reused elsewhere.
  fd_ = -1;
}

namespace {

sockaddr_in ToSockaddr(const udp_addr_t& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  // The address bytes are already in network order, so they are copied unswapped.
  std::memcpy(&s.sin_addr.s_addr, a.ip, 4);
  s.sin_port = htons(a.port);
  return s;
}

udp_status_t MapErrno(int e) {
  // An interrupted call counts as would_block, so the caller simply tries again later.
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return udp_status_t::would_block;
  if (e == ECONNREFUSED) return udp_status_t::conn_refused;
  if (e == EADDRNOTAVAIL) return udp_status_t::addr_not_avail;
  return udp_status_t::error;
}

}  // namespace

udp_socket_t Plat_UdpOpen(const uint8_t* bind_ip, uint16_t port, udp_open_error_t* error, int* os_error) {
  *error = udp_open_error_t::none;
  *os_error = 0;
  udp_socket_t sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock.IsOpen()) {
    *error = udp_open_error_t::socket;
    *os_error = errno;
    return sock;
  }
  int flags = fcntl(sock.fd(), F_GETFL);
  if (flags < 0 || fcntl(sock.fd(), F_SETFL, flags | O_NONBLOCK) < 0) {
    *error = udp_open_error_t::nonblock;
    *os_error = errno;
    sock.Close();
    return sock;
  }
  udp_addr_t local;
  if (bind_ip) std::memcpy(local.ip, bind_ip, 4);
  local.port = port;
  sockaddr_in sa = ToSockaddr(local);
  if (!bind_ip) sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    *error = udp_open_error_t::bind;
    *os_error = errno;
    // Close comes after errno is saved, because close may overwrite it.
    sock.Close();
  }
  return sock;
}

uint16_t Plat_UdpLocalPort(const udp_socket_t& sock) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (!sock.IsOpen() || getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
  return ntohs(sa.sin_port);
}

udp_status_t Plat_UdpRecv(const udp_socket_t& sock, uint8_t* buf, int size, udp_addr_t* from, int* length,
                          int* os_error) {
  sockaddr_in sa{};
  socklen_t salen = sizeof sa;
  // MSG_TRUNC makes the kernel report the datagram's real length even when
  // it cut the datagram to fit the buffer.
  ssize_t r = ::recvfrom(sock.fd(), buf, static_cast<size_t>(size), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &salen);
  if (r < 0) {
    *os_error = errno;
    *length = 0;
    return MapErrno(errno);
  }
  *os_error = 0;
  *length = r > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(r);
  // For a 2000-byte datagram and a size of 1400, *length is 2000 but buf holds 1400 bytes. *from
  // is written on success alone.
  std::memcpy(from->ip, &sa.sin_addr.s_addr, 4);
  from->port = ntohs(sa.sin_port);
  return udp_status_t::ok;
}

udp_status_t Plat_UdpSend(const udp_socket_t& sock, const void* data, int length, const udp_addr_t& to,
                          int* os_error) {
  sockaddr_in sa = ToSockaddr(to);
  ssize_t r = ::sendto(sock.fd(), data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                       sizeof sa);
  if (r < 0) {
    *os_error = errno;
    return MapErrno(errno);
  }
  *os_error = 0;
  return udp_status_t::ok;
}

void Plat_UdpWait(const udp_socket_t& sock, int ms) {
  if (!sock.IsOpen()) {
    if (ms > 0) {
      // With no descriptors to watch, poll acts as a plain sleep, so a caller's loop keeps its
      // pace without a socket.
      pollfd none{};
      ::poll(&none, 0, ms);
    }
    return;
  }
  // A negative ms waits without limit. A signal or socket error can also end the wait early, and
  // the result is not reported.
  pollfd p{sock.fd(), POLLIN, 0};
  ::poll(&p, 1, ms);
}

bool Plat_ParseIPv4(const char* text, uint8_t ip[4]) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  std::memcpy(ip, &a.s_addr, 4);
  return true;
}

bool Plat_ResolveIPv4(const char* name, uint8_t ip[4]) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // This lookup can block while the resolver waits for an answer.
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  bool ok = false;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sa;
      // Copying into a local sockaddr_in avoids reading ai_addr through a pointer of another type.
      std::memcpy(&sa, p->ai_addr, sizeof sa);
      std::memcpy(ip, &sa.sin_addr.s_addr, 4);
      ok = true;
      break;
    }
  }
  freeaddrinfo(res);
  return ok;
}

const char* Plat_ErrorString(int os_error) { return std::strerror(os_error); }
