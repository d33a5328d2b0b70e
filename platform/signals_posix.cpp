#include <signal.h>

#include "platform/signals.h"

namespace nbl {

namespace {
// A signal handler can reach the program only through a static.
std::atomic<bool>* g_reopenFlag = nullptr;
void OnReopenSignal(int) {
  if (g_reopenFlag != nullptr) g_reopenFlag->store(true);
}
}  // namespace

void WatchReopenRequests(std::atomic<bool>* flag) {
  g_reopenFlag = flag;
  struct sigaction sa = {};
  sa.sa_handler = OnReopenSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a capture read goes on; the loop sees the flag at its next turn
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace nbl
