// Who the wire says a session is: the user, domain and workstation of its
// NTLMSSP AUTHENTICATE, bound to the SessionId when the server accepted it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nbl {

struct WireIdentity {
  std::u16string user, domain, workstation;
  int64_t boundAtMs = 0;
  bool anonymous = false;
};

class WireIdentities {
 public:
  const WireIdentity* Find(std::u16string_view /*clientIp*/, uint64_t /*sessionId*/) const {
    return nullptr;
  }
};

}  // namespace nbl
