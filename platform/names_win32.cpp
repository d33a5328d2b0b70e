#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/names.h"

namespace nbl {

void NetworkStartup() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);  // kept for the whole run
}

int ResolveHostName(const char* address, char* host, size_t cap) {
  std::memset(host, 0, cap);
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    len = sizeof *v6;
  } else {
    return WSAGetLastError();
  }
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, static_cast<DWORD>(cap),
                       nullptr, 0, NI_NAMEREQD);
  if (rc != 0) std::memset(host, 0, cap);
  return rc;
}

}  // namespace nbl
