#include "folder/set_aside_journal.h"

#include "folder/folder_transitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "folder/user_files.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using Kind = JournalEntry::Kind;
using Tree = std::map<std::string, std::string>;  // relative name -> contents, "<folder>" for a folder

constexpr char FOLDER[] = "<folder>";

Tree snapshot(const fs::path& root) {
  Tree out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).generic_string();
    if (name == InstallLayout::SET_ASIDE_JOURNAL_NAME) continue;
    if (item.is_directory()) {
      out[name] = FOLDER;
    } else {
      auto bytes = platform::read_file(item.path());
      out[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
    }
  }
  return out;
}

void restore(const fs::path& root, const Tree& tree) {
  ASSERT_TRUE(platform::remove_tree(root));
  ASSERT_TRUE(platform::create_directories(root));
  for (const auto& [name, contents] : tree) {
    if (contents == FOLDER) {
      ASSERT_TRUE(platform::create_directories(root / name));
    } else {
      ASSERT_TRUE(platform::create_directories((root / name).parent_path()));
      ASSERT_TRUE(platform::write_file_shared(root / name, contents));
    }
  }
}

size_t complete_lines(std::string_view text) { return static_cast<size_t>(std::ranges::count(text, '\n')); }

const Tree OLD_RELEASE = {
    {"VERSION", "0.1.0"},
    {"vesko.exe", "old exe"},
    {"vesko.ico", "old icon"},
    {"wheels", FOLDER},
    {"wheels/vesko_search-0.1.0-py3-none-any.whl", "old wheel"},
    {"wheels/mine.whl", "the user's wheel"},
    {"bin", FOLDER},
    {"bin/tool", "old tool"},
    {"bin/mine.cmd", "the user's command"},
    {"python", FOLDER},
    {"python/tools", FOLDER},
    {"python/tools/env", "old env"},
    {"python/runtime", FOLDER},
    {"python/runtime/py", "runtime"},
    {"notes.txt", "the user's"},
};

// The new release: the same names with new contents, a wheel of another
// name, and two names the old release did not have (one in a new folder);
// what the user added to `wheels` and `bin` is kept.
const Tree NEW_RELEASE = {
    {"VERSION", "0.2.0"},
    {"vesko.exe", "new exe"},
    {"vesko.ico", "new icon"},
    {"wheels", FOLDER},
    {"wheels/vesko_search-0.2.0-py3-none-any.whl", "new wheel"},
    {"wheels/mine.whl", "the user's wheel"},
    {"bin", FOLDER},
    {"bin/tool", "new tool"},
    {"bin/mine.cmd", "the user's command"},
    {"python", FOLDER},
    {"python/tools", FOLDER},
    {"python/tools/env", "new env"},
    {"python/runtime", FOLDER},
    {"python/runtime/py", "runtime"},
    {"notes.txt", "the user's"},
    {"extra.dll", "new"},
    {"lib", FOLDER},
    {"lib/x", "new lib"},
};

// Runs an install of NEW_RELEASE over OLD_RELEASE through the folder's own
// steps (each journal write and each move of the replacement, the new files
// put in place by hand as the install's moves and uv would) and keeps every
// state the folder passes through, with the number of journal lines on disk
// then.
struct InstallRun {
  std::vector<std::pair<size_t, Tree>> states;
  std::string journal;
};

InstallRun run_install(const fs::path& root) {
  using Kind = ReplacedName::Kind;
  InstallRun run;
  restore(root, OLD_RELEASE);
  const InstallLayout layout(root);
  auto keep = [&](const std::string& journal) { run.states.emplace_back(complete_lines(journal), snapshot(root)); };
  keep("");
  auto replacement = ReleaseReplacement::begin(layout, "0.1.0", "0.2.0");
  EXPECT_TRUE(replacement);
  keep(replacement->journal_text());
  replacement->watch_steps([&] { keep(replacement->journal_text()); });
  auto put = [&](const std::string& name) {
    EXPECT_TRUE(platform::create_directories((root / name).parent_path()));
    EXPECT_TRUE(platform::write_file_shared(root / name, NEW_RELEASE.at(name)));
    keep(replacement->journal_text());
  };
  const ReplacedName release[] = {
      {Kind::File, "vesko.exe"},    {Kind::File, "vesko.ico"},      {Kind::File, "extra.dll"},
      {Kind::File, "lib/x"},        {Kind::Folder, "wheels"},       {Kind::Folder, "bin"},
      {Kind::MadeFolder, "python"}, {Kind::Folder, "python/tools"}, {Kind::KeptFolder, "python/runtime"}};
  EXPECT_TRUE(replacement->replace(release));
  for (const char* name :
       {"vesko.exe", "vesko.ico", "extra.dll", "lib/x", "wheels/vesko_search-0.2.0-py3-none-any.whl"})
    put(name);
  for (const char* name : {"bin/tool", "python/tools/env"}) put(name);  // what uv writes
  const ReplacedName version[] = {{Kind::File, "VERSION"}};
  EXPECT_TRUE(replacement->replace(version));
  put("VERSION");
  EXPECT_TRUE(replacement->commit());
  keep(replacement->journal_text());
  // The roll forward's two steps.
  EXPECT_TRUE(return_user_files(layout));
  keep(replacement->journal_text());
  EXPECT_TRUE(platform::remove_tree(layout.set_aside_dir()));
  keep(replacement->journal_text());
  run.journal = replacement->journal_text();
  return run;
}

TEST(SetAsideJournal, ACompleteRunLeavesTheNewReleaseAndItsJournalReplaysForward) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallRun run = run_install(root);
  EXPECT_EQ(run.states.back().second, NEW_RELEASE);
  auto replayed = settle_interrupted_install(InstallLayout(root));
  ASSERT_TRUE(replayed) << replayed.error().render();
  EXPECT_EQ(*replayed, Replayed::RolledForward);
  EXPECT_EQ(snapshot(root), NEW_RELEASE);
  EXPECT_FALSE(fs::exists(root / InstallLayout::SET_ASIDE_JOURNAL_NAME));
  EXPECT_EQ(*settle_interrupted_install(InstallLayout(root)), Replayed::Nothing);
}

// The journal on disk cut at every byte, with the folder in every state the
// run passed through while its journal held that many complete lines: a
// replay leaves the old release before the commit line and the new one
// after it, whole, with no journal and no set-aside folder.
TEST(SetAsideJournal, AJournalCutAtEveryByteReplaysToOneWholeRelease) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  const InstallRun run = run_install(root);
  const size_t commit_lines = complete_lines(run.journal);
  size_t checked = 0;
  for (size_t cut = 0; cut <= run.journal.size(); ++cut) {
    const std::string text = run.journal.substr(0, cut);
    const size_t lines = complete_lines(text);
    for (const auto& [lines_then, state] : run.states) {
      // A journal cut inside its first lines was still being written: the
      // run had changed nothing yet.
      if (lines_then != lines && !(lines < 3 && lines_then == 0)) continue;
      restore(root, state);
      ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(), text));
      auto replayed = settle_interrupted_install(layout);
      ASSERT_TRUE(replayed) << "cut at " << cut << ": " << replayed.error().render();
      EXPECT_EQ(snapshot(root), lines == commit_lines ? NEW_RELEASE : OLD_RELEASE) << "cut at " << cut;
      EXPECT_FALSE(fs::exists(layout.set_aside_journal())) << "cut at " << cut;
      // Replaying again finds nothing to do.
      EXPECT_EQ(*settle_interrupted_install(layout), Replayed::Nothing);
      ++checked;
    }
  }
  EXPECT_GT(checked, run.journal.size());
}

// A second replay killed part-way (some entries already moved back) ends in
// the same place.
TEST(SetAsideJournal, ARollBackInterruptedPartWayIsFinishedByTheNextReplay) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  const InstallRun run = run_install(root);
  const std::string pending = run.journal.substr(0, run.journal.rfind("commit\n"));
  // Everything set aside and the new files in; then half of a roll-back.
  for (const auto& [lines_then, state] : run.states) {
    if (lines_then != complete_lines(pending)) continue;
    restore(root, state);
    ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(), pending));
    if (fs::exists(root / "vesko-set-aside/wheels")) {
      ASSERT_TRUE(platform::remove_tree(root / "wheels"));
      ASSERT_TRUE(platform::rename_file(root / "vesko-set-aside/wheels", root / "wheels"));
    }
    ASSERT_TRUE(settle_interrupted_install(layout));
    EXPECT_EQ(snapshot(root), OLD_RELEASE);
  }
}

TEST(SetAsideJournal, WhatOthersPutInAFolderTheRunMadeStays) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  restore(root, {{"lib", FOLDER}, {"lib/x", "new"}, {"lib/someone-else's", "theirs"}});
  ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(),
                                         "vesko-set-aside 1\nfrom\nto 0.2.0\nmade lib\nnew lib/x\n"));
  ASSERT_TRUE(settle_interrupted_install(layout));
  EXPECT_EQ(snapshot(root), (Tree{{"lib", FOLDER}, {"lib/someone-else's", "theirs"}}));
}

TEST(SetAsideJournal, ParsesCompleteLinesAndRefusesDamagedOnes) {
  auto parsed = parse_journal("vesko-set-aside 1\nfrom\nto 0.2.0\naside wheels\nnew python/runtime\nmade lib\nnew x");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->started);
  EXPECT_EQ(parsed->from, "");
  EXPECT_EQ(parsed->to, "0.2.0");
  EXPECT_EQ(parsed->entries,
            (std::vector<JournalEntry>{{Kind::Aside, "wheels"}, {Kind::New, "python/runtime"}, {Kind::Made, "lib"}}));
  EXPECT_FALSE(parsed->committed);
  EXPECT_TRUE(parse_journal("vesko-set-aside 1\nfrom 0.1.0\nto 0.2.0\ncommit\n")->committed);

  const struct {
    const char* text;
    const char* error;
  } damaged[] = {
      {"vesko-set-aside 2\n", "unreadable line 1"},
      {"vesko-set-aside 1\nto 0.2.0\n", "unreadable line 2"},  // no from line
      {"vesko-set-aside 1\nfrom\nto\n", "unreadable line 3"},  // no version
      {"vesko-set-aside 1\nfrom\nto 1\naside ../x\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\nnew /etc\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\nnew a//b\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\nnew C:x\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\nnew a\\..\\..\\x\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\nnew VESKO-SET-ASIDE/x\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\nnew vesko-set-aside.journal\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\nremove x\n", "unreadable line 4"},
      {"vesko-set-aside 1\nfrom\nto 1\ncommit\nnew x\n", "unreadable line 5"},
  };
  for (const auto& c : damaged) {
    auto result = parse_journal(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().render(), c.error) << c.text;
  }
}

TEST(SetAsideJournal, ADamagedJournalIsReportedAndKeptWithEverythingSetAside) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  restore(root, {{"vesko-set-aside", FOLDER}, {"vesko-set-aside/vesko.exe", "old exe"}});
  ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(), "vesko-set-aside 1\nfrom\nto 1\nrename x\n"));
  auto replayed = settle_interrupted_install(layout);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().render(), "finishing the interrupted install in " + platform::path_text(root) + ": " +
                                           platform::path_text(layout.set_aside_journal()) + ": unreadable line 4");
  EXPECT_EQ(snapshot(root), (Tree{{"vesko-set-aside", FOLDER}, {"vesko-set-aside/vesko.exe", "old exe"}}));
  EXPECT_TRUE(fs::exists(layout.set_aside_journal()));
}

TEST(SetAsideJournal, AJournalLeftHalfWrittenAndASetAsideFolderWithoutOneAreDropped) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  restore(root, {{"vesko.exe", "exe"}, {"vesko-set-aside", FOLDER}, {"vesko-set-aside/stale", "x"}});
  fs::path half = layout.set_aside_journal();
  half += ".new";
  ASSERT_TRUE(platform::write_file_shared(half, "vesko-set-aside 1\nfr"));
  EXPECT_EQ(*settle_interrupted_install(layout), Replayed::Nothing);
  EXPECT_FALSE(fs::exists(half));
  ASSERT_TRUE(SetAsideJournal::start(layout, std::nullopt, "0.2.0"));
  EXPECT_EQ(snapshot(root), (Tree{{"vesko.exe", "exe"}}));
}

}  // namespace
}  // namespace vesko
