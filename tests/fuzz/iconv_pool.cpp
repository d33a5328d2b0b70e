// Conversion descriptors kept across inputs (linked with --wrap=iconv_open
// and --wrap=iconv_close). Every program record opens six descriptors and
// every one-off text conversion two more; opening one costs the C library a
// module look-up and some ten allocations: more than half of the allocations
// of a fresh record.
//
// A descriptor handed out again behaves as a new one: the program converts
// only between UTF-16LE and UTF-8 or CP932, encodings without shift states or
// byte-order marks, so the descriptor's only state is the conversion state,
// and that is reset when the descriptor comes back (and again by the codec
// before each conversion). Which descriptor an input gets thus cannot change
// what it does, and a finding still replays from its input alone.
#include <iconv.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" iconv_t __real_iconv_open(const char* tocode, const char* fromcode);
extern "C" int __real_iconv_close(iconv_t cd);

namespace {

struct Pair {
  std::string to;
  std::string from;
  std::vector<iconv_t> idle;
};

struct Pool {
  std::vector<Pair> pairs;
  std::unordered_map<iconv_t, size_t> owner;  // every descriptor ever opened, by its pair
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: descriptors may be closed at exit
  return *pool;
}

}  // namespace

extern "C" iconv_t __wrap_iconv_open(const char* tocode, const char* fromcode) {
  Pool& pool = ThePool();
  size_t i = 0;
  while (i < pool.pairs.size() && (pool.pairs[i].to != tocode || pool.pairs[i].from != fromcode))
    ++i;
  if (i == pool.pairs.size()) pool.pairs.push_back(Pair{tocode, fromcode, {}});
  Pair& pair = pool.pairs[i];
  if (!pair.idle.empty()) {
    iconv_t cd = pair.idle.back();
    pair.idle.pop_back();
    return cd;
  }
  iconv_t cd = __real_iconv_open(tocode, fromcode);
  if (cd != reinterpret_cast<iconv_t>(-1)) pool.owner.emplace(cd, i);
  return cd;
}

extern "C" int __wrap_iconv_close(iconv_t cd) {
  Pool& pool = ThePool();
  auto it = pool.owner.find(cd);
  if (it == pool.owner.end()) return __real_iconv_close(cd);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  pool.pairs[it->second].idle.push_back(cd);
  return 0;
}
