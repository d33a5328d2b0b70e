// Request names as the server resolves them: "." and ".." components taken
// out inside the share, so that a row names the file the server opened and
// the disk is never looked at above the share's folder.
#pragma once

#include <string>

namespace nbl {

enum class NameResolution {
  kAsSent,    // no dot component, no empty one: the name stands
  kResolved,  // the name was rewritten to the file it names
  kClimbs,    // a ".." above the share's root: the server refuses it
};

// Both separators count (a server takes '/' as '\'); empty components go, as
// the server collapses them. A climbing name is left as sent.
NameResolution ResolveDotComponents(std::u16string& name);

}  // namespace nbl
