/*
 * Reads a PE file's leading bytes to tell whether they belong to a Windows program and whether it
 * names a certificate table, checking lengths before each read so that a cut-off or foreign file
 * yields the default false facts.
 */
#include "release/pe_image.h"

#include <cstdint>

namespace vesko {
namespace {

// The caller must have checked that the bytes exist. Folding from the last byte down turns 0B 02
// into 0x20B.
std::uint32_t little_endian(std::span<const unsigned char> bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

constexpr std::size_t CERTIFICATE_TABLE = 4;  // the data directory's security entry

}  // namespace

PeFacts read_pe_facts(std::span<const unsigned char> head) {
  PeFacts facts;
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return facts;
  const std::size_t pe = little_endian(head, 0x3C, 4);
  // Comparing first keeps the subtraction from wrapping. The 24 bytes are the signature and COFF
  // header, the 2 the optional header's magic.
  if (pe > head.size() || head.size() - pe < 24 + 2) return facts;
  if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0) return facts;
  const std::size_t optional = pe + 24;
  // The directories follow the optional header's fixed part: 96 bytes for
  // PE32, 112 for PE32+, each after the count of directories.
  std::size_t directories = 0;
  switch (little_endian(head, optional, 2)) {
    case 0x10B: directories = optional + 96; break;
    case 0x20B: directories = optional + 112; break;
    default: return facts;
  }
  if (head.size() < directories) return facts;
  facts.windows_program = true;
  // With the PE header at 0x80 and PE32+, the directories start at 264, the count lies at 260 and
  // the security entry at 296, its size at 300.
  const std::size_t count = little_endian(head, directories - 4, 4);
  const std::size_t entry = directories + 8 * CERTIFICATE_TABLE;
  if (count > CERTIFICATE_TABLE && head.size() >= entry + 8) {
    facts.authenticode_signed = little_endian(head, entry + 4, 4) != 0;
  }
  return facts;
}

}  // namespace vesko
