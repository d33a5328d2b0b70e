// The SMB2 commands the program knows: one table of code, trace name, whether
// the command can produce a row, and its request and response handlers.
// Adding a command is one line in commands.cpp plus its handler.
#pragma once

#include <cstdint>

#include "capture/wire/framevalues.h"
#include "capture/wire/smb2msg.h"

namespace nbl {

struct Nimbrel;

// A handler gets the message and where and when it was seen; it reads the
// message's record and hands it on. Every message is handled, whether or not
// its session is known yet (its rows are named at their release).
using Smb2Handler = void (*)(Nimbrel& app, const MessageContext& cx, const Smb2Message& msg);

struct Smb2Command {
  uint16_t code;
  const char16_t* name;  // as the traces show it
  bool canProduceRow;    // a session the directory does not know is worth a fresh list
  Smb2Handler request;   // nullptr: nothing to do
  Smb2Handler response;
};

// The command with this code, or nullptr for a code the table does not hold.
const Smb2Command* FindSmb2Command(uint16_t code);

// The response side (server to client) and the request head (client to
// server) of one SMB2 message.
void ResponseSide(Nimbrel& app, const MessageContext& cx, const Smb2Message& msg);
void RequestHead(Nimbrel& app, const MessageContext& cx, const Smb2Message& msg);

}  // namespace nbl
