// The update's requests against a loopback server: the manifest, the
// installer download, and where their failures get their context.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support/loopback_server.h"
#include "test_support/scoped_env.h"
#include "platform/path_text.h"
#include "test_support/temp_dir.h"
#include "update/channel.h"
#include "update/new_installer.h"
#include "update/manifest.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using platform::testing::http_response;
using platform::testing::LoopbackReply;
using platform::testing::LoopbackServer;
using platform::testing::request_path;

// The host is under the reserved .invalid domain, so nothing can be fetched from this URL by
// accident; the tests compare only the version.
const char* const MANIFEST = R"({"version": "0.2.0", "url": "https://downloads.vesko.invalid/x.exe", "sha256": "ab"})";

// Answers by path alone. A path not listed here falls through to the 404, which /missing.json and
// /nothing.exe rely on.
LoopbackReply serve(const std::string& head) {
  const std::string path = request_path(head);
  if (path == "/latest.json") return {{http_response(200, MANIFEST)}};
  if (path == "/moved.json") return {{http_response(302, "", "Location: /latest.json\r\n")}};
  if (path == "/to-http.json") return {{http_response(302, "", "Location: http://downloads.vesko.invalid/latest.json\r\n")}};
  // Promises 90 body bytes but sends 12, after a complete 200 header, so the failure comes while
  // the body is read and not while the request is made.
  if (path == "/stalled.json") return {{"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"version\": "}, 0ms, true};
  // The length 12 is given because the text holds a NUL: built from the bare literal, the string
  // would end after "MZ".
  if (path == "/setup.exe") return {{http_response(200, std::string("MZ\0installer", 12))}};
  if (path == "/stalled.exe") return {{"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\nMZ"}, 0ms, true};
  return {{http_response(404, "no")}};
}

// The long default keeps a slow machine from failing the ordinary cases; the stalled ones pass
// 300ms so that they time out quickly.
std::unique_ptr<platform::HttpClient> client(std::chrono::milliseconds limit = 10s) {
  auto made = new_update_client(limit);
  EXPECT_TRUE(made);
  return std::move(*made);
}

// A success becomes a text of its own, so a call that should have failed shows up as a plain
// mismatch and error() is not asked of a result that holds a value.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "<success>" : result.error().render();
}

TEST(FetchManifest, ReadsTheManifestAlsoAfterARedirect) {
  LoopbackServer server(serve);
  for (const char* path : {"/latest.json", "/moved.json"}) {
    auto manifest = fetch_manifest(*client(), server.url(path));
    ASSERT_TRUE(manifest) << manifest.error().render();
    EXPECT_EQ(manifest->version, "0.2.0");
  }
}

// A bad status and a refused redirect name the channel and its URL. The stalled reply has already
// passed the status check, so its error comes through bare.
TEST(FetchManifest, RequestFailuresGetTheChannelContextAndBodyFailuresDoNot) {
  LoopbackServer server(serve);
  EXPECT_EQ(error_of(fetch_manifest(*client(), server.url("/missing.json"))),
            "reading the update channel: " + server.url("/missing.json") + ": status code 404");
  EXPECT_EQ(error_of(fetch_manifest(*client(), server.url("/to-http.json"))),
            "reading the update channel: " + server.url("/to-http.json") +
                ": refusing the redirect to http://downloads.vesko.invalid/latest.json (only https is allowed)");
  EXPECT_EQ(error_of(fetch_manifest(*client(300ms), server.url("/stalled.json"))), "timed out reading response");
}

class DownloadInstaller : public ::testing::Test {
 protected:
  // Declared before the overrides because they take its path; members are destroyed in reverse
  // order, so the folder also outlives them.
  test_support::TempDir temp;
  // The temporary folder as each platform finds it.
  platform::ScopedEnv tmpdir{"TMPDIR", platform::path_text(temp.path())};
  platform::ScopedEnv tmp{"TMP", platform::path_text(temp.path())};
  platform::ScopedEnv temp_env{"TEMP", platform::path_text(temp.path())};
  LoopbackServer server{serve};

  UpdateManifest manifest(std::string version, std::string path) {
    return {std::move(version), server.url(path), ""};
  }
  // The version goes into the name unchanged, which is why RefusesBeforeAnyRequest tries versions
  // that hold path characters.
  std::filesystem::path download_path(const std::string& version) {
    return temp.path() / ("vesko-setup-" + version + ".exe");
  }
};

// Binary mode keeps the NUL and the line endings as written. A file that cannot be opened reads as
// an empty string.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The earlier file has 27 bytes and the new body 12, so writing over it without truncating would
// leave 15 old bytes and fail the comparison.
TEST_F(DownloadInstaller, WritesTheBodyAndReplacesAnEarlierFile) {
  std::ofstream(download_path("0.2.0-rc1"), std::ios::binary) << "an earlier, longer download";
  auto download = download_installer(*client(), manifest("0.2.0-rc1", "/setup.exe"));
  ASSERT_TRUE(download) << download.error().render();
  EXPECT_EQ(download->path, download_path("0.2.0-rc1"));
  EXPECT_EQ(contents(download->path), std::string("MZ\0installer", 12));
}

// The versions try a slash, a backslash with a parent folder, and a drive prefix. The empty
// request list shows that the check on the version comes before the network is used.
TEST_F(DownloadInstaller, RefusesBeforeAnyRequest) {
  const std::string plain = "http://downloads.vesko.invalid/setup.exe";
  EXPECT_EQ(error_of(download_installer(*client(), {"0.2.0", plain, ""})),
            "the installer URL must be https: " + plain);
  for (const char* version : {"1.0/x", "..\\x", "c:x"}) {
    EXPECT_EQ(error_of(download_installer(*client(), manifest(version, "/setup.exe"))),
              std::string("the release version ") + version + " cannot be part of a file name");
  }
  EXPECT_TRUE(server.requests().empty());
}

// The 404 fails before there is a body, the stall after two bytes of one. Looking at the whole
// folder catches a partial file under any name.
TEST_F(DownloadInstaller, FailuresLeaveNoFile) {
  EXPECT_EQ(error_of(download_installer(*client(), manifest("0.2.0", "/nothing.exe"))),
            "downloading the installer: " + server.url("/nothing.exe") + ": status code 404");
  EXPECT_EQ(error_of(download_installer(*client(300ms), manifest("0.2.0", "/stalled.exe"))),
            "timed out reading response");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace vesko
