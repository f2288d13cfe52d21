// The payload's record layer: the input is the decompressed record stream,
// which the target packs into a sound gzip member, so every input reaches the
// records. The reader's outcome must equal the model's exactly: the same
// entries in the same order, or the same error text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "payload_model.h"

using namespace vesko;
using namespace vesko::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view records(reinterpret_cast<const char*>(data), size);
  const auto member = gzip_member(records);
  const Result<Payload> result = read_payload_from(member);
  const ModelOutcome got = outcome_of(result);
  const ModelOutcome want = model_records(records);
  check(got == want, "the reader agrees with the record model", describe(got) + " / want " + describe(want));
  if (result) check_entries_safe(*result);
  else check(is_reader_failure_text(result.error().render()), "a failure text of the reader", result.error().render());
  return 0;
}
