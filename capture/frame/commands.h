// The SMB2 commands the program knows: one table of code, trace name, whether
// the command can produce a row, and its request and response handlers.
// Adding a command is one line in commands.cpp plus its handler.
#pragma once

#include <cstdint>

#include "capture/wire/smb2msg.h"

namespace nbl {

struct Nimbrel;

// A handler gets the message and the index of its client's session.
using Smb2Handler = void (*)(Nimbrel& app, const Smb2Message& msg, int32_t sessionIndex);

struct Smb2Command {
  uint16_t code;
  const char16_t* name;  // as the traces show it
  bool canProduceRow;    // a miss in the session list is worth a fresh look-up
  bool needsSession;     // handled only for a client in the session list (else sessionIndex -1)
  Smb2Handler request;   // nullptr: nothing to do
  Smb2Handler response;
};

// The command with this code, or nullptr for a code the table does not hold.
const Smb2Command* FindSmb2Command(uint16_t code);

// The response side (server to client) and the request head (client to
// server) of one SMB2 message.
void ResponseSide(Nimbrel& app, const Smb2Message& msg);
void RequestHead(Nimbrel& app, const Smb2Message& msg);

}  // namespace nbl
