// The whole pipeline: frame sequences through the loop head, the SMB2 views,
// the tree and file handlers, the row queue and the sinks (console echo, CSV),
// on a fresh program record per input (fuzz_app.h).
//
// An input is a sequence of frames, each: two bytes of length (big-endian),
// two bytes by which the wire length exceeds the captured bytes (big-endian),
// then the captured bytes; a frame whose length runs past the end of the
// input takes what remains. Inputs of odd length run with every trace on
// (DBGmode 5, DBGmodePrt 5), the others with traces off.
//
// Replaying a finding runs the same input on the same fresh record:
//   build-fuzz/tests/fuzz/pipeline_fuzz crash-<sha1>
// and a whole folder of inputs once each, without fuzzing:
//   build-fuzz/tests/fuzz/pipeline_fuzz -runs=0 DIR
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
  while (size - at >= 4) {
    size_t len = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    uint32_t extra = static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    if (len > size - at) len = size - at;
    feed.Frame(data + at, len, extra);
    at += len;
  }
  app->rows.ReleaseAll();
  return 0;
}
