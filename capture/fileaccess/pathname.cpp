#include "capture/fileaccess/pathname.h"

#include <string_view>
#include <vector>

namespace nbl {

NameResolution ResolveDotComponents(std::u16string& name) {
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  // Most names have no dot component and no doubled or '/' separator: they
  // are left without a copy.
  bool plain = !name.empty() && !separator(name.front()) && !separator(name.back());
  for (size_t i = 0; plain && i < name.size(); ++i) {
    if (name[i] == u'/' || (name[i] == u'\\' && i + 1 < name.size() && name[i + 1] == u'\\'))
      plain = false;
    if (name[i] == u'.' && (i == 0 || name[i - 1] == u'\\')) plain = false;
  }
  if (plain) return NameResolution::kAsSent;

  std::vector<std::u16string_view> parts;
  const std::u16string_view all(name);
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    while (j < all.size() && !separator(all[j])) ++j;
    const std::u16string_view part = all.substr(i, j - i);
    if (part == u"..") {
      if (parts.empty()) return NameResolution::kClimbs;
      parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string resolved;
  for (std::u16string_view p : parts) {
    if (!resolved.empty()) resolved += u'\\';
    resolved += p;
  }
  if (resolved == name) return NameResolution::kAsSent;
  name = std::move(resolved);
  return NameResolution::kResolved;
}

}  // namespace nbl
