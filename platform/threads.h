// Scheduling of the program's helper threads.
#pragma once

namespace nbl {

// Puts the calling thread, and the programs it starts from now on, behind the
// capture: on a busy server the status tool and the resolver must not take
// the core that empties the capture ring. Best effort; nothing is said when
// the system refuses.
void YieldToCapture();

}  // namespace nbl
