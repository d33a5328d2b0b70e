#include "platform/signals.h"

namespace nbl {

void WatchReopenRequests(std::atomic<bool>* /*flag*/) {}

}  // namespace nbl
