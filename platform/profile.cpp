// The profile parser, built on both platforms: the snapshot reads with it
// everywhere, the POSIX free functions and writer with it as well.
#include "platform/profile.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/profile_lines.h"

namespace nbl {
namespace profile_lines {

bool ReadLines(const char* path, ProfileText* text, int* err) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err != nullptr) *err = errno != 0 ? errno : EIO;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  for (size_t i = 0; i < all.size(); ++i) {
    const auto c = static_cast<unsigned char>(all[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
      text->binaryAt = i;
      break;
    }
  }
  if (all.find("\r\n") != std::string::npos) text->eol = "\r\n";
  text->endsWithEol = all.empty() || all.back() == '\n';
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text->lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool SectionName(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

bool Entry(const std::string& line, std::string* key, std::string* value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace profile_lines

using profile_lines::SameName;

ProfileSnapshot ProfileSnapshot::Load(const char* file) {
  ProfileSnapshot snap;
  profile_lines::ProfileText text;
  if (file == nullptr) {
    snap.openError_ = ENOENT;
    return snap;
  }
  if (!profile_lines::ReadLines(file, &text, &snap.openError_)) return snap;
  snap.openError_ = 0;
  snap.binaryAt_ = text.binaryAt;
  std::string name, key, value;
  for (size_t i = 0; i < text.lines.size(); ++i) {
    std::string line = text.lines[i];
    // A UTF-8 byte order mark is no part of the first line.
    if (i == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (profile_lines::SectionName(line, &name)) {
      snap.sections_.push_back({name, {}});
    } else if (profile_lines::Entry(line, &key, &value)) {
      if (snap.sections_.empty()) continue;  // before any section: read by nobody
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      snap.sections_.back().entries.push_back({key, value});
    } else {
      const std::string t = profile_lines::Trim(line);
      if (snap.strayLine_ == 0 && !t.empty() && t[0] != ';' && t[0] != '#') {
        snap.strayLine_ = i + 1;
        snap.strayText_ = t;
      }
    }
  }
  return snap;
}

bool ProfileSnapshot::HasSection(const char* section) const {
  for (const Section& s : sections_)
    if (SameName(s.name, section)) return true;
  return false;
}

const std::string* ProfileSnapshot::Find(const char* section, const char* key) const {
  if (section == nullptr || key == nullptr) return nullptr;
  for (const Section& s : sections_) {
    if (!SameName(s.name, section)) continue;
    for (const Entry& e : s.entries)
      if (SameName(e.key, key)) return &e.value;
    return nullptr;  // only the first section of a repeated name counts
  }
  return nullptr;
}

size_t ProfileSnapshot::GetString(const char* section, const char* key, const char* def, char* out,
                                  size_t cap) const {
  if (out == nullptr || cap == 0) return 0;
  const std::string* found = Find(section, key);
  std::string v = found ? *found : profile_lines::Trim(def ? def : "");
  size_t n = v.size() < cap - 1 ? v.size() : cap - 1;
  std::memcpy(out, v.data(), n);
  out[n] = 0;
  return n;
}

int ProfileSnapshot::GetInt(const char* section, const char* key, int def) const {
  const std::string* found = Find(section, key);
  if (found == nullptr || found->empty()) return def;
  const std::string& v = *found;
  size_t i = 0;
  bool neg = false;
  if (v[0] == '-') {
    neg = true;
    i = 1;
  }
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    if (n > 0xFFFFFFFFLL) n = 0xFFFFFFFFLL;  // clamped: a long run of digits cannot overflow
  }
  long long r = neg ? -n : n;
  return static_cast<int>(static_cast<unsigned int>(r));
}

}  // namespace nbl
