#pragma once
// File and folder services. Every failure carries the OS code and the
// system's own text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_buffer.h"
#include "base/owned_handle.h"
#include "base/setup_error.h"

namespace vesko::platform {

enum class FileKind { Missing, File, Directory, Other };

// What the path names, links followed. A path that cannot be looked up at all
// (missing, access refused) is Missing.
FileKind file_kind(const std::filesystem::path& path);

// Creates the folder and any missing parents; an existing folder is fine.
// Works up and down the path in a loop, so no depth of folders can exhaust
// the stack.
Status create_directories(const std::filesystem::path& path);

// Deletes a folder with everything in it. A link or mount point, at the
// path or anywhere inside, is removed as itself and never entered; one the
// system can only remove with what it leads to stops the removal there.
Status remove_tree(const std::filesystem::path& path);

// The full paths of a folder's entries in the order the system lists them.
// Entries whose names have no text form are still listed.
Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& path);

// Opens the file for writing with read, write and delete sharing, creating it
// when missing; an existing file is emptied as it is opened (where it held
// bytes), not replaced, so it keeps its attributes. Then writes all bytes and
// closes it. One attempt.
Status write_file_shared(const std::filesystem::path& path, std::span<const char> bytes);

// Reads a whole file into memory.
Result<ByteBuffer> read_file(const std::filesystem::path& path);

// Reads a file from start to end through `buffer`, handing each piece read
// to `consume` in order, so that a large file is looked through in little
// memory.
Status read_file_in_pieces(const std::filesystem::path& path, std::span<char> buffer,
                           const std::function<void(std::span<const char>)>& consume);

// The path made absolute against the current folder, without resolving links
// or looking at the disk.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// The path made absolute as absolute_path does, in the form users know: on
// Windows a \\?\ prefix is dropped where the plain path names the same
// place (the plain form is what Path entries, shortcuts and URLs can hold).
Result<std::filesystem::path> shown_absolute_path(const std::filesystem::path& path);

// The path resolved to its final absolute form, links followed.
Result<std::filesystem::path> final_path(const std::filesystem::path& path);

// An absolute path with its longest existing part in its final form and the
// rest appended as written, so that every spelling of one place (a link and
// its target, a substituted drive, short names) reads the same before the
// place exists as well as after; the path as given when no part resolves.
std::filesystem::path final_path_of_existing_part(const std::filesystem::path& absolute);

// Removes a file, or a link as itself (remove_link).
Status remove_file(const std::filesystem::path& path);

// Removes a folder only when it is empty; one that holds anything stays and
// the system's error says so.
Status remove_empty_directory(const std::filesystem::path& path);

// Renames a file or folder, replacing an existing target where the system
// allows it. A link is renamed as itself: one the system would only rename
// with its target fails (probe_link_movable) and stays.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` onto `to`, replacing the file there: a link at `to` is
// replaced, never followed. Where the rename fails and `to` cannot be opened
// for writing either, the error is the one that opening gives, so a target
// that another program holds reads as busy however the rename reported it.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a whole file by the system's own means (in the kernel where it can),
// creating `to` or emptying it first. The copy is writable and executable and
// carries none of the source's marks of origin.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The system's handle of an open file (a POSIX descriptor, a Win32 HANDLE)
// in an integer that holds either; -1 is none on both systems.
struct FileHandleTraits {
  using Value = intptr_t;
  static constexpr intptr_t EMPTY = -1;
  static bool is_none(intptr_t handle) { return handle == EMPTY; }
  // The system's own close, in files_posix.cpp and files_win32.cpp.
  static bool close(intptr_t handle);
};

// A file open for writing at chosen offsets, with read, write and delete
// sharing, written executable on POSIX (the installer runs what it writes).
class OutputFile {
 public:
  // Creates the file when missing and never truncates it: several writers
  // may fill different stretches of one new file.
  static Result<OutputFile> open(const std::filesystem::path& path);
  // Creates the file new. Fails when anything is at the name already, a
  // link among others: nothing is written through a link that someone else
  // placed in a folder they can write to.
  static Result<OutputFile> create_new(const std::filesystem::path& path);
  // Creates a file for `path` that the system deletes by itself should the
  // process end (killed included) before keep(): natively an unnamed file in
  // the path's folder, on Windows the file at `path` marked for deletion on
  // its handle. Closed or destroyed without keep(), it leaves nothing.
  static Result<OutputFile> create_pending(const std::filesystem::path& path);
  // Gives a file made by create_pending its name for good (natively linked at
  // `path`, failing when anything is there; on Windows the mark cleared), so
  // that other programs can open it. The file stays open.
  Status keep(const std::filesystem::path& path);
  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) noexcept = default;

  // The next write starts `offset` bytes into the file.
  Status seek(uint64_t offset);
  // Writes all bytes at the current offset and moves past them.
  Status write(std::span<const unsigned char> bytes);
  // Closes now and reports what the system said.
  Status close();

 private:
  explicit OutputFile(intptr_t handle) : handle_(handle) {}
  OwnedHandle<FileHandleTraits> handle_;
};

// A file open for reading at chosen offsets, with read, write and delete
// sharing (a running program's own file among others).
class InputFile {
 public:
  static Result<InputFile> open(const std::filesystem::path& path);
  InputFile(InputFile&&) noexcept = default;
  InputFile& operator=(InputFile&&) noexcept = default;

  Result<uint64_t> size() const;
  // Fills the front of `buffer` from `offset` on; fewer bytes only at the
  // file's end.
  Result<size_t> read_at(uint64_t offset, std::span<char> buffer) const;

 private:
  explicit InputFile(intptr_t handle) : handle_(handle) {}
  OwnedHandle<FileHandleTraits> handle_;
};

// Opens an existing file for writing, with read, write and delete sharing,
// without following a link, and closes it again without changing it: fails
// as a write in place would, so a file that another program holds (a
// running program) reads as busy, and a folder fails. A link passes.
Status probe_writable(const std::filesystem::path& path);

// Asks whether the file could be renamed now, without moving it: on Windows
// it is opened for deletion, which fails as busy while another program holds
// it without delete sharing (a running program's own file can be renamed, and
// passes); natively only a missing file or a folder that refuses changes fails.
Status probe_movable(const std::filesystem::path& path);

// Whether the name is a link or a mount point rather than a file or folder
// of its own: the one question asked before anything at a name is removed,
// renamed or walked into. A symbolic link, a junction, any name surrogate
// (the reparse mark), and natively a folder on another device than its
// parent; a dangling link too where the system shows it. Some systems (Wine)
// show a link to a file as the file itself: its final path, elsewhere than
// the name's, gives it away.
bool is_link_or_mount_point(const std::filesystem::path& path);

// Whether a link or mount point at the name can be renamed or removed as
// itself, without what it leads to: fails, naming it, where the system would
// act on its target instead (Wine with a Unix link) or could not act on it at
// all (a mount point). Passes for anything else.
Status probe_link_movable(const std::filesystem::path& path);

// Whether anything stands at the name, a link (even one that leads nowhere)
// included.
bool name_in_use(const std::filesystem::path& path);

// Whether the name is a folder itself, not a link to one.
bool is_plain_directory(const std::filesystem::path& path);

// Removes a link itself; what it points to is never touched. Fails, leaving
// it, where the path is no link or the system would act on its target.
Status remove_link(const std::filesystem::path& path);

// Writes a file whole and new: the bytes go into a file made new beside it,
// "{name}.new" (POSIX: after whatever stood at that name is removed, a link
// as a link; Windows: whatever stands there is left alone and the first free
// "{name}.new-N" is taken), so nothing is written through a link; flushed to
// the disk, then renamed onto the name, which replaces a link there rather
// than its target. A failed write leaves the file as it was.
Status write_file_whole(const std::filesystem::path& path, std::string_view bytes);

// Adds the bytes at the file's end in one write, making the file when it is
// missing (natively readable by its owner alone; on Windows with the
// folder's inherited access); a link at the name is not written through.
// Appending is atomic against other writers of the file, so the lines of two
// runs at once never overwrite each other.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Who may read a file made by write_new_file.
enum class FileReaders { OwnerOnly, Everyone };

// Writes a file that must not exist yet (anything at the name, a link among
// others, fails it: nothing is written over or through), flushed to the
// disk. OwnerOnly makes it readable by its owner alone from the start (POSIX
// mode 0600; on Windows the folder's inherited access, a per-user folder's
// being the user's). A failed write removes the file.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, FileReaders readers);

// The most "{name}.new-N" names write_file_whole tries on Windows.
inline constexpr int WRITE_WHOLE_ATTEMPTS = 100;

// Whether `entry` is a name that write_file_whole takes for a file `name`
// before its rename: "{name}.new", or "{name}.new-N" with N from 2 to
// WRITE_WHOLE_ATTEMPTS written plainly. A run that ended between the two
// leaves such a file behind.
bool is_write_whole_leftover(std::string_view entry, std::string_view name);

// Removes what write_file_whole left beside `path` (every name that
// is_write_whole_leftover gives for it; a link as a link): a file being
// written when a run ended, whose step never started.
Status remove_write_whole_leftovers(const std::filesystem::path& path);

// write_file_whole in two steps, so that several files can be written before
// any of them takes its name: write() makes and flushes the new file beside
// the name, place() renames it onto the name. A replacement given up before
// it is placed (destroyed unplaced, or place() failed) removes its new file,
// and the file at the name stays as it was.
class FileReplacement {
 public:
  static Result<FileReplacement> write(const std::filesystem::path& path, std::string_view bytes);
  Status place();
  FileReplacement(FileReplacement&& other) noexcept
      : target_(std::move(other.target_)), fresh_(std::exchange(other.fresh_, {})) {}
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

 private:
  FileReplacement(std::filesystem::path target, std::filesystem::path fresh)
      : target_(std::move(target)), fresh_(std::move(fresh)) {}
  std::filesystem::path target_;
  std::filesystem::path fresh_;  // empty once placed
};

// What tells a file or folder apart from every other on the machine while it
// exists, as text: its volume's serial number and its file ID on Windows, its
// device and inode on POSIX. Nothing when the system gives none.
std::optional<std::string> file_identity(const std::filesystem::path& path);

// Whether an error is the OS telling that another process holds the file:
// a sharing violation (32) on Windows, a running program's image (ETXTBSY) on POSIX.
bool is_busy(const SetupError& error);

// Whether an error is the OS refusing a change to a file or folder that may
// be held by another process rather than protected: access denied on
// Windows (a running program's file, a file being deleted), EACCES or EPERM
// on POSIX.
bool is_denied(const SetupError& error);

// Whether an error is the OS telling that nothing is at the path.
bool is_not_found(const SetupError& error);

// Whether an error is the OS telling that the disk (or the user's quota on
// it) is full.
bool is_disk_full(const SetupError& error);

}  // namespace vesko::platform
