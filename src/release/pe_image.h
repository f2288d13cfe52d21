#pragma once
// What the headers of a Windows program tell without running it.

#include <cstddef>
#include <span>

namespace vesko {

// The headers lie within this many bytes of the file's start.
inline constexpr std::size_t PE_HEAD_SIZE = 4096;

struct PeFacts {
  bool windows_program = false;
  // It carries a certificate table (an Authenticode signature).
  bool authenticode_signed = false;
};

// Reads the MZ and PE headers at the front of a file (the first PE_HEAD_SIZE
// bytes, or all of a shorter file).
PeFacts read_pe_facts(std::span<const unsigned char> head);

}  // namespace vesko
