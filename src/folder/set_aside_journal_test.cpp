#include "folder/set_aside_journal.h"

#include "folder/folder_transitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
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

// The names the payload of NEW_RELEASE carries: a replay acts on these and
// on every release's own names, nothing else.
std::vector<std::string> payload_names() {
  return {"vesko.exe", "vesko.ico", "extra.dll", "lib/x", "wheels/vesko_search-0.2.0-py3-none-any.whl"};
}

Result<Replayed> settle(const InstallLayout& layout) { return settle_interrupted_install(layout, payload_names); }

// Settles as a command does, the pending removal folder (where what the run
// put in place of a set-aside file goes) included.
Status settle_all(const InstallLayout& layout) { return settle_interrupted_runs(layout, payload_names); }

// Runs an install of NEW_RELEASE over OLD_RELEASE through the folder's own
// steps (each journal write and each move of the replacement, the new files
// put in place by hand as the install's moves and uv would) and keeps every
// state the folder passes through, with the journal on disk then.
struct State {
  std::string journal;  // empty: none yet
  Tree tree;
};

struct InstallRun {
  std::vector<State> states;
  std::string journal;
};

InstallRun run_install(const fs::path& root) {
  using Kind = ReplacedName::Kind;
  InstallRun run;
  restore(root, OLD_RELEASE);
  const InstallLayout layout(root);
  auto keep = [&](const std::string& journal) { run.states.push_back({journal, snapshot(root)}); };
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

bool is_committed(std::string_view journal) { return journal.ends_with("commit\n"); }

// The old release is in place, whole, with the user's files; besides it
// there may be only new files that no line the replay read named.
::testing::AssertionResult holds_the_old_release(const Tree& tree) {
  for (const auto& [name, contents] : OLD_RELEASE) {
    if (!tree.contains(name) || tree.at(name) != contents)
      return ::testing::AssertionFailure() << name << " is not the old release's";
  }
  for (const auto& [name, contents] : tree) {
    if (!OLD_RELEASE.contains(name) && (!NEW_RELEASE.contains(name) || NEW_RELEASE.at(name) != contents))
      return ::testing::AssertionFailure() << name << " is neither release's";
  }
  return ::testing::AssertionSuccess();
}

TEST(SetAsideJournal, ACompleteRunLeavesTheNewReleaseAndItsJournalReplaysForward) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallRun run = run_install(root);
  EXPECT_EQ(run.states.back().tree, NEW_RELEASE);
  auto replayed = settle(InstallLayout(root));
  ASSERT_TRUE(replayed) << replayed.error().render();
  EXPECT_EQ(*replayed, Replayed::RolledForward);
  EXPECT_EQ(snapshot(root), NEW_RELEASE);
  EXPECT_FALSE(fs::exists(root / InstallLayout::SET_ASIDE_JOURNAL_NAME));
  EXPECT_EQ(*settle(InstallLayout(root)), Replayed::Nothing);
}

// The run written ahead: each phase's lines in one write, so the journal
// grows by whole phases, a few times a run.
TEST(SetAsideJournal, TheJournalIsWrittenOncePerPhaseNotOncePerName) {
  test_support::TempDir dir;
  const InstallRun run = run_install(dir / "vesko");
  std::vector<std::string> written;
  for (const State& state : run.states) {
    if (written.empty() || written.back() != state.journal) written.push_back(state.journal);
  }
  // None, the start, the release's names, VERSION, commit.
  EXPECT_EQ(written.size(), 5u);
  EXPECT_NE(run.journal.find("\nnew lib\n"), std::string::npos) << run.journal;  // its folder, not lib/x
  EXPECT_EQ(run.journal.find("lib/x"), std::string::npos) << run.journal;
}

// Every state the run passes through, with the journal it had on disk then:
// a replay leaves the old release before the commit line and the new one
// after it, whole, with no journal and no set-aside folder. Then the same
// journal cut at every byte, with the folder as it was when everything was
// set aside and the new files were in: a journal that names less than the
// folder holds still ends in the old release, nothing of it or of the
// user's lost.
TEST(SetAsideJournal, AJournalCutAtEveryByteReplaysToOneWholeRelease) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  const InstallRun run = run_install(root);
  const State* all_set_aside = nullptr;
  for (const State& state : run.states) {
    restore(root, state.tree);
    if (!state.journal.empty()) {
      ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(), state.journal));
    }
    auto replayed = settle_all(layout);
    ASSERT_TRUE(replayed) << state.journal << ": " << replayed.error().render();
    EXPECT_EQ(snapshot(root), is_committed(state.journal) ? NEW_RELEASE : OLD_RELEASE) << state.journal;
    EXPECT_FALSE(fs::exists(layout.set_aside_journal()));
    EXPECT_EQ(*settle(layout), Replayed::Nothing);
    if (!is_committed(state.journal)) all_set_aside = &state;
  }
  ASSERT_NE(all_set_aside, nullptr);
  const std::string& journal = all_set_aside->journal;
  for (size_t cut = 0; cut < journal.size(); ++cut) {
    restore(root, all_set_aside->tree);
    ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(), journal.substr(0, cut)));
    auto replayed = settle_all(layout);
    ASSERT_TRUE(replayed) << "cut at " << cut << ": " << replayed.error().render();
    EXPECT_TRUE(holds_the_old_release(snapshot(root))) << "cut at " << cut;
    EXPECT_FALSE(fs::exists(layout.set_aside_journal())) << "cut at " << cut;
  }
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
  for (const State& state : run.states) {
    if (state.journal != pending) continue;
    restore(root, state.tree);
    ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(), state.journal));
    if (fs::exists(root / "vesko-set-aside/wheels")) {
      ASSERT_TRUE(platform::remove_tree(root / "wheels"));
      ASSERT_TRUE(platform::rename_file(root / "vesko-set-aside/wheels", root / "wheels"));
    }
    ASSERT_TRUE(settle_all(layout));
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
  ASSERT_TRUE(settle(layout));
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

// The folder as the run left it with everything set aside and the new files
// in, and its journal damaged, gone or planted with names of the user's:
// the old release goes back whole, by what the set-aside folder holds where
// no line names it, and nothing of the user's is deleted.
TEST(SetAsideJournal, ADamagedOrMissingJournalPutsBackWhatTheSetAsideFolderHolds) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  const InstallRun run = run_install(root);
  const std::string pending = run.journal.substr(0, run.journal.rfind("commit\n"));
  const auto state = std::ranges::find(run.states, pending, &State::journal);
  ASSERT_NE(state, run.states.end());
  Tree users = OLD_RELEASE;  // and a folder of the user's beside
  users["mydata"] = FOLDER;
  users["mydata/kept"] = "the user's";
  const struct {
    const char* name;
    std::optional<std::string> journal;  // none: deleted
  } cases[] = {
      {"deleted", std::nullopt},
      {"empty", ""},
      {"zeroed", std::string(pending.size(), '\0')},
      {"an unreadable line", pending + "rename vesko.exe\n"},
      {"a line cut short", pending.substr(0, pending.size() - 3)},
      {"planted names of the user's",
       pending + "new notes.txt\nnew mydata\nmade mydata\nnew bin/mine.cmd\nnew wheels/mine.whl\naside notes.txt\n"},
  };
  for (const auto& c : cases) {
    Tree tree = state->tree;
    tree["mydata"] = FOLDER;
    tree["mydata/kept"] = "the user's";
    restore(root, tree);
    if (c.journal) {
      ASSERT_TRUE(platform::write_file_whole(layout.set_aside_journal(), *c.journal));
    }
    auto replayed = settle_all(layout);
    ASSERT_TRUE(replayed) << c.name << ": " << replayed.error().render();
    Tree after = snapshot(root);
    EXPECT_EQ(after.at("mydata/kept"), "the user's") << c.name;
    after.erase("mydata");
    after.erase("mydata/kept");
    EXPECT_TRUE(holds_the_old_release(after)) << c.name;
    EXPECT_FALSE(fs::exists(layout.set_aside_dir())) << c.name;
    EXPECT_FALSE(fs::exists(layout.set_aside_journal())) << c.name;
  }

  // Committed, with the user's files already back in the new `bin` and
  // `wheels`, then the journal gone: rolled back all the same, and the
  // user's files come along.
  const auto returned = std::ranges::find_if(run.states, [](const State& s) {
    return is_committed(s.journal) && !s.tree.contains("vesko-set-aside/bin/mine.cmd") &&
           s.tree.contains("vesko-set-aside");
  });
  ASSERT_NE(returned, run.states.end());
  restore(root, returned->tree);
  ASSERT_TRUE(settle_all(layout));
  EXPECT_TRUE(holds_the_old_release(snapshot(root)));
}

// What cannot go back (a name no release has, or one whose place holds a
// folder where the set-aside file was a file) stays in the set-aside folder,
// and the run stops with a line that says so; the next install stops the
// same way rather than remove it.
TEST(SetAsideJournal, WhatCannotGoBackStaysAndStopsTheRun) {
  test_support::TempDir dir;
  const fs::path root = dir / "vesko";
  const InstallLayout layout(root);
  const Tree left = {{"vesko.exe", "new exe"},
                     {"vesko.ico", FOLDER},
                     {"vesko-set-aside", FOLDER},
                     {"vesko-set-aside/vesko.exe", "old exe"},
                     {"vesko-set-aside/vesko.ico", "old icon"},
                     {"vesko-set-aside/notes.txt", "the user's"}};
  restore(root, left);
  fs::path half = layout.set_aside_journal();
  half += ".new";
  ASSERT_TRUE(platform::write_file_shared(half, "vesko-set-aside 1\nfr"));
  auto replayed = settle_all(layout);
  ASSERT_FALSE(replayed);
  EXPECT_TRUE(replayed.error().render().starts_with(
      "finishing the interrupted install in " + platform::path_text(root) + ": " +
      platform::path_text(layout.set_aside_dir()) +
      " holds files of the release that was installed that cannot go back in place ("))
      << replayed.error().render();
  EXPECT_TRUE(
      replayed.error().render().ends_with("); nothing was deleted: put them back by hand and run vesko-setup again"));
  EXPECT_FALSE(fs::exists(half));
  // The old program is back (the new one parked for removal); the icon and
  // the user's file stay set aside.
  EXPECT_EQ(snapshot(root), (Tree{{"vesko.exe", "old exe"},
                                  {"vesko-removal-pending", FOLDER},
                                  {"vesko-removal-pending/vesko.exe-1", "new exe"},
                                  {"vesko.ico", FOLDER},
                                  {"vesko-set-aside", FOLDER},
                                  {"vesko-set-aside/vesko.ico", "old icon"},
                                  {"vesko-set-aside/notes.txt", "the user's"}}));
  EXPECT_FALSE(SetAsideJournal::start(layout, std::nullopt, "0.2.0"));
  EXPECT_TRUE(fs::exists(root / "vesko-set-aside/notes.txt"));
}

}  // namespace
}  // namespace vesko
