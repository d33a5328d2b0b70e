#include <sys/resource.h>
#include <unistd.h>

#include "platform/threads.h"

namespace nbl {

void YieldToCapture() {
  // Linux keeps the nice value per thread, and a program started by this
  // thread inherits it. 19 is the lowest share: the capture thread, at the
  // default 0, then wins a core at once when a frame wakes it.
  constexpr int kBackground = 19;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackground);
}

}  // namespace nbl
