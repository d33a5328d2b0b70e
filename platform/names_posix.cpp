#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/names.h"

namespace nbl {

void NetworkStartup() {}

int ResolveHostName(const char* address, char* host, size_t cap) {
  std::memset(host, 0, cap);
  struct sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<struct sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<struct sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    len = sizeof *v6;
  } else {
    return EAI_NONAME;
  }
  int rc = getnameinfo(reinterpret_cast<struct sockaddr*>(&ss), len, host,
                       static_cast<socklen_t>(cap), nullptr, 0, NI_NAMEREQD);
  if (rc != 0) std::memset(host, 0, cap);
  return rc;
}

}  // namespace nbl
