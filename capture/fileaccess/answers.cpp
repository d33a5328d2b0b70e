#include "capture/fileaccess/answers.h"

#include "capture/fileaccess/accessrow.h"

namespace nbl {
AwaitedAnswers::Key AwaitedAnswers::KeyOf(const FileRowJob& job) {
  return {job.tree.CL_IP, job.tree.SessionId, job.messageId};
}

void AwaitedAnswers::Add(FileRowJob& job) {
  // A MessageId used twice on a session names the newer request.
  jobs_[KeyOf(job)] = &job;
}

FileRowJob* AwaitedAnswers::Find(const IpAddress& client, uint64_t session,
                                 uint64_t messageId) const {
  auto it = jobs_.find(Key{client, session, messageId});
  return it != jobs_.end() ? it->second : nullptr;
}

void AwaitedAnswers::Erase(const FileRowJob& job) {
  auto it = jobs_.find(KeyOf(job));
  if (it != jobs_.end() && it->second == &job) jobs_.erase(it);
}

}  // namespace nbl
