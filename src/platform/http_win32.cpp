// The HTTP transport on Windows: WinHTTP, with the system's TLS and certificate
// store. winhttp.dll is not a known DLL, so a load-time import would be looked
// for first beside the program, where a downloaded installer may have company;
// it is loaded at run time from System32 only.
//
// WinHTTP has time limits per phase, not per request: before every call each
// limit is set to the time left, so the request as a whole keeps to one limit.
//
// A body is read in large pieces: WinHTTP's read fills the whole buffer it is
// given (or ends the body), and every call costs far more than the bytes it
// copies (under Wine each one is a round of system calls). A read that fills
// waits for all its bytes, though, however slowly they come, and no limit
// cuts it short while they trickle; so a read asks for more than is on hand
// only as much as the body's pace so far brings in a quarter of the time
// left. The pace is the body's bytes over the time since its first read: one
// read's own pace says nothing when it only copies what WinHTTP had on hand.

#include "platform/http.h"

#include "platform/windows_support.h"
#include "platform/winhttp_reads.h"

#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

namespace vesko::platform {
namespace {

// The shortest time a body's pace is taken over.
constexpr std::chrono::milliseconds PACE_WINDOW{250};

using Clock = std::chrono::steady_clock;

// Not in every SDK's winhttp.h: WinHttpReadDataEx (Windows 11 and later).
using ReadDataExFunction = DWORD(WINAPI*)(HINTERNET, LPVOID, DWORD, LPDWORD, ULONGLONG, DWORD, PVOID);
constexpr ULONGLONG READ_DATA_EX_FLAG_FILL_BUFFER = 0x1;

// No single read asks for more (WinHTTP counts in DWORDs).
constexpr std::size_t LARGEST_READ = std::size_t{1} << 30;

WinHttpReadObserver& read_observer() {
  static WinHttpReadObserver observer;
  return observer;
}

// The system's words for the WinHTTP errors a user is likely to meet, for
// when winhttp.dll carries no message table (Wine's does not).
const char* known_winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "The certificate authority is invalid or incorrect";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    default: return nullptr;
  }
}

// WinHTTP's own error texts live in winhttp.dll's message table.
OsError winhttp_os_error(DWORD code, HMODULE module) {
  if (auto text = error_message_text(code, module)) return OsError{static_cast<int>(code), std::move(*text)};
  const char* known = known_winhttp_text(code);
  return OsError{static_cast<int>(code), known != nullptr ? known : "unknown error"};
}

SetupError timed_out() { return http_timed_out(); }

// The entry points, found once.
struct WinHttp {
  static constexpr const wchar_t* DLL = L"winhttp.dll";
  HMODULE module = nullptr;
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpCrackUrl) CrackUrl = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpQueryAuthSchemes) QueryAuthSchemes = nullptr;
  decltype(&::WinHttpSetCredentials) SetCredentials = nullptr;
  // Where the system has it; WinHttpReadData otherwise.
  ReadDataExFunction ReadDataEx = nullptr;

  bool resolve(HMODULE dll) {
    module = dll;
    resolve_export(dll, ReadDataEx, "WinHttpReadDataEx");
    return resolve_export(dll, Open, "WinHttpOpen") && resolve_export(dll, Connect, "WinHttpConnect") &&
           resolve_export(dll, OpenRequest, "WinHttpOpenRequest") &&
           resolve_export(dll, SetOption, "WinHttpSetOption") &&
           resolve_export(dll, SetTimeouts, "WinHttpSetTimeouts") &&
           resolve_export(dll, SendRequest, "WinHttpSendRequest") &&
           resolve_export(dll, ReceiveResponse, "WinHttpReceiveResponse") &&
           resolve_export(dll, QueryHeaders, "WinHttpQueryHeaders") &&
           resolve_export(dll, QueryDataAvailable, "WinHttpQueryDataAvailable") &&
           resolve_export(dll, ReadData, "WinHttpReadData") && resolve_export(dll, CrackUrl, "WinHttpCrackUrl") &&
           resolve_export(dll, CloseHandle, "WinHttpCloseHandle") &&
           resolve_export(dll, QueryAuthSchemes, "WinHttpQueryAuthSchemes") &&
           resolve_export(dll, SetCredentials, "WinHttpSetCredentials");
  }
};

// A WinHTTP handle: a session, a connection or a request. One exists only
// once WinHTTP is loaded.
struct InternetHandleTraits {
  using Value = HINTERNET;
  static bool is_none(HINTERNET) { return false; }
  static bool close(HINTERNET handle) { return (*system32_api<WinHttp>())->CloseHandle(handle) != FALSE; }
};
using InternetHandle = OwnedHandle<InternetHandleTraits>;

// One request to one URL, and its body.
class Exchange final : public HttpExchange {
 public:
  Exchange(const WinHttp* api, HINTERNET session, const std::wstring& agent, const HttpRequest& request)
      : api_(api),
        session_(session),
        agent_(agent),
        url_(request.url.text()),
        address_(request.url.request_address()),
        deadline_(request.deadline),
        route_(request.route),
        range_(request.range) {}

  // Sends the request and waits for the response head.
  Status start() {
    const std::wstring wide = utf8_to_utf16(address_);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!api_->CrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return failure();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return std::unexpected(SetupError::from_cause(url_ + ": only http and https are supported"));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    VESKO_TRY(open_routed_session());
    connection_.reset(api_->Connect(session_, host.c_str(), parts.nPort, 0));
    if (!connection_.valid()) return failure();
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    request_.reset(api_->OpenRequest(connection_.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request_.valid()) return failure();
    // Redirects are followed by the caller, who checks every target first.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!api_->SetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects)) {
      return failure();
    }
    VESKO_TRY(give_proxy_credentials());
    VESKO_TRY(send_and_receive());
    // A proxy that asks for the credentials the environment named gets them
    // once, in the scheme it offers (a 407 to CONNECT comes back the same way).
    if (status_ == 407 && has_proxy_credentials()) {
      VESKO_TRY(answer_proxy_challenge());
      VESKO_TRY(send_and_receive());
    }
    content_length_ = declared_length();
    return {};
  }

  long status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }
  std::optional<std::string> content_range() const override { return text_header(WINHTTP_QUERY_CONTENT_RANGE); }
  void set_deadline(Clock::time_point deadline) override { deadline_ = deadline; }
  const std::string& url() const { return url_; }

  std::optional<std::string> location() const override {
    if (status_ < 300 || status_ >= 400) return std::nullopt;
    return text_header(WINHTTP_QUERY_LOCATION);
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    if (failed_) return std::unexpected(*failed_);
    auto n = read_some(buffer);
    if (!n) failed_ = n.error();
    return n;
  }

 private:
  // A header of the response as text, when it has one that is not empty.
  std::optional<std::string> text_header(DWORD query) const {
    DWORD size = 0;
    api_->QueryHeaders(request_.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                       WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!api_->QueryHeaders(request_.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    return utf16_to_utf8(text);
  }

  Result<std::size_t> read_some(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    const Clock::time_point started = Clock::now();
    VESKO_TRY(limit_to_time_left());
    // Waits for the first bytes only, so a stall ends here at the deadline.
    DWORD available = 0;
    if (!api_->QueryDataAvailable(request_.get(), &available)) return std::unexpected(failure().error());
    if (available == 0) {
      // WinHTTP may end a body quietly when the connection closes early.
      if (content_length_ && received_ < *content_length_) {
        return std::unexpected(SetupError::from_cause(url_ + ": the connection closed before the whole body arrived"));
      }
      return 0;
    }
    if (!body_started_) body_started_ = started;
    const std::size_t wanted = std::min({buffer.size(), LARGEST_READ,
                                         std::max<std::size_t>(available, fill_budget(started))});
    DWORD read = 0;
    VESKO_TRY(read_into(buffer.first(wanted), read));
    if (const auto& observer = read_observer()) observer(wanted, read);
    received_ += read;
    return static_cast<std::size_t>(read);
  }

  // The bytes the last read's pace brings in a quarter of the time left:
  // as much as a read may wait for beyond what is on hand.
  std::size_t fill_budget(Clock::time_point now) const {
    // What came in the body's first moments may all have been on hand at
    // once: its pace is taken over PACE_WINDOW at least.
    if (!body_started_) return 0;
    const double ran = std::chrono::duration<double>(std::max<Clock::duration>(now - *body_started_, PACE_WINDOW))
                           .count();
    const double left = std::chrono::duration<double>(deadline_ - now).count();
    if (left <= 0) return 0;
    const double budget = static_cast<double>(received_) / ran * left / 4;
    return budget >= static_cast<double>(LARGEST_READ) ? LARGEST_READ : static_cast<std::size_t>(budget);
  }

  // Fills `into` (or ends the body): WinHttpReadDataEx told so where the
  // system has it, WinHttpReadData, which does the same, elsewhere.
  Status read_into(std::span<char> into, DWORD& read) {
    const DWORD size = static_cast<DWORD>(into.size());
    if (api_->ReadDataEx != nullptr) {
      const DWORD code = api_->ReadDataEx(request_.get(), into.data(), size, &read, READ_DATA_EX_FLAG_FILL_BUFFER, 0,
                                          nullptr);
      if (code == ERROR_SUCCESS) return {};
      ::SetLastError(code);
      return failure();
    }
    if (!api_->ReadData(request_.get(), into.data(), size, &read)) return failure();
    return {};
  }

  Status send_and_receive() {
    VESKO_TRY(limit_to_time_left());
    const std::wstring headers = range_ ? utf8_to_utf16("Range: bytes=" + *range_) : std::wstring();
    if (!api_->SendRequest(request_.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                           static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return failure();
    }
    VESKO_TRY(limit_to_time_left());
    if (!api_->ReceiveResponse(request_.get(), nullptr)) return failure();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!api_->QueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return failure();
    }
    status_ = static_cast<long>(status);
    return {};
  }

  bool has_proxy_credentials() const {
    return route_.kind == ProxyChoice::Kind::Proxy && (!route_.proxy.user.empty() || !route_.proxy.password.empty());
  }

  // The proxy's credentials, for the proxy alone: WinHTTP answers its
  // challenges with them (and never sends them to the server).
  Status give_proxy_credentials() {
    if (!has_proxy_credentials()) return {};
    const std::wstring user = utf8_to_utf16(route_.proxy.user);
    const std::wstring password = utf8_to_utf16(route_.proxy.password);
    if (!api_->SetOption(request_.get(), WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()),
                         static_cast<DWORD>(user.size())) ||
        !api_->SetOption(request_.get(), WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                         static_cast<DWORD>(password.size()))) {
      return failure();
    }
    return {};
  }

  // After a 407: the strongest scheme the proxy offers, with the
  // environment's credentials.
  Status answer_proxy_challenge() {
    DWORD supported = 0, first = 0, target = 0;
    if (!api_->QueryAuthSchemes(request_.get(), &supported, &first, &target))
      return {};  // none offered: the 407 stands
    DWORD scheme = 0;
    for (const DWORD candidate : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_DIGEST,
                                  WINHTTP_AUTH_SCHEME_BASIC}) {
      if ((supported & candidate) != 0) {
        scheme = candidate;
        break;
      }
    }
    if (scheme == 0) return {};
    const std::wstring user = utf8_to_utf16(route_.proxy.user);
    const std::wstring password = utf8_to_utf16(route_.proxy.password);
    if (!api_->SetCredentials(request_.get(), WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(), password.c_str(),
                              nullptr)) {
      return failure();
    }
    return {};
  }

  // The proxy the environment chose (or none at all, for a host it exempts)
  // gets a session of its own; otherwise the client's session, with the
  // system's settings, serves. A session rather than the request's proxy
  // option: Wine's WinHTTP takes the proxy from the session only.
  Status open_routed_session() {
    if (route_.kind == ProxyChoice::Kind::System) return {};
    HINTERNET session = nullptr;
    if (route_.kind == ProxyChoice::Kind::Proxy) {
      const std::wstring name = utf8_to_utf16(route_.proxy.host_port);
      session = api_->Open(agent_.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
      session = api_->Open(agent_.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                           0);
    }
    routed_session_.reset(session);
    if (!routed_session_.valid()) return failure();
    session_ = session;
    return {};
  }

  // Read as text: the number form of the query stops at 32 bits.
  std::optional<std::uint64_t> declared_length() const {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!api_->QueryHeaders(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    const std::size_t length = size / sizeof(wchar_t);
    if (length == 0 || length > 19) return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    }
    return value;
  }

  Status limit_to_time_left() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return std::unexpected(timed_out());
    // 0 would mean no limit at all.
    const int ms = static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
    if (!api_->SetTimeouts(request_.get(), ms, ms, ms, ms)) return failure();
    // Waiting for the response head has a limit of its own.
    DWORD head_ms = static_cast<DWORD>(ms);
    if (!api_->SetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms)) {
      return failure();
    }
    return {};
  }

  std::unexpected<SetupError> failure() const {
    const DWORD code = ::GetLastError();
    // Wine's WinHTTP reports a receive time-out as the socket's WSAETIMEDOUT.
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || Clock::now() >= deadline_) {
      return std::unexpected(timed_out());
    }
    if (route_.kind == ProxyChoice::Kind::Proxy && status_ == 0) {
      // Wine's WinHTTP keeps the proxy's answer to CONNECT as the request's
      // status and then fails the TLS handshake that it should not have tried.
      DWORD tunnel_status = 0;
      DWORD size = sizeof tunnel_status;
      if (request_.valid() &&
          api_->QueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &tunnel_status, &size, WINHTTP_NO_HEADER_INDEX) &&
          tunnel_status >= 300) {
        return std::unexpected(proxy_refused(url_, route_.proxy, static_cast<long>(tunnel_status)));
      }
      if (code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
          code == ERROR_WINHTTP_CONNECTION_ERROR) {
        return std::unexpected(proxy_refused(url_, route_.proxy));
      }
    }
    if (code == ERROR_WINHTTP_CANNOT_CONNECT)
      return std::unexpected(could_not_connect(url_, winhttp_os_error(code, api_->module)));
    return std::unexpected(SetupError::from_cause(winhttp_os_error(code, api_->module)).context(url_));
  }

  const WinHttp* api_;
  HINTERNET session_;
  std::wstring agent_;
  std::string url_;
  std::string address_;
  Clock::time_point deadline_;
  ProxyChoice route_;
  std::optional<std::string> range_;
  // Declared before the handles opened in it, so that it is closed last.
  InternetHandle routed_session_;
  InternetHandle connection_;
  InternetHandle request_;
  long status_ = 0;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
  std::optional<Clock::time_point> body_started_;  // when the first read of the body began
  std::optional<SetupError> failed_;
};

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport(const WinHttp* api, HINTERNET session, std::string_view user_agent)
      : api_(api), session_(session), agent_(utf8_to_utf16(user_agent)) {}

  Result<std::unique_ptr<HttpExchange>> start(const HttpRequest& request) override {
    auto exchange = std::make_unique<Exchange>(api_, session_.get(), agent_, request);
    VESKO_TRY(exchange->start());
    return exchange;
  }

 private:
  const WinHttp* api_;
  InternetHandle session_;
  std::wstring agent_;
};

}  // namespace

Result<std::unique_ptr<HttpTransport>> new_http_transport(std::string_view user_agent) {
  const WinHttp* const api = VESKO_TRY(system32_api<WinHttp>());
  const std::wstring agent = utf8_to_utf16(user_agent);
  // The user's own proxy settings, a PAC script and automatic detection
  // included (Windows 8.1 and later); before that, the machine's WinHTTP
  // setting.
  HINTERNET session = api->Open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = api->Open(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) {
    return std::unexpected(SetupError::from_cause(winhttp_os_error(::GetLastError(), api->module)));
  }
  return std::make_unique<WinHttpTransport>(api, session, user_agent);
}

void observe_winhttp_reads(WinHttpReadObserver observer) { read_observer() = std::move(observer); }

Status trust_extra_ca_file(const std::filesystem::path&) {
  return fail("an extra CA file is not supported on Windows: trust the CA in the system's store");
}

}  // namespace vesko::platform
