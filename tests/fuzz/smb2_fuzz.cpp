// SMB2 messages straight to the handlers: each message is placed behind a
// fixed, valid Ethernet/IPv4/TCP/NetBIOS header of one connection between the
// known client (10.99.0.2:49152) and the server (10.99.0.1:445), so that the
// fuzzer spends its time on the SMB2 header and bodies rather than on
// finding the lower headers. The frames then take the pipeline's path
// (loop head, handlers, row queue, sinks) on a fresh record per input.
//
// An input is one message or a sequence of them, each: one byte of flags,
// two bytes of length (big-endian), then the message (SMB2 header and body);
// a message whose length runs past the end of the input takes what remains.
// Flags: bit 0 set, server to client (a response); bits 1-7, the wire length
// exceeds the captured bytes by that many times 512 bytes. Inputs of odd
// length run with every trace on, the others with traces off.
//
// Replaying a finding runs the same input on the same fresh record:
//   build-fuzz/tests/fuzz/smb2_fuzz crash-<sha1>
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_app.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nbl::fuzz::WarmUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nbl::fuzz::App app(nbl::fuzz::TraceLevelOf(size));
  nbl::fuzz::Feeder feed(*app);
  size_t at = 0;
  while (size - at >= 3) {
    const uint8_t flags = data[at];
    size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (len > size - at) len = size - at;
    feed.Message((flags & 1) != 0, data + at, len, static_cast<uint32_t>(flags >> 1) * 512u);
    at += len;
  }
  app->rows.ReleaseAll();
  return 0;
}
