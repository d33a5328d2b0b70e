#include "capture/fileaccess/answers.h"

#include <functional>

#include "capture/fileaccess/accessrow.h"

namespace nbl {
namespace {

uint64_t ClientHash(std::u16string_view client) {
  return std::hash<std::u16string_view>{}(client);
}

}  // namespace

AwaitedAnswers::Key AwaitedAnswers::KeyOf(const FileRowJob& job) {
  return {ClientHash(U16View(job.entry.CL_IP, kTextUnits)), job.entry.SessionId, job.messageId};
}

void AwaitedAnswers::Add(FileRowJob& job) {
  // A MessageId used twice on a session names the newer request.
  jobs_[KeyOf(job)] = &job;
}

FileRowJob* AwaitedAnswers::Find(std::u16string_view client, uint64_t session,
                                 uint64_t messageId) const {
  auto it = jobs_.find(Key{ClientHash(client), session, messageId});
  if (it == jobs_.end() || U16View(it->second->entry.CL_IP, kTextUnits) != client) return nullptr;
  return it->second;
}

void AwaitedAnswers::Erase(const FileRowJob& job) {
  auto it = jobs_.find(KeyOf(job));
  if (it != jobs_.end() && it->second == &job) jobs_.erase(it);
}

}  // namespace nbl
