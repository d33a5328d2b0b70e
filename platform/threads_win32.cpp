#include <windows.h>

#include "platform/threads.h"

namespace nbl {

void YieldToCapture() {
  // The server's lists are built by the Server service; this thread only
  // waits for them, so lowering it is all there is to do.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

}  // namespace nbl
