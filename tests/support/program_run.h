// Whole runs of the program over crafted frames, and the frames of the
// tracked commands of one client session.
#pragma once

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame/run.h"
#include "tests/support/nimbrel_fixture.h"

namespace nbl::test {

inline constexpr uint64_t kSession = 0x1111;  // 4369

inline TimedFrame F(const FrameSpec& s) {
  TimedFrame f;
  f.data = test::BuildFrame(s);
  return f;
}
inline FrameSpec ConnectRequest(const std::u16string& path,
                                std::optional<uint16_t> len = std::nullopt) {
  FrameSpec s;
  s.command = 0x0003;
  s.sessionId = kSession;
  s.body = test::TreeConnectRequestBody(path, len);
  return s;
}
inline FrameSpec ConnectResponse(uint32_t tree, uint32_t status = 0) {
  FrameSpec s;
  s.Response();
  s.command = 0x0003;
  s.sessionId = kSession;
  s.treeId = tree;
  s.status = status;
  s.body = test::TreeConnectResponseBody();
  return s;
}
inline FrameSpec DisconnectResponse(uint32_t tree, uint64_t session = kSession) {
  FrameSpec s;
  s.Response();
  s.command = 0x0004;
  s.sessionId = session;
  s.treeId = tree;
  s.body = Bytes(4, 0);
  return s;
}

// Runs the program over the frames; the access log's rows without the title.
struct ProgramRun {
  // sections: settings after section Option, with {dir} standing for the folder.
  ProgramRun(std::vector<FrameSpec> frames, const std::string& ini = "",
             std::function<void(NimbrelInDir&)> setUp = nullptr, std::string sections = "")
      : n(dir) {
    NimbrelInDir::WriteAutoRunIni(dir, "DBGmode=4\n" + ini);
    for (size_t at; (at = sections.find("{dir}")) != std::string::npos;)
      sections.replace(at, 5, dir.path().string());
    if (!sections.empty()) std::ofstream(dir.File("Nimbrel.ini"), std::ios::app) << sections;
    for (const FrameSpec& s : frames) n.capture.frames.push_back(F(s));
    if (setUp) setUp(n);
    exitCode = RunNimbrel(*n.app);
    n.app->diag.CloseLogs();
    std::string log = test::ReadFile(dir.File("Nimbrel.log"));
    rows = log.substr(log.find("\r\n") + 2);
    debug = n.Debug(dir);
    errors = test::ReadFile(dir.File("NimbrelERR.log"));
    console = n.console.Text();
  }
  TempDir dir;
  NimbrelInDir n;
  int exitCode = 0;
  std::string rows, debug, errors, console;
};

inline FrameSpec CreateRequest(const std::u16string& name, uint32_t tree = 5,
                               std::optional<uint16_t> nameLength = std::nullopt) {
  FrameSpec s;
  s.command = 0x0005;
  s.sessionId = kSession;
  s.treeId = tree;
  s.body = CreateRequestBody(name, nameLength);
  return s;
}

// The server's answer to a CREATE (messageId names the request); an error
// answer has the 9-byte error body.
inline FrameSpec CreateResponse(uint64_t messageId, uint32_t status = 0, uint32_t createAction = 1,
                                uint64_t fileId = 0, uint32_t tree = 5) {
  FrameSpec s;
  s.Response();
  s.command = 0x0005;
  s.sessionId = kSession;
  s.treeId = tree;
  s.messageId = messageId;
  s.status = status;
  s.body = status == 0 ? CreateResponseBody(createAction, fileId) : Bytes(9, 0);
  return s;
}

// The same frame with another MessageId.
inline FrameSpec WithId(FrameSpec s, uint64_t messageId) {
  s.messageId = messageId;
  return s;
}

inline FrameSpec RenameRequest(const std::u16string& name, uint32_t tree = 5,
                               uint8_t infoClass = 10) {
  FrameSpec s;
  s.command = 0x0011;
  s.sessionId = kSession;
  s.treeId = tree;
  s.body = SetInfoRenameBody(name, infoClass);
  return s;
}

}  // namespace nbl::test
