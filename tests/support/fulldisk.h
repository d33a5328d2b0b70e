// Makes every write that would grow a file past its present size fail
// (EFBIG), as a full disk does, until the guard ends. SIGXFSZ is ignored
// meanwhile. The limit is the process's: it holds for every file.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace nbl::test {

class FullDisk {
 public:
  explicit FullDisk(const std::string& file) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit full = old_;
    full.rlim_cur = std::filesystem::file_size(file);
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() { End(); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  void End() {
    if (ended_) return;
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
    ended_ = true;
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ended_ = false;
};

}  // namespace nbl::test
