// The HTTP transport on POSIX: libcurl's multi interface, driven from read()
// so the body is pulled as the caller asks for it rather than pushed into a
// callback. libcurl follows no redirect and resolves no Location: the caller
// does both, the same way for every platform, and checks each target before
// it is asked for (libcurl would follow https to plain http).

#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "platform/files.h"

namespace vesko::platform {
namespace {

// The PEM text of the CAs trusted beside the system's (trust_extra_ca_file);
// set before any client is made.
std::string& extra_ca_text() {
  static std::string text;
  return text;
}

// Calls `take` with each certificate of the PEM text; the number taken.
template <class Take>
int for_each_certificate(const std::string& pem, Take take) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  int count = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    take(certificate);
    X509_free(certificate);
    ++count;
  }
  ERR_clear_error();  // the end of the text reads as a failure
  BIO_free(bio);
  return count;
}

// libcurl's hook into OpenSSL: the extra CAs join the store it verifies with.
CURLcode add_extra_cas(CURL*, void* ssl_context, void*) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for_each_certificate(extra_ca_text(), [store](X509* certificate) { X509_STORE_add_cert(store, certificate); });
  return CURLE_OK;
}

using Clock = std::chrono::steady_clock;

SetupError timed_out() { return http_timed_out(); }

// A connection cache that outlives every request that used it: a response's
// body may outlive the transport that started it.
class ConnectionCache {
 public:
  ConnectionCache() : handle_(curl_share_init()) {
    if (handle_ != nullptr) curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;
  ~ConnectionCache() {
    if (handle_ != nullptr) curl_share_cleanup(handle_);
  }
  CURLSH* get() const { return handle_; }

 private:
  CURLSH* handle_;
};

// One request to one URL: an easy handle inside its own multi handle, its
// connections kept in the transport's cache.
class Transfer final : public HttpExchange {
 public:
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Status start(const HttpRequest& request, const std::string& user_agent, std::shared_ptr<ConnectionCache> cache) {
    cache_ = std::move(cache);
    url_ = request.url.text();
    address_ = request.url.request_address();
    deadline_ = request.deadline;
    route_ = request.route;
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr) return std::unexpected(failure("cannot start libcurl"));
    if (Clock::now() >= deadline_) return std::unexpected(timed_out());
    error_text_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, address_.c_str());
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extra_ca_text().empty()) curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &add_extra_cas);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    if (cache_->get() != nullptr) curl_easy_setopt(easy_, CURLOPT_SHARE, cache_->get());
    if (request.range) {
      range_ = *request.range;
      curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
    }
    // The proxy is chosen by the caller, the same way on every platform: an
    // empty name keeps libcurl from reading the environment on its own, and
    // an empty exception list from applying NO_PROXY by its own rules. An
    // https request goes through a CONNECT tunnel, so TLS (and the check of
    // the server's certificate) stays end to end; the proxy's credentials go
    // to the proxy alone.
    if (route_.kind == ProxyChoice::Kind::Proxy) {
      proxy_url_ = "http://" + route_.proxy.host_port;
      if (!route_.proxy.user.empty() || !route_.proxy.password.empty()) {
        curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, route_.proxy.user.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, route_.proxy.password.c_str());
      }
    }
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    // The tunnel's own head is not the response's.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // No time limit of libcurl's own: pump() keeps to the deadline, which a
    // body read by progress moves along.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return std::unexpected(failure("cannot start libcurl"));
    return {};
  }

  // Runs the transfer until the response head is in (or it ended).
  Status await_head() {
    return pump([this] { return head_done_; });
  }

  long status() const override {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  std::optional<std::string> location() const override { return location_; }
  std::optional<std::string> content_range() const override { return content_range_; }

  std::optional<std::uint64_t> content_length() const override {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
  }

  void set_deadline(Clock::time_point deadline) override { deadline_ = deadline; }

  Result<std::size_t> read(std::span<char> out) override {
    if (failed_) return std::unexpected(*failed_);
    if (pending_.size() == taken_) {
      pending_.clear();
      taken_ = 0;
      if (auto pumped = pump([this] { return !pending_.empty(); }); !pumped) {
        failed_ = pumped.error();
        return std::unexpected(std::move(pumped.error()));
      }
    }
    const std::size_t n = std::min(out.size(), pending_.size() - taken_);
    std::memcpy(out.data(), pending_.data() + taken_, n);
    taken_ += n;
    return n;
  }

 private:
  SetupError failure(std::string reason) const { return SetupError::from_cause(url_ + ": " + reason); }

  template <class Ready>
  Status pump(Ready ready) {
    while (!ready() && !done_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return std::unexpected(timed_out());
      int running = 0;
      const CURLMcode code = curl_multi_perform(multi_, &running);
      if (code != CURLM_OK) return std::unexpected(failure(curl_multi_strerror(code)));
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = message->data.result;
        }
      }
      if (ready() || done_) break;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
    }
    // What arrived before a failure is handed out first; the failure comes
    // with the next read.
    if (done_ && result_ != CURLE_OK && !ready()) {
      if (result_ == CURLE_OPERATION_TIMEDOUT) return std::unexpected(timed_out());
      if (auto refused = proxy_refusal()) return std::unexpected(std::move(*refused));
      if (result_ == CURLE_COULDNT_CONNECT) {
        long os_code = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_code);
        if (os_code != 0) {
          const int code = static_cast<int>(os_code);
          return std::unexpected(could_not_connect(url_, OsError{code, std::strerror(code)}));
        }
      }
      return std::unexpected(failure(error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result_)));
    }
    if (done_) head_done_ = true;
    return {};
  }

  // A proxy that would not connect, or answered CONNECT with a failure.
  std::optional<SetupError> proxy_refusal() const {
    if (route_.kind != ProxyChoice::Kind::Proxy) return std::nullopt;
    long connect_code = 0;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code >= 300) return proxy_refused(url_, route_.proxy, connect_code);
    if (result_ == CURLE_COULDNT_CONNECT || result_ == CURLE_COULDNT_RESOLVE_PROXY) {
      return proxy_refused(url_, route_.proxy);
    }
    return std::nullopt;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->head_done_ = true;
    transfer->pending_.append(data, size * count);
    return size * count;
  }

  // The value of a header line of that name (lower case, with its colon),
  // blanks around it dropped; nothing for another header or an empty value.
  static std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || ascii_lower(line.substr(0, name.size())) != name) return std::nullopt;
    line.remove_prefix(name.size());
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
    return std::string(line.substr(first, last - first + 1));
  }

  // The blank line ends a head; an interim (1xx) head is followed by another,
  // whose Location alone counts.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      const long code = transfer->status();
      if (code >= 200) transfer->head_done_ = true;
    } else if (line.starts_with("HTTP/")) {
      transfer->location_.reset();
      transfer->content_range_.reset();
    } else if (auto value = header_value(line, "location:")) {
      transfer->location_ = std::move(value);
    } else if (auto range = header_value(line, "content-range:")) {
      transfer->content_range_ = std::move(range);
    }
    return size * count;
  }

  // Released after the handles (in the destructor's body).
  std::shared_ptr<ConnectionCache> cache_;
  std::string url_;
  std::string address_;
  Clock::time_point deadline_;
  ProxyChoice route_;
  std::string proxy_url_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};
  bool head_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<std::string> location_;
  std::optional<std::string> content_range_;
  std::string range_;
  std::string pending_;
  std::size_t taken_ = 0;
  std::optional<SetupError> failed_;
};

// One connection cache for all of a transport's requests: the next request
// to the same server goes over the connection the last one left open.
class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::string_view user_agent)
      : user_agent_(user_agent), cache_(std::make_shared<ConnectionCache>()) {}

  Result<std::unique_ptr<HttpExchange>> start(const HttpRequest& request) override {
    auto transfer = std::make_unique<Transfer>();
    VESKO_TRY(transfer->start(request, user_agent_, cache_));
    VESKO_TRY(transfer->await_head());
    return transfer;
  }

 private:
  std::string user_agent_;
  std::shared_ptr<ConnectionCache> cache_;
};

}  // namespace

Result<std::unique_ptr<HttpTransport>> new_http_transport(std::string_view user_agent) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return std::unexpected(SetupError::from_cause(curl_easy_strerror(init)));
  return std::make_unique<CurlTransport>(user_agent);
}

Status trust_extra_ca_file(const std::filesystem::path& pem_file) {
  auto bytes = VESKO_TRY(read_file(pem_file));
  std::string text(bytes.data(), bytes.size());
  if (for_each_certificate(text, [](X509*) {}) == 0) return fail("holds no PEM certificate");
  extra_ca_text() = std::move(text);
  return {};
}

}  // namespace vesko::platform
