// vesko-release inspect: what an installer carries, read from its file.

#include <string>

#include "base/shown_text.h"
#include "payload/reader.h"
#include "platform/code_signature.h"
#include "platform/files.h"
#include "platform/output.h"
#include "release/installer_scan.h"
#include "release/release_commands.h"

namespace vesko {

Status run_inspect(const InspectOptions& options) {
  const std::filesystem::path& installer = options.installer;
  const InstallerFacts facts = VESKO_TRY(scan_installer(installer));
  const BuildRecord build = VESKO_TRY(build_of(facts, installer));
  const platform::CodeSignature signature = VESKO_TRY(
      platform::read_code_signature(installer, platform::CodeSignatureTrust{options.ca}));
  print_line("version " + shown_text(build.version));
  print_line("channel " + (build.channel.empty() ? std::string("none") : shown_text(build.channel)));
  if (build.keys.empty()) print_line("key none");
  for (const UpdateKey& key : build.keys) print_line("key " + key_fingerprint(key));
  print_line("authenticode " + shown_text(signature.describe()));

  // The payload as the installer itself reads it.
  Payload payload;
  if (facts.payload_size > 0) {
    const ByteBuffer bytes = VESKO_TRY(platform::read_file(installer));
    if (bytes.size() != facts.size) return fail("the installer changed while it was read");
    const std::span<const unsigned char> embedded(
        reinterpret_cast<const unsigned char*>(bytes.data()) + facts.payload_offset, facts.payload_size);
    payload = VESKO_TRY(with_context(read_payload_from(embedded), "reading the payload"));
  }
  std::uint64_t total = 0;
  for (const PayloadEntry& entry : payload) total += entry.contents.size();
  print_line("payload " + std::to_string(payload.size()) + " files, " + std::to_string(total) + " bytes");
  for (const PayloadEntry& entry : payload) {
    print_line(std::to_string(entry.contents.size()) + " " + shown_text(entry.name));
  }
  return {};
}

}  // namespace vesko
