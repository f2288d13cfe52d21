#pragma once
// The removal of an install folder's files, whole or not at all. First every
// file and tree vesko or uv wrote is moved into the folder's removal-aside
// folder (renames: a running program can be renamed), and the installer's
// own copy is tried the same way; any that stays in use sends everything
// back. Only then are the registrations removed, and only after that is the
// aside folder moved into the pending removal folder and deleted there (what
// cannot be deleted yet the delayed step deletes), the links at vesko's names
// removed as links, the emptied folders removed, and the installer's copy
// and the ownership mark moved into the pending folder.

#include <filesystem>
#include <string>
#include <vector>

#include "base/setup_error.h"
#include "folder/layout.h"
#include "folder/link_check.h"
#include "folder/tool_receipt.h"

namespace vesko {

// What an uninstall removes, relative to the install folder.
struct InstallRemoval {
  // Files and whole trees vesko or uv wrote, moved aside in this order.
  std::vector<std::filesystem::path> moved;
  // Links standing at vesko's names: removed as links at the end, never
  // followed; a link the system cannot remove as a link stays.
  std::vector<std::filesystem::path> links;
  // Folders removed at the end when they are then empty, deepest first.
  std::vector<std::filesystem::path> folders;
};

// What is there to remove: the names the installed release's record lists
// (its files, in `wheels` its wheels, in `bin` its commands), or where the
// folder holds no record that can be trusted, the payload's files
// (`payload_names`, '/'-separated), in `wheels` only the payload's wheels
// and in `bin` only the commands uv's receipt for the search tool lists
// there; the program files by their fixed names; uv's two trees in `python` (its tool environments
// and its Python) and the staging folder whole; VERSION, the record,
// the .new files and the installer's .old copies. `update.json` and
// everything else stay. Nothing below a link is looked at.
InstallRemoval plan_install_removal(const InstallLayout& layout, const std::vector<std::string>& payload_names);

// What the removal moves and deletes, for check_links_movable: the trees
// among `removal.moved` with everything in them.
MovedNames names_the_removal_moves(const InstallLayout& layout, const InstallRemoval& removal);

// Moves `removal.moved` aside and checks that the installer's copy can move
// as well. On failure everything is back in place and the error names the
// file: "vesko is still running ({file}); close it and run the uninstall
// again" for one that stayed in use through the busy retries, else
// "removing {file}" over the system's error.
Status set_aside_install_files(const InstallLayout& layout, const InstallRemoval& removal);

// Deletes what was moved aside (into the pending removal folder what cannot
// go yet), removes the links and the emptied folders, then moves the
// installer's copy and, last, the ownership mark into the pending folder.
Status remove_set_aside_files(const InstallLayout& layout, const InstallRemoval& removal);

}  // namespace vesko
