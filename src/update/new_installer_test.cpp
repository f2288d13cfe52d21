// The installer download against a loopback server: where it writes, what
// its failures say and that they leave no file, the size cap and the time
// limit on progress.
#include "update/new_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/error_text.h"
#include "test_support/file_links.h"
#include "test_support/loopback_server.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"
#include "update/channel.h"
#include "update/manifest.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using test_support::error_of;
using test_support::http_response;
using test_support::LoopbackReply;
using test_support::LoopbackServer;
using test_support::request_path;

LoopbackReply serve(const std::string& head) {
  const std::string path = request_path(head);
  if (path == "/setup.exe") return {{http_response(200, std::string("MZ\0installer", 12))}};
  if (path == "/stalled.exe") return {{"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\nMZ"}, 0ms, true};
  // Three times the one-second limit long, and about 16 times the minimum
  // of 60 KiB a second (a margin for a loaded machine).
  if (path == "/steady.exe") {
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\nConnection: close\r\n\r\n"}, 20ms, false};
    for (int i = 0; i < 150; ++i) reply.pieces.push_back(std::string(20'000, static_cast<char>('a' + i % 26)));
    return reply;
  }
  // 70 kB at once, then nothing more.
  if (path == "/stalls-later.exe") {
    return {{"HTTP/1.1 200 OK\r\nContent-Length: 900000\r\n\r\n" + std::string(70'000, 'x')}, 0ms, true};
  }
  if (path == "/huge.exe") {
    return {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(INSTALLER_SIZE_CAP + 1) + "\r\n\r\nMZ"}, 0ms, true};
  }
  return {{http_response(404, "no")}};
}

std::unique_ptr<HttpClient> client(std::chrono::milliseconds limit = 10s) {
  auto made = new_update_client(limit);
  EXPECT_TRUE(made);
  return std::move(*made);
}

// The download's own window, `stretch`, with seconds to reach the server and
// its head however busy the machine is.
std::unique_ptr<HttpClient> progress_client(std::chrono::milliseconds stretch) {
  auto made = new_http_client(HttpClientSettings{
      .user_agent = std::string(UPDATE_USER_AGENT),
      .limits = {.exchange = 10s, .stretch = stretch, .stretch_bytes = DOWNLOAD_MIN_PROGRESS},
      .url_refusal = [](std::string_view url) -> std::optional<std::string> {
        if (url.starts_with("http://127.0.0.1:")) return std::nullopt;
        return "no redirects here";
      },
  });
  EXPECT_TRUE(made);
  return std::move(*made);
}

class DownloadInstaller : public ::testing::Test {
 protected:
  test_support::TempDir temp;
  // The temporary folder as each platform finds it.
  test_support::ScopedEnv tmpdir{"TMPDIR", platform::path_text(temp.path())};
  test_support::ScopedEnv tmp{"TMP", platform::path_text(temp.path())};
  test_support::ScopedEnv temp_env{"TEMP", platform::path_text(temp.path())};
  LoopbackServer server{serve};

  UpdateManifest manifest(std::string version, std::string path) {
    return {std::move(version), ManifestUrl::of("the installer URL", server.url(path)), "", {}};
  }
  std::filesystem::path download_path(const std::string& version) {
    return temp.path() / ("vesko-setup-" + version + ".exe");
  }
};

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(DownloadInstaller, WritesTheBodyAndReplacesAnEarlierFile) {
  std::ofstream(download_path("0.2.0-rc1"), std::ios::binary) << "an earlier, longer download";
  auto download = download_installer(*client(), manifest("0.2.0-rc1", "/setup.exe"));
  ASSERT_TRUE(download) << download.error().render();
  EXPECT_EQ(download->path, download_path("0.2.0-rc1"));
  EXPECT_EQ(contents(download->path), std::string("MZ\0installer", 12));
}

// The temporary folder may be one that others write to: a link at the
// download's name is replaced by the download, not written through.
TEST_F(DownloadInstaller, ReplacesALinkAtItsNameAndLeavesItsTargetAlone) {
  const std::filesystem::path victim = temp.path() / "victim.txt";
  std::ofstream(victim, std::ios::binary) << "kept";
  for (const test_support::LinkKind kind : test_support::links_a_user_can_make()) {
    SCOPED_TRACE(test_support::link_kind_name(kind));
    ASSERT_FALSE(test_support::make_link(kind, victim, download_path("0.2.0")));
    auto download = download_installer(*client(), manifest("0.2.0", "/setup.exe"));
    ASSERT_TRUE(download) << download.error().render();
    EXPECT_FALSE(std::filesystem::is_symlink(download->path));
    EXPECT_EQ(contents(download->path), std::string("MZ\0installer", 12));
    EXPECT_EQ(contents(victim), "kept");
    std::filesystem::remove(download->path);
  }
}

TEST_F(DownloadInstaller, RefusesBeforeAnyRequest) {
  const std::string plain = "http://downloads.vesko.invalid/setup.exe";
  EXPECT_EQ(error_of(download_installer(*client(), {"0.2.0", ManifestUrl::of("the installer URL", plain), "", {}})),
            "the installer URL must be https: " + plain);
  for (const char* version : {"1.0/x", "..\\x", "c:x"}) {
    EXPECT_EQ(error_of(download_installer(*client(), manifest(version, "/setup.exe"))),
              std::string("the release version ") + version + " cannot be part of a file name");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadInstaller, FailuresLeaveNoFile) {
  EXPECT_EQ(error_of(download_installer(*client(), manifest("0.2.0", "/nothing.exe"))),
            "downloading the installer: " + server.url("/nothing.exe") + ": status code 404");
  for (const char* path : {"/stalled.exe", "/stalls-later.exe"}) {
    EXPECT_EQ(error_of(download_installer(*progress_client(300ms), manifest("0.2.0", path))),
              "timed out reading response; no data from " + server.url("").substr(7) +
                  " for 300 ms while downloading the installer")
        << path;
  }
  EXPECT_EQ(error_of(download_installer(*client(), manifest("0.2.0", "/huge.exe"))),
            "the installer download is larger than 512 MiB");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// What stands in the download's way is named in the failure, and is left
// as it was: nothing is asked for without a folder to write into.
TEST_F(DownloadInstaller, AFileThatCannotBeWrittenIsNamed) {
  const std::filesystem::path missing = temp.path() / "gone";
  const struct {
    const char* name;
    std::filesystem::path temp_folder;
    std::filesystem::path folder_at_name;
    std::string error_start;
  } cases[] = {
      {"a folder at the download's name", temp.path(), download_path("0.2.0"),
       "writing " + platform::path_text(download_path("0.2.0")) + ": "},
      {"no temporary folder", missing, {}, "the temporary folder "},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv tmpdir_env{"TMPDIR", platform::path_text(c.temp_folder)};
    test_support::ScopedEnv tmp_env{"TMP", platform::path_text(c.temp_folder)};
    test_support::ScopedEnv temp_env{"TEMP", platform::path_text(c.temp_folder)};
    if (!c.folder_at_name.empty()) {
      ASSERT_TRUE(std::filesystem::create_directory(c.folder_at_name)) << c.name;
    }
    const size_t requests_before = server.requests().size();
    const std::string error = error_of(download_installer(*client(), manifest("0.2.0", "/setup.exe")));
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
    if (c.folder_at_name.empty()) {
      auto shown = platform::temp_directory();
      ASSERT_TRUE(shown);
      EXPECT_EQ(error, "the temporary folder " + platform::path_text(*shown) + " does not exist") << c.name;
      EXPECT_FALSE(std::filesystem::exists(missing)) << c.name;
      EXPECT_EQ(server.requests().size(), requests_before) << c.name;
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(c.folder_at_name)) << c.name;
      EXPECT_TRUE(std::filesystem::is_empty(c.folder_at_name)) << c.name;
    }
  }
}

// A checked download that cannot be started is not left behind.
TEST_F(DownloadInstaller, AnInstallerThatCannotBeStartedIsDeleted) {
  const std::filesystem::path installer = download_path("0.2.0");
  {
    auto file = platform::OutputFile::create_new(installer);
    ASSERT_TRUE(file) << file.error().render();
    const std::string text = "verified, but no program";
    ASSERT_TRUE(file->write({reinterpret_cast<const unsigned char*>(text.data()), text.size()}));
    ASSERT_TRUE(file->close());
  }
  const std::string error = error_of(run_new_installer(installer, {"install"}));
  EXPECT_TRUE(error.starts_with("running the new installer: ")) << error;
  EXPECT_FALSE(std::filesystem::exists(installer));
}

// The limit holds each stretch of the body, not the download as a whole.
TEST_F(DownloadInstaller, ADownloadThatKeepsMovingFinishesAndTellsItsProgress) {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  auto download = download_installer(*progress_client(1s), manifest("0.2.0", "/steady.exe"),
                                     [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                       seen.emplace_back(received, total);
                                     });
  ASSERT_TRUE(download) << download.error().render();
  EXPECT_EQ(std::filesystem::file_size(download->path), 3'000'000u);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), std::pair(std::uint64_t{0}, std::optional<std::uint64_t>{3'000'000}));
  EXPECT_EQ(seen.back().first, 3'000'000u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
}  // namespace vesko
