// The whole payload reader on raw bytes: gzip header, deflate data, trailer
// and records. It either returns entries whose names are valid UTF-8 and safe
// or fails with one of its texts. Where zlib's own gzip mode reads the first
// member fine, the reader's outcome must equal the record model's over zlib's
// output; entries it returns, packed again, read back the same. Streamed to
// a target, the one pass fails exactly as it does into memory; read in parts,
// it gives nothing or exactly the one pass's entries, and entries packed with
// parts that start inside a file's contents read in parts exactly.

#include <cstddef>
#include <cstdint>
#include <span>

#include "payload/memory_target.h"
#include "payload/parallel_reader.h"
#include "payload/part_index.h"
#include "payload_model.h"

using namespace vesko;
using namespace vesko::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  const Gunzipped plain = zlib_gunzip(bytes);
  const Result<Payload> result = read_payload_from(bytes);
  const ModelOutcome got = outcome_of(result);
  if (result) {
    check_entries_safe(*result);
  } else {
    check(is_reader_failure_text(result.error().render()), "a failure text of the reader", result.error().render());
  }

  // zlib never sees a header field longer than the input, so the reader's
  // field limit plays no part below 64 KiB.
  if (size > 0 && size < 65535) {
    if (plain.sound) {
      const ModelOutcome want = model_records(plain.data);
      check(got == want, "the reader agrees with zlib and the record model",
            describe(got) + " / want " + describe(want));
    }
  }

  for (const size_t parts : {2, 3}) {
    if (auto in_parts = read_payload_in_parts(bytes, parts)) {
      check(result.has_value(), "the parts read only what the one pass reads", describe(got));
      check(outcome_of(Result<Payload>(std::move(*in_parts))) == got, "the parts read what the one pass reads");
    }
  }

  MemoryTarget streamed_into;
  const Result<uint64_t> streamed = stream_payload(bytes, streamed_into);
  check(streamed.has_value() == result.has_value(), "the streamed reading fails where the one pass fails");
  if (result) {
    check(outcome_of(Result<Payload>(streamed_into.take())) == got,
          "the streamed reading gives the one pass's entries");
  } else {
    check(streamed.error().render() == result.error().render(), "the streamed reading fails with the same text",
          streamed.error().render() + " / " + result.error().render());
  }

  if (result) {
    const auto repacked = gzip_member(records_of(std::get<0>(got)));
    check(outcome_of(read_payload_from(repacked)) == got, "entries packed again read back the same");
    // Split points every few bytes, wherever they fall.
    const size_t spacing = 1 + (size > 0 ? data[size - 1] % 97 : 0);
    const auto in_parts_member = member_in_parts(std::get<0>(got), spacing);
    const auto points = read_part_index(in_parts_member);
    const size_t deflate_size = in_parts_member.size() - (12 + 4 + points.size() * 32) - 8;
    for (const size_t parts : {2, 3, 5}) {
      auto in_parts = read_payload_in_parts(in_parts_member, parts);
      // A point past the first share of the data: the member splits there.
      if (!points.empty() && points.back().deflate >= deflate_size / parts)
        check(in_parts.has_value(), "a member packed in parts reads in parts");
      if (in_parts) check(outcome_of(Result<Payload>(std::move(*in_parts))) == got, "parts inside files read exactly");
    }
  }
  return 0;
}
