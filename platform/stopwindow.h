// Windows: the wrapper that runs the program as a service asks it to end with
// window messages (close, system close, quit, end of session) sent to the
// program's top-level windows. The console window belongs to the console
// host, not to the program, so the program keeps a hidden top-level window of
// its own, served by a thread of its own, that turns those messages into a
// stop request.
#pragma once

#include <atomic>

namespace nbl {

// Starts the window's thread; each close message then sets *flag. The window
// lives as long as the process. False when it could not be made.
bool OpenStopWindow(std::atomic<bool>* flag);

// The window's class name and title, by which tools and tests find it.
inline constexpr const char* kStopWindowClass = "NimbrelStopWindow";
inline constexpr const char* kStopWindowTitle = "Nimbrel";

}  // namespace nbl
