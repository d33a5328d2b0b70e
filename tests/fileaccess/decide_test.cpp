// The access kind of a request from its answer, the disk and the wire: one
// table, in the order the decision weighs them.
#include <gtest/gtest.h>

#include <optional>

#include "capture/fileaccess/accessrow.h"
#include "capture/fileaccess/wireopens.h"
#include "capture/wire/smb2msg.h"

namespace nbl {
namespace {

struct DecideCase {
  const char* what;
  bool climbs = false;
  uint16_t command = kSmb2Create;
  bool answered = true;
  uint32_t ntStatus = kNtStatusSuccess;
  uint32_t createAction = 1;  // FILE_OPENED
  bool shareKnown = true;
  int32_t disk = kStatusView;
  std::optional<WireOpen> open{};
  int32_t want = kStatusView;
};

WireOpen Answered(uint32_t createAction, bool wrote = false, bool deleted = false) {
  WireOpen o;
  o.answered = true;
  o.createAction = createAction;
  o.wrote = wrote;
  o.deleted = deleted;
  return o;
}

TEST(DecideAccessKind, Table) {
  const DecideCase cases[] = {
      {.what = "a name above the share root is refused whatever else is known",
       .climbs = true,
       .want = kStatusDenied},
      {.what = "not found", .ntStatus = 0xC0000034, .want = kStatusNotFind},
      {.what = "path not found", .ntStatus = 0xC000003A, .want = kStatusNotFind},
      {.what = "access denied", .ntStatus = 0xC0000022, .want = kStatusDenied},
      {.what = "sharing violation", .ntStatus = 0xC0000043, .want = kStatusDenied},
      {.what = "an unanswered request's status is not weighed",
       .answered = false,
       .ntStatus = 0xC0000022,
       .disk = kStatusWrite,
       .want = kStatusWrite},
      {.what = "a rename", .command = kSmb2SetInfo, .disk = kStatusDelete, .want = kStatusRename},
      {.what = "the disk decides where the share is known",
       .disk = kStatusWrite,
       .open = Answered(kFileCreated),
       .want = kStatusWrite},
      {.what = "a file the disk no longer shows: the wire says what happened",
       .disk = kStatusDelete,
       .open = Answered(kFileCreated),
       .want = kStatusNew},
      {.what = "gone from the disk, written on the wire",
       .disk = kStatusDelete,
       .open = Answered(1, /*wrote=*/true),
       .want = kStatusWrite},
      {.what = "gone from the disk, deleted on the wire",
       .disk = kStatusDelete,
       .open = Answered(1, false, /*deleted=*/true),
       .want = kStatusDelete},
      {.what = "gone from the disk, the open forgotten: the answer's CreateAction",
       .createAction = kFileCreated,
       .disk = kStatusDelete,
       .want = kStatusNew},
      {.what = "gone from the disk, nothing on the wire",
       .answered = false,
       .disk = kStatusDelete,
       .want = kStatusDelete},
      {.what = "share unknown: the wire alone",
       .shareKnown = false,
       .disk = kStatusNotFind,
       .open = Answered(kFileOverwritten),
       .want = kStatusWrite},
      {.what = "share unknown, the answer alone",
       .shareKnown = false,
       .disk = kStatusNotFind,
       .want = kStatusView},
      {.what = "share unknown and no answer seen",
       .answered = false,
       .shareKnown = false,
       .disk = kStatusNotFind,
       .want = kStatusNotFind},
  };
  for (const DecideCase& c : cases) {
    FileRowJob job{};
    job.command = c.command;
    job.answered = c.answered;
    job.ntStatus = c.ntStatus;
    job.createAction = c.createAction;
    job.climbs = c.climbs;
    const WireOpen* open = c.open ? &*c.open : nullptr;
    EXPECT_EQ(DecideAccessKind(job, c.shareKnown, c.disk, open), c.want) << c.what;
  }
}

}  // namespace
}  // namespace nbl
