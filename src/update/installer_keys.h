#pragma once
// The downloaded installer must keep this copy's signed updates on: a copy
// built with release keys never starts an installer that carries none of
// them, since every update after it would take any manifest at all.

#include <filesystem>
#include <span>

#include "base/build_info.h"
#include "base/setup_error.h"

namespace vesko {

// Whether the two lists share a key.
bool shares_a_key(std::span<const UpdateKey> ours, std::span<const UpdateKey> theirs);

// With no keys of our own, nothing to keep. Otherwise reads the installer's
// build record; one without a key in common with ours (or without a record)
// is deleted and refused.
Status refuse_installer_without_our_keys(const std::filesystem::path& installer, std::span<const UpdateKey> own_keys);

}  // namespace vesko
