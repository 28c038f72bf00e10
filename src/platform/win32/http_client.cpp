/*
 * Sends one HTTP request through WinHTTP and collects the response, within an overall deadline and
 * an optional minimum transfer rate. sendHttpRequest validates the request, opens a session with
 * the chosen proxy, splits the URL and opens connection and request handles. exchange then sends
 * the request, reads the head and, except for HEAD, hands over to readBody. Limits caps each
 * WinHTTP wait at the smaller of the time left and one stall window, while StallMeter samples body
 * bytes to spot a slow transfer. A DeadlineWatch closes the request handle at the deadline so
 * calls blocked beyond WinHTTP's own time-outs return.
 */
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/deadline.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/http_internal.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

using namespace http_internal;
using Clock = std::chrono::steady_clock;

// Given to WinHTTP as its cap on automatic redirects when the request follows them.
constexpr DWORD kMaxRedirects = 10;
// Absent from older SDK headers.
constexpr DWORD kAccessTypeAutomaticProxy = 4;
// Option number and value set on every request handle so WinHTTP decodes compressed bodies before
// readBody sees them.
constexpr DWORD kOptionDecompression = 118;
constexpr DWORD kDecompressAll = 0x3;
// Tried together with TLS 1.2 on the session; if the session rejects that set, TLS 1.2 and 1.1 are
// set instead.
constexpr DWORD kSecureProtocolTls13 = 0x2000;

// Deleter for Handle: WinHTTP session, connection and request handles are all closed with
// WinHttpCloseHandle.
struct HandleCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// WSAETIMEDOUT: Wine's WinHTTP passes the socket's time-out on as it is.
constexpr DWORD kSocketTimeout = 10060;

// WinHTTP's own time-out and the raw socket one count alike, so stall and deadline checks treat
// both the same.
bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimeout; }

// Turns the listed codes into short texts; any other code is reported by its number.
std::string describe(DWORD code) {
  switch (code) {
    case kSocketTimeout:
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "TLS certificate check failed";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "redirect failed";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "cancelled";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL: return "invalid address";
    default: return base::format("WinHTTP error %d", static_cast<std::uint64_t>(code));
  }
}

// The default argument reads GetLastError at the call, so it must come right after the failed
// WinHTTP call, before anything that may reset the last error.
base::Error failure(std::string_view step, DWORD code = GetLastError()) {
  return transferError(base::format("%s: %s", step, describe(code)));
}

// When the request must end, and how long one step may wait without a byte arriving.
struct Limits {
  Clock::time_point deadline;
  HttpStallLimit stall;

  // The time left, but no more than one stall window: a step that waits that long has
  // moved nothing in a whole window.
  int stepMs() const {
    // Example: 90 s left with a 30 s stall window gives 30000 ms, and 200 ms left gives 200. A
    // passed deadline gives a negative count, clamped to 1 ms because WinHTTP reads zero as
    // waiting without limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (stall.enabled()) left = std::min<long long>(left, std::chrono::milliseconds(stall.window).count());
    return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
  }
  // A step's time-out that came before the deadline was the stall window's.
  bool stalledBy(DWORD code) const { return isTimeout(code) && stall.enabled() && Clock::now() < deadline; }
};

// Applies the step limit to resolve, connect, send and receive, and separately to waiting for the
// head; called before each blocking step so each gets the time left at that moment.
void limitWaits(HINTERNET handle, const Limits& limits) {
  int step = limits.stepMs();
  WinHttpSetTimeouts(handle, step, step, step, step);
  DWORD wait = static_cast<DWORD>(step);
  WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof(wait));
}

// Body bytes over the last whole stall window, sampled as pieces arrive. The window's
// clock starts with the request, so connecting and waiting for the head count too.
class StallMeter {
 public:
  // needed_ is what one whole window must carry: a rate of 1000 with a window whose count is 30
  // gives 30000. The first sample is the request's start with zero bytes.
  StallMeter(const HttpStallLimit& limit, Clock::time_point start)
      : limit_(limit),
        window_(std::chrono::duration_cast<Clock::duration>(limit.window)),
        needed_(static_cast<std::uint64_t>(limit.minimumBytesPerSecond) *
                static_cast<std::uint64_t>(limit.window.count())),
        samples_{{start, 0}} {}

  // Example with a 16 s window and needed_ 16000: a call at 20 s keeps as front the last sample at
  // or before 4 s. If that sample held 5000 and total is 18000, only 13000 arrived in the window,
  // so this counts as stalled. Before a whole window has passed it never reports a stall.
  bool stalled(std::uint64_t total) {
    if (!limit_.enabled()) return false;
    auto now = Clock::now();
    // Samples closer together than a sixteenth of the window add nothing but memory.
    if (now - samples_.back().at >= window_ / 16) samples_.push_back({now, total});
    // The newest sample at least one window old, and all after it.
    while (samples_.size() > 1 && samples_[1].at <= now - window_) samples_.pop_front();
    return samples_.front().at <= now - window_ && total - samples_.front().bytes < needed_;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  HttpStallLimit limit_;
  Clock::duration window_;
  std::uint64_t needed_;
  std::deque<Sample> samples_;
};

// Only 301, 302, 303, 307 or 308 with a Location header count; other 3xx responses are returned as
// ordinary responses.
bool isFollowableRedirect(const HttpResponse& response) {
  int status = response.status;
  bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirect && response.header("Location").has_value();
}

// A failure is ignored, so the handle keeps its previous value for that option.
void setDword(HINTERNET handle, DWORD option, DWORD value) { WinHttpSetOption(handle, option, &value, sizeof(value)); }

// The named proxy for WinHTTP ("host:port"); WinHTTP speaks only to HTTP proxies.
base::Result<std::wstring> namedProxy(const std::string& proxyUrl) {
  auto parsed = base::parseUrl(proxyUrl);
  if (!parsed || parsed->host.empty()) return base::fail(invalidRequest("invalid proxy address"));
  if (parsed->scheme != "http") {
    return base::fail(invalidRequest(base::format("proxy scheme %q not supported", parsed->scheme)));
  }
  // An IPv6 literal, known by its colons, is bracketed so the port separator stays unambiguous:
  // host ::1 with no port gives [::1]:80.
  std::string host = parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
  return win32::wide(host + ":" + (parsed->hasExplicitPort() ? parsed->port : "80"));
}

// Environment and explicit modes go through namedProxy, none opens a direct session, and system
// lets WinHTTP find the proxy itself.
base::Result<Handle> openSession(const HttpRequest& request) {
  std::optional<std::string> proxyUrl;
  switch (request.proxy.mode) {
    case HttpProxy::Mode::environment: proxyUrl = proxyFromEnvironment(request.url); break;
    case HttpProxy::Mode::system: {
      HINTERNET session =
          WinHttpOpen(nullptr, kAccessTypeAutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      // Before Windows 8.1 only WinHTTP's own setting is available.
      if (session == nullptr) {
        session =
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      }
      if (session == nullptr) return base::fail(failure("open session"));
      return Handle(session);
    }
    case HttpProxy::Mode::none: break;
    case HttpProxy::Mode::explicitUrl: proxyUrl = request.proxy.url; break;
  }
  HINTERNET session = nullptr;
  // The environment may name no proxy for this URL, and then the session is direct.
  if (proxyUrl) {
    auto name = namedProxy(*proxyUrl);
    // A malformed or non-http proxy fails the request instead of falling back to a direct
    // connection.
    if (!name) return base::fail(name.error());
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, name->c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
  } else {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) return base::fail(failure("open session"));
  return Handle(session);
}

// The first call, with no buffer, should fail with ERROR_INSUFFICIENT_BUFFER and give the size in
// bytes including the terminator; any other outcome yields an empty string. The second call sets
// size to the length without the terminator, which the resize trims.
std::wstring queryText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// A status that cannot be read leaves response.status as it was. In the raw block, lines without a
// colon, such as the closing blank ones, are dropped.
void readHead(HINTERNET request, HttpResponse& response) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    response.status = static_cast<int>(status);
  }
  response.reason = std::string(base::trimSpace(win32::narrow(queryText(request, WINHTTP_QUERY_STATUS_TEXT))));
  std::string raw = win32::narrow(queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  bool first = true;
  for (auto line : base::split(raw, '\n')) {
    line = base::trimSpace(line);
    if (first) {  // the status line
      first = false;
      continue;
    }
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    response.headers.push_back(
        {std::string(base::trimSpace(line.substr(0, colon))), std::string(base::trimSpace(line.substr(colon + 1)))});
  }
}

// A body shorter than its announced length broke off; some WinHTTP versions report that
// as a normal end.
base::Status checkComplete(const HttpResponse& response, std::size_t kept) {
  // With any encoding other than identity, the decoded length need not match Content-Length, so no
  // check is made.
  auto encoding = response.header("Content-Encoding");
  if (encoding && !base::equalsIgnoreCaseAscii(base::trimSpace(*encoding), "identity")) return {};
  auto length = response.header("Content-Length");
  if (!length) return {};
  // An unparsable or negative length is not checked. Example: Content-Length 1000 with 600 kept
  // fails, while 1000 kept passes.
  auto announced = base::parseInt64(base::trimSpace(*length));
  if (announced && *announced >= 0 && static_cast<std::uint64_t>(*announced) > kept) {
    return base::fail(bodyError("connection closed before the end of the body"));
  }
  return {};
}

// Reads at most `maxBodyBytes`, then looks for one more byte to tell a cut body. Each read
// takes only what has arrived, so a slow body returns here often enough to be measured.
base::Status readBody(HINTERNET request, const HttpRequest& invocation, HttpResponse& response, const Limits& limits,
                      StallMeter& meter) {
  // kept bounds the body against maxBodyBytes and total feeds the stall meter; both grow by each
  // read.
  std::string buffer(64 * 1024, '\0');
  std::size_t kept = 0;
  std::uint64_t total = 0;
  for (;;) {
    // Checked every round because step time-outs alone would let a steady trickle run past the
    // deadline.
    if (Clock::now() >= limits.deadline) return base::fail(bodyError(describe(ERROR_WINHTTP_TIMEOUT)));
    // The receive time-out is reset each round to the time left, capped at one stall window.
    setDword(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(limits.stepMs()));
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      DWORD code = GetLastError();
      if (limits.stalledBy(code)) return base::fail(stalledError(limits.stall));
      return base::fail(bodyError(describe(code)));
    }
    // With nothing reported available, one byte is asked for so the read waits for data or the
    // end. Example: max 100000, kept 99000, a 64 KiB buffer and 5000 available give want 1000.
    std::size_t room = invocation.maxBodyBytes - kept;
    DWORD want = static_cast<DWORD>(
        std::min<std::size_t>({buffer.size(), room == 0 ? 1 : room, available == 0 ? 1 : available}));
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), want, &read)) {
      DWORD code = GetLastError();
      if (limits.stalledBy(code)) return base::fail(stalledError(limits.stall));
      return base::fail(bodyError(describe(code)));
    }
    // Tested before room, so a body exactly maxBodyBytes long ends normally and is not marked
    // truncated.
    if (read == 0) return checkComplete(response, kept);
    // A byte beyond maxBodyBytes arrived; it is dropped, and the response is returned as truncated
    // without the length check.
    if (room == 0) {
      response.truncated = true;
      return {};
    }
    std::string_view chunk(buffer.data(), read);
    if (invocation.bodySink) {
      // A sink that refuses a chunk ends the transfer as a body error.
      if (!invocation.bodySink(chunk)) return base::fail(bodyError("stopped by the receiver"));
    } else {
      response.body.append(chunk);
    }
    kept += read;
    total += read;
    if (meter.stalled(total)) return base::fail(stalledError(limits.stall));
  }
}

// Sends the request and reads the response into `response`; `headRead` tells how far it got.
base::Status exchange(HINTERNET req, const HttpRequest& request, const Limits& limits, StallMeter& meter,
                      HttpResponse& response, bool& headRead) {
  // Redirects are either capped or switched off, so an unfollowed 3xx reaches the caller
  // unchanged.
  if (request.followRedirects) {
    setDword(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects);
  } else {
    setDword(req, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
  }
  setDword(req, kOptionDecompression, kDecompressAll);

  std::wstring headers;
  for (const auto& header : request.headers) headers += win32::wide(header.name + ": " + header.value + "\r\n");
  // WinHttpSendRequest takes the body length as a DWORD, so anything larger is refused before
  // sending.
  const std::string* body = request.body ? &*request.body : nullptr;
  if (body != nullptr && body->size() > 0xFFFFFFFFu) return base::fail(invalidRequest("request body too large"));
  DWORD bodySize = body != nullptr ? static_cast<DWORD>(body->size()) : 0;

  // Reads the last error at once; a time-out before the deadline is reported as a stall, and
  // anything else under the step's name.
  auto stepFailed = [&](std::string_view step) {
    DWORD code = GetLastError();
    return base::fail(limits.stalledBy(code) ? stalledError(limits.stall) : failure(step, code));
  };
  // Applied again before send and before receive, so each waits only for the time left at that
  // point.
  limitWaits(req, limits);
  // The header length -1 marks null-terminated header text; the whole body goes with the send, so
  // the total length equals the data length.
  if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1),
                          body != nullptr ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, bodySize,
                          bodySize, 0)) {
    return stepFailed("send");
  }
  limitWaits(req, limits);
  if (!WinHttpReceiveResponse(req, nullptr)) return stepFailed("receive");

  readHead(req, response);
  // Once set, a deadline hit later is reported as a body error rather than a transfer error.
  headRead = true;
  // A redirect left standing means WinHTTP would not follow it: too many, or to an address
  // that is not http(s).
  if (request.followRedirects && isFollowableRedirect(response)) {
    return base::fail(transferError("redirect not followed"));
  }
  // A HEAD response has no body to read.
  if (request.method == "HEAD") return {};
  return readBody(req, request, response, limits, meter);
}

}  // namespace

base::Result<HttpResponse> sendHttpRequest(const HttpRequest& request) {
  if (auto valid = validateRequest(request); !valid) return base::fail(valid.error());
  auto started = Clock::now();
  // The deadline and the stall meter share one start instant.
  Limits limits{started + request.timeout, request.stallLimit};
  StallMeter meter(request.stallLimit, started);

  auto session = openSession(request);
  if (!session) return base::fail(session.error());
  // Set on the session as well, so waits at that level already honour the step limit.
  limitWaits(session->get(), limits);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | kSecureProtocolTls13;
  if (!WinHttpSetOption(session->get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    setDword(session->get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
             WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1);
  }

  // With escaping disabled below, WinHTTP passes the path and query exactly as wireUrl produced
  // them.
  std::wstring url = win32::wide(wireUrl(request.url));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with null pointers makes WinHttpCrackUrl point each part into url without
  // copying, so url must outlive the host and object built from it.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return base::fail(invalidRequest("invalid address"));
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // An address with only a scheme and host is requested as /.
  if (object.empty()) object = L"/";
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // The port is the URL's own or the scheme default filled in by WinHttpCrackUrl.
  Handle connection(WinHttpConnect(session->get(), host.c_str(), parts.nPort, 0));
  if (!connection) return base::fail(failure("connect"));
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0);
  std::wstring method = win32::wide(request.method);
  // Kept as a raw handle because the watch's callback may close it; when finish reports the
  // deadline, the function returns without closing it again.
  HINTERNET req = WinHttpOpenRequest(connection.get(), method.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (req == nullptr) return base::fail(failure("open request"));

  HttpResponse response;
  bool headRead = false;
  base::Status outcome;
  {
    // WinHTTP's own time-outs cover single steps, and not every step honours them (name
    // lookup, waiting for the response head); at the deadline the watch closes the request
    // handle, which makes the blocked call return.
    base::DeadlineWatch watchdog(limits.deadline, [req] { WinHttpCloseHandle(req); });
    outcome = exchange(req, request, limits, meter, response, headRead);
    // When finish returns true, whatever exchange returned is replaced by a time-out, classed by
    // whether the head had been read.
    if (watchdog.finish()) {
      std::string text = describe(ERROR_WINHTTP_TIMEOUT);
      return base::fail(headRead ? bodyError(text) : transferError(text));
    }
  }
  // Closed before the outcome is checked, so success and failure both release it; the connection
  // and session close with their Handle owners.
  WinHttpCloseHandle(req);
  if (!outcome) return base::fail(outcome.error());
  return response;
}

}  // namespace tarnwick::platform
