// Replaying a capture file through the capture pipeline.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/frame/nimbrel.h"
#include "capture/wire/link.h"

namespace nbl {

struct ReplayOptions {
  std::string folder;      // plays the program's folder: settings and logs
  std::string capture;     // the capture file
  std::string sessions;    // session list file; empty: the live Samba server
  std::string jsonPath;    // JSON Lines output; "-" is standard output; empty: none
  bool resolve = false;    // look client host names up (off: this machine's resolver knows
                           // nothing of the capture's network)
  bool disk = false;       // judge accesses by this machine's disk, as the live program does
                           // (off: from the wire alone; the server's files are not here)
  bool progress = false;   // a progress line on standard error while it plays
  bool summary = false;    // the summary on standard error at the end
  int32_t maxFlows = 0;    // flow directions followed at once; 0: as the settings say
  bool frameAhead = true;  // the wire stage on the reading thread (off: on the handling
                           // thread, as the live program has it)
  bool haveServer = false;
  IpAddress server;
};

// The file server as a sessions file recorded it: a report of 'smbstatus
// --json', or lines "address,user[,seconds since set-up[,idle seconds[,client
// type]]]". False, with the reason, when the file cannot be used.
bool LoadRecordedServer(const std::string& path, std::unique_ptr<FileServer>* server,
                        std::string* why);

// The address of the side that uses TCP port 445 in the first TCP segment
// that has it, read through the link decoder the capture itself uses (VLAN
// tags, cooked captures, IPv6); kUnreadable, with the reason, when the file
// cannot be read up to one.
enum class ServerGuess { kFound, kNone, kUnreadable };
ServerGuess InferServerAddress(const char* capture, IpAddress* out, std::string* readError);

// Runs the pipeline; returns the program's exit code, 2 with *why set when
// the replay could not start, 1 with *why set when the capture file could not
// be read (to its end: the rows of the frames before the fault are written). A test may set up
// `app` (console, clock) first.
int Replay(const ReplayOptions& options, Nimbrel& app, std::string* why);

}  // namespace nbl
