// Addresses for the tests' tables and segments.
#pragma once

#include <cstdint>

#include "capture/wire/link.h"

namespace nbl::test {

inline IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress ip;
  ip.family = 4;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

}  // namespace nbl::test
