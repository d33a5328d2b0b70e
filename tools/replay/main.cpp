// nimbrel-replay: runs the capture program's whole pipeline over a capture
// file (for example one taken with tcpdump on a file server), writing the same
// access log, error log and debug log that Nimbrel writes.
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "tools/replay/replay.h"

namespace {

const char kName[] = "nimbrel-replay";

const char kUsage[] =
    "usage: nimbrel-replay [options] CAPTURE.pcap\n"
    "Plays a capture file through Nimbrel's pipeline and writes the logs Nimbrel writes.\n"
    "\n"
    "  -o, --out DIR         the program's folder: Nimbrel.ini is read from it and the\n"
    "                        logs are written into it (default: the current folder)\n"
    "  -i, --ini FILE        settings to use; copied to DIR/Nimbrel.ini\n"
    "  -s, --server ADDRESS  the file server's address (default: the side that uses\n"
    "                        TCP port 445 in the first such frame)\n"
    "      --sessions FILE   the server's session list at the time: a report of\n"
    "                        'smbstatus --json', or lines 'address,user[,seconds since\n"
    "                        set-up[,idle seconds[,client type]]]'\n"
    "      --samba           ask the running Samba server named in section [Samba] of\n"
    "                        the settings (the default without --sessions)\n"
    "  -j, --json FILE       also write the rows as JSON Lines to FILE ('-': standard\n"
    "                        output)\n"
    "  -r, --resolve         look client host names up with this machine's resolver\n"
    "                        (default: no look-up; Client Computer Name stays empty)\n"
    "      --disk            judge each access by the file's state on this machine's\n"
    "                        disk, as Nimbrel does live (use it on the file server\n"
    "                        itself, soon after the capture); default: by what the\n"
    "                        wire shows, without looking at any file here\n"
    "  -q, --quiet           no progress line on standard error (it is shown only\n"
    "                        when standard error is a terminal)\n"
    "      --max-flows N     TCP flow directions followed at once (default: [Capture]\n"
    "                        MaxFlows of the settings, else 4096)\n"
    "  -h, --help            show this text\n"
    "  -V, --version         show the version\n"
    "\n"
    "At the end a summary goes to standard error: frames, SMB2 messages, rows by\n"
    "action and by access kind, sessions, the decoder's counters.\n"
    "\n"
    "Exit status: 0 when the capture was played, 2 for a wrong command line, 1 when\n"
    "the capture file cannot be read (a file cut short: the rows of the frames before\n"
    "the cut are written, the reason goes to standard error); otherwise the\n"
    "program's own.\n";

// Options without a short letter get values past the character range.
enum : int { kSessions = 256, kSamba, kMaxFlows, kDisk };

const char kShort[] = ":o:i:s:j:rqhV";  // leading ':' reports a missing value as ':'
const option kLong[] = {
    {"out", required_argument, nullptr, 'o'},
    {"ini", required_argument, nullptr, 'i'},
    {"server", required_argument, nullptr, 's'},
    {"sessions", required_argument, nullptr, kSessions},
    {"samba", no_argument, nullptr, kSamba},
    {"json", required_argument, nullptr, 'j'},
    {"resolve", no_argument, nullptr, 'r'},
    {"disk", no_argument, nullptr, kDisk},
    {"quiet", no_argument, nullptr, 'q'},
    {"max-flows", required_argument, nullptr, kMaxFlows},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

void Say(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kName, what.c_str());
}

int UsageError(const std::string& what) {
  Say(what);
  std::fprintf(stderr, "Try '%s --help'.\n", kName);
  return 2;
}

// The option as the user spelt it: "--out" for the long form (without any
// "=value"), "-o" for the short one.
std::string Spelling(int val, const char* token) {
  std::string t = token != nullptr ? token : "";
  if (t.rfind("--", 0) == 0) return t.substr(0, t.find('='));
  if (val < 256) return std::string("-") + static_cast<char>(val);
  for (const option& o : kLong)
    if (o.name != nullptr && o.val == val) return std::string("--") + o.name;
  return t;
}

// getopt_long took an unknown or ill-formed option; says which. It leaves
// optopt 0 for a long option it does not know (or cannot tell from another),
// the option's value for one given a value it does not take, and the letter
// for an unknown short option.
int BadOption(const char* token) {
  for (const option& o : kLong)
    if (optopt != 0 && o.name != nullptr && o.val == optopt && o.has_arg == no_argument)
      return UsageError(std::string("--") + o.name + " takes no value");
  if (optopt != 0) return UsageError("unknown option '-" + std::string(1, char(optopt)) + "'");
  std::string t = token != nullptr ? token : "";
  std::string name = t.substr(0, t.find('='));
  std::string matches;
  int count = 0;
  for (const option& o : kLong) {
    if (o.name == nullptr || name.size() < 2 ||
        std::strncmp(o.name, name.c_str() + 2, name.size() - 2) != 0)
      continue;
    matches += std::string(count++ ? ", " : "") + "--" + o.name;
  }
  if (count > 1) return UsageError("ambiguous option '" + name + "' (" + matches + ")");
  return UsageError("unknown option '" + name + "'");
}

// A dotted IPv4 or an IPv6 address.
bool ParseAddress(const std::string& text, nbl::IpAddress* out) {
  if (inet_pton(AF_INET, text.c_str(), out->bytes) == 1) {
    out->family = 4;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), out->bytes) == 1) {
    out->family = 6;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  nbl::ReplayOptions o;
  std::string out = ".", ini, serverText;
  bool quiet = false;
  opterr = 0;  // our own messages, not getopt's as well
  for (;;) {
    int index = -1;
    int c = getopt_long(argc, argv, kShort, kLong, &index);
    if (c == -1) break;
    // The token just read; getopt has already moved past it (and its value).
    const char* token = optind - 1 < argc ? argv[optind - 1] : nullptr;
    if (c == '?') return BadOption(token);
    if (c == ':') return UsageError(Spelling(optopt, token) + " needs a value");
    if (optarg != nullptr && *optarg == '\0') {
      std::string name = index >= 0 ? std::string("--") + kLong[index].name : Spelling(c, token);
      return UsageError(name + " needs a value");
    }
    switch (c) {
      case 'o':
        out = optarg;
        break;
      case 'i':
        ini = optarg;
        break;
      case 's':
        serverText = optarg;
        break;
      case kSessions:
        o.sessions = optarg;
        break;
      case kSamba:
        o.sessions.clear();
        break;
      case 'j':
        o.jsonPath = optarg;
        break;
      case 'r':
        o.resolve = true;
        break;
      case kDisk:
        o.disk = true;
        break;
      case 'q':
        quiet = true;
        break;
      case kMaxFlows: {
        char* end = nullptr;
        long n = std::strtol(optarg, &end, 10);
        if (*end != 0 || n < 1 || n > 1000000)
          return UsageError("--max-flows wants a number from 1 to 1000000, not '" +
                            std::string(optarg) + "'");
        o.maxFlows = static_cast<int32_t>(n);
        break;
      }
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::printf("%s %s\n", kName, NBL_VERSION);
        return 0;
      default:  // an entry of kLong without a case here
        return UsageError("unhandled option '" + std::string(token ? token : "") + "'");
    }
  }

  // Everything the command line can get wrong is reported before anything is written.
  std::vector<std::string> captures(argv + optind, argv + argc);
  if (captures.empty()) return UsageError("no capture file given");
  if (captures.size() > 1) {
    std::string list;
    for (const std::string& path : captures) list += " " + path;
    return UsageError("more than one capture file:" + list);
  }
  o.capture = captures[0];
  // The capture is opened more than once (to find the server, then to play it).
  if (o.capture == "-") return UsageError("the capture cannot be read from standard input");
  if (!serverText.empty()) {
    if (!ParseAddress(serverText, &o.server))
      return UsageError("--server wants an IPv4 or IPv6 address, not '" + serverText + "'");
    o.haveServer = true;
  }
  std::error_code ec;
  fs::path dir = fs::absolute(out, ec);
  if (ec || !fs::is_directory(dir, ec)) return UsageError("--out: '" + out + "' is not a folder");
  o.folder = dir.string();
  if (!ini.empty() && !fs::is_regular_file(ini, ec))
    return UsageError("--ini: '" + ini + "' is not a file");
  if (!o.sessions.empty()) {
    // Read it now only to check it; the replay reads it again.
    std::unique_ptr<nbl::FileServer> recorded;
    std::string why;
    if (fs::is_directory(o.sessions, ec))
      return UsageError("--sessions: '" + o.sessions + "' is a folder");
    if (!nbl::LoadRecordedServer(o.sessions, &recorded, &why))
      return UsageError("--sessions: " + why);
  }

  {
    char err[nbl::kCaptureErrCap] = {0};
    if (!nbl::OpenCaptureFile(o.capture.c_str(), err)) {
      // The library's text may start with the path itself.
      std::string why = err;
      if (why.rfind(o.capture + ": ", 0) == 0) why.erase(0, o.capture.size() + 2);
      Say("cannot read capture file '" + o.capture + "': " + why);
      return 1;
    }
  }

  if (!ini.empty() && !fs::equivalent(ini, dir / "Nimbrel.ini", ec) &&
      !fs::copy_file(ini, dir / "Nimbrel.ini", fs::copy_options::overwrite_existing, ec))
    return UsageError("--ini: cannot copy '" + ini + "' to " + (dir / "Nimbrel.ini").string() +
                      ": " + ec.message());

  auto app = std::make_unique<nbl::Nimbrel>();
  app->console.in = nullptr;
  // Rows on standard output: the console's lines go to standard error.
  if (o.jsonPath == "-") app->console.out = stderr;
  if (!o.resolve) {
    // As an unregistered address: this machine's resolver knows nothing of the
    // capture's network, and asking it would reach out to its name servers.
    app->resolveName = [](const char*, char* host, size_t cap) {
      std::memset(host, 0, cap);
      return EAI_NONAME;
    };
  }
  o.progress = !quiet && ::isatty(STDERR_FILENO) != 0;
  o.summary = true;
  std::string why;
  int code = nbl::Replay(o, *app, &why);
  if (!why.empty()) Say(why);
  return code;
}
