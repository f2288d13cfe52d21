#pragma once
// File and folder services. Every failure carries the OS code and the
// system's own text.

#include <filesystem>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "base/setup_error.h"

namespace vesko::platform {

enum class FileKind { Missing, File, Directory, Other };

// What the path names, links followed. A path that cannot be looked up at all
// (missing, access refused) is Missing.
FileKind file_kind(const std::filesystem::path& path);

// Creates the folder and any missing parents; an existing folder is fine.
Status create_directories(const std::filesystem::path& path);

// Deletes a folder with everything in it.
Status remove_tree(const std::filesystem::path& path);

// The full paths of a folder's entries in the order the system lists them.
// Entries whose names have no text form are still listed.
Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& path);

// Opens the file for writing with read, write and delete sharing, creating it
// when missing; an existing file is truncated, not replaced, so it keeps its
// attributes. Then writes all bytes and closes it. One attempt.
Status write_file_shared(const std::filesystem::path& path, std::span<const char> bytes);

// Reads a whole file into memory.
Result<ByteBuffer> read_file(const std::filesystem::path& path);

// The path made absolute against the current folder, without resolving links
// or looking at the disk.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// The path made absolute as absolute_path does, in the form users know: on
// Windows a \\?\ prefix is dropped where the plain path names the same
// place (the plain form is what Path entries, shortcuts and URLs can hold).
Result<std::filesystem::path> shown_absolute_path(const std::filesystem::path& path);

// The path resolved to its final absolute form, links followed.
Result<std::filesystem::path> final_path(const std::filesystem::path& path);

Status remove_file(const std::filesystem::path& path);

// Renames a file, replacing an existing target where the system allows it.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether an error is the OS telling that another process holds the file:
// a sharing violation (32) on Windows, a running program's image (ETXTBSY) on POSIX.
bool is_busy(const SetupError& error);

}  // namespace vesko::platform
