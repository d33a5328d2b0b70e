/*
 * Keeps, for each awaited answer, a pointer to the waiting row job, keyed by client address,
 * SessionId and MessageId. Add replaces any older job under the same key.
 */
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
  FileRowJob* const* job = jobs_.Find(Key{client, session, messageId});
  return job != nullptr ? *job : nullptr;
}

void AwaitedAnswers::Erase(const FileRowJob& job) {
  const Key key = KeyOf(job);
  FileRowJob* const* waiting = jobs_.Find(key);
  // Erases only while the entry still points at this job, so a stale job whose MessageId was
  // reused does not drop the newer one's wait.
  if (waiting != nullptr && *waiting == &job) jobs_.Erase(key);
}

}  // namespace nbl
