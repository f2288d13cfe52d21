#include "update/request_failure.h"

#include <gtest/gtest.h>

#include "platform/http.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

TEST(NameTheRequest, ATimeOutSaysWhichRequestAndItsHostAndOtherFailuresPassUnchanged) {
  const struct {
    SetupError error;
    std::string url;
    std::chrono::milliseconds limit;
    std::string shown;
  } cases[] = {
      {platform::http_timed_out(), "https://user:secret@example.com:8443/a/x.exe?q#f", 60s,
       "timed out reading response; no data from example.com:8443 for 60 s while downloading the installer"},
      {platform::http_timed_out().context("downloading the installer"), "http://127.0.0.1:4000/x.exe", 2500ms,
       "downloading the installer: timed out reading response; no data from 127.0.0.1:4000 for 2500 ms while "
       "downloading the installer"},
      // Not a time-out, though its text reads like one.
      {SetupError::from_cause(std::string(platform::HTTP_TIMED_OUT)), "https://example.com/x.exe", 60s,
       "timed out reading response"},
      {SetupError::msg("https://example.com/x.exe: status code 404"), "https://example.com/x.exe", 60s,
       "https://example.com/x.exe: status code 404"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_the_request(c.error, "downloading the installer", c.url, c.limit).render(), c.shown);
  }
}

TEST(NameTheRequest, TheHostOfAUrlAsWrittenWithoutUserInfo) {
  EXPECT_EQ(platform::url_host("https://vesko.example/download/latest.json"), "vesko.example");
  EXPECT_EQ(platform::url_host("http://a:b@c@127.0.0.1:9/x"), "127.0.0.1:9");
  EXPECT_EQ(platform::url_host("https://[::1]:443?x"), "[::1]:443");
  EXPECT_EQ(platform::url_host("no url"), "no url");
}

}  // namespace
}  // namespace vesko
