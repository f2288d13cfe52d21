#pragma once
// A new release must keep its users where the earlier ones left them: on
// the same channel, with signed updates on, moving forward, and signed by
// the same publisher, unless the publisher says a change is meant.

#include <string>
#include <vector>

#include "base/setup_error.h"
#include "platform/code_signature.h"
#include "release/release_commands.h"
#include "update/build_record.h"

namespace vesko {

struct ReleaseFile {
  std::string name;  // as the user gave it
  BuildRecord build;
  platform::CodeSignature signature;
};

// The fingerprints of the keys, ", " between them; "none" for no key.
std::string fingerprints_of(const std::vector<UpdateKey>& keys);

// Fails with one line naming both installers and what differs; on success,
// the lines worth telling (a channel move that is meant).
Result<std::vector<std::string>> check_continuity(const ReleaseFile& earlier, const ReleaseFile& later,
                                                  const MeantChanges& meant);

// What a later release that passed check_continuity was held to, in one line:
// "held to vesko 0.2.0: same channel, keys in common, same publisher, newer".
std::string held_to_line(const ReleaseFile& earlier, const ReleaseFile& later);

}  // namespace vesko
