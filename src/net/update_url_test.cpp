#include "net/update_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vesko {
namespace {

TEST(IsAllowedUpdateUrl, HttpsOrLoopbackWithAPortAndNoUserInfo) {
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://downloads.vesko.invalid/download/vesko/latest.json", true},
      {"https://", true},
      {"https:/x", false},
      {"HTTPS://downloads.vesko.invalid/latest.json", false},
      {"Https://downloads.vesko.invalid/latest.json", false},
      {" https://downloads.vesko.invalid/latest.json", false},
      {"http://downloads.vesko.invalid/latest.json", false},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080?x=1", true},
      {"http://localhost:1#top", true},
      {"http://127.0.0.1:65535/", true},
      {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1:0/", false},
      {"http://127.0.0.1:000080/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://127.0.0.1:+80/", false},
      {"http://127.0.0.1: 80/", false},
      // User info: the allowed prefix would be taken as credentials for another host.
      {"http://127.0.0.1:1@127.0.0.1:8080/x", false},
      {"http://localhost:9@any.host/x", false},
      {"http://127.0.0.1:8080@evil.invalid:8080/x", false},
      {"http://127.0.0.1:80\\@evil.invalid/x", false},
      {"http://127.0.0.1:80.evil.invalid/x", false},
      {"http://localhost:80:81/x", false},
      {"https://user@downloads.vesko.invalid/latest.json", false},
      {"https://user:secret@downloads.vesko.invalid/latest.json", false},
      {"https://user:s3cr/et@downloads.vesko.invalid/latest.json", false},
      {"https://user:s3cr?et@downloads.vesko.invalid/latest.json", false},
      {"https://user:s3cr#et@downloads.vesko.invalid/latest.json", false},
      {"https://downloads.vesko.invalid/a@b/latest.json", true},
      {"https://downloads.vesko.invalid:443/a:b@c/latest.json", true},
      {"https://downloads.vesko.invalid?next=a@b", true},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1/latest.json", false},
      {"http://127.0.0.2:8080/latest.json", false},
      {"http://localhost:8080/latest.json", true},
      {"http://localhost/latest.json", false},
      {"http://LOCALHOST:8080/latest.json", false},
      {"http://[::1]:8080/latest.json", false},
      {"ftp://downloads.vesko.invalid/latest.json", false},
      {"file:///tmp/latest.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_update_url(c.url), c.allowed) << '"' << c.url << '"';
}

// A URL with user info is refused for it, never showing it; the rest as
// "must be https".
TEST(UpdateUrlRefusal, NamesUserInfoWithoutShowingIt) {
  const struct {
    std::string url;
    std::string refusal;
  } cases[] = {
      {"http://downloads.vesko.invalid/latest.json",
       "the update channel must be https: http://downloads.vesko.invalid/latest.json"},
      {"", "the update channel must be https: "},
      {"https://user:s3cret@downloads.vesko.invalid/latest.json",
       "the update channel must not carry user info: https://***@downloads.vesko.invalid/latest.json"},
      {"https://user@downloads.vesko.invalid/latest.json",
       "the update channel must not carry user info: https://***@downloads.vesko.invalid/latest.json"},
      {"http://127.0.0.1:1@127.0.0.1:8080/x",
       "the update channel must not carry user info: http://***@127.0.0.1:8080/x"},
      {"https://al@ice:p/a?s#s@h.invalid/x", "the update channel must not carry user info: https://***@h.invalid/x"},
      // Not https whatever the user info: still never shown.
      {"http://user:s3cret@downloads.vesko.invalid/x",
       "the update channel must be https: http://***@downloads.vesko.invalid/x"},
      {"HTTPS://user:s3cret@h.invalid/x", "the update channel must be https: HTTPS://***@h.invalid/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_url_refusal("the update channel", c.url), c.refusal) << c.url;
  }
  EXPECT_EQ(update_redirect_refusal("https://u:p@h.invalid/"), "user info is not allowed");
  EXPECT_EQ(update_redirect_refusal("http://h.invalid/"), "only https is allowed");
}

// Where update text becomes a URL: what the rule allows comes back parsed,
// the rest as the refusal, and what the rule lets by but does not parse as
// not a URL.
TEST(UpdateUrl, ParsesWhatTheRuleAllowsAndRefusesTheRest) {
  const struct {
    std::string text;
    std::string host_or_error;
  } cases[] = {
      {"https://downloads.vesko.invalid/latest.json", "downloads.vesko.invalid"},
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"", "the block map URL must be https: "},
      {"x.blocks", "the block map URL must be https: x.blocks"},
      {"http://h.invalid/x.blocks", "the block map URL must be https: http://h.invalid/x.blocks"},
      {"https://u:p@h.invalid/x", "the block map URL must not carry user info: https://***@h.invalid/x"},
      {"https://h.invalid:port/x", "the block map URL is not a URL: https://h.invalid:port/x"},
  };
  for (const auto& c : cases) {
    const auto url = update_url("the block map URL", c.text);
    EXPECT_EQ(url ? url->host() : url.error().render(), c.host_or_error) << c.text;
    if (url) {
      EXPECT_EQ(url->text(), c.text);
    }
  }
  EXPECT_EQ(update_url_reason("https://h.invalid/"), std::nullopt);
  EXPECT_EQ(update_url_reason("http://h.invalid/"), "only https is allowed");
}

}  // namespace
}  // namespace vesko
