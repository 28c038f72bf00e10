/*
 * Sends one HTTP request through libcurl, which is loaded at run time on first use.
 * sendHttpRequest validates the request, picks a proxy, and configures an easy handle with
 * headers, timeouts, redirect and TLS options. It then runs the transfer synchronously while
 * onHeader and onBody fill the HttpResponse through a shared Transfer record. Body bytes go to the
 * request's sink or into the response, capped at maxBodyBytes. Reaching the cap ends the transfer
 * with a truncated but successful response. Failures are sorted into a receiver stop, a stall, a
 * body error once the final head was read, or a transfer error.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/format.h"
#include "base/text.h"
#include "platform/http_internal.h"
#include "platform/linux/shared_library.h"

namespace tarnwick::platform {
namespace {

using namespace http_internal;

// Passed as CURLOPT_MAXREDIRS, so an eleventh redirect fails the transfer.
constexpr long kMaxRedirects = 10;
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions this file calls, taken from the library when the first request
// comes rather than linked: libcurl brings two dozen libraries (TLS, Kerberos, LDAP, SSH)
// that a start without downloads never needs.
struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

// Every symbol must bind before curl_global_init runs. curlLibrary calls this inside a
// function-local static initializer, which C++ runs once even if threads arrive together.
base::Result<Curl> loadCurl() {
  auto library = SharedLibrary::open(kCurlLibrary);
  if (!library) return base::fail(library.error());
  Curl curl;
  auto bound = allBound({
      library->bind(curl.globalInit, "curl_global_init"),
      library->bind(curl.easyInit, "curl_easy_init"),
      library->bind(curl.easySetopt, "curl_easy_setopt"),
      library->bind(curl.easyPerform, "curl_easy_perform"),
      library->bind(curl.easyGetinfo, "curl_easy_getinfo"),
      library->bind(curl.easyStrerror, "curl_easy_strerror"),
      library->bind(curl.easyCleanup, "curl_easy_cleanup"),
      library->bind(curl.slistAppend, "curl_slist_append"),
      library->bind(curl.slistFreeAll, "curl_slist_free_all"),
  });
  if (!bound) return base::fail(bound.error());
  if (CURLcode code = curl.globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return base::fail(base::format("%s failed to start (curl_global_init: %s)", kCurlLibrary, curl.easyStrerror(code)));
  }
  return curl;
}

// Loaded, and curl_global_init called, once per process on the first request; a library
// that cannot be loaded fails every request with the same reason.
const base::Result<Curl>& curlLibrary() {
  static const base::Result<Curl> loaded = loadCurl();
  return loaded;
}

struct EasyDeleter {
  const Curl* curl;
  // The deleters carry the function table because the cleanup functions are loaded, not linked.
  void operator()(CURL* handle) const { curl->easyCleanup(handle); }
};
struct ListDeleter {
  const Curl* curl;
  void operator()(curl_slist* list) const { curl->slistFreeAll(list); }
};

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  std::size_t kept = 0;
  bool truncated = false;
  bool sinkStopped = false;
  // The head of a response that is not a redirect being followed has been read, so any
  // later failure happened while reading its body.
  bool headComplete = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // kept never exceeds maxBodyBytes, so room cannot underflow. For example, with a cap of 1000,
  // 900 bytes kept and a 250-byte chunk: take is 100, kept becomes 1000, and truncated is set.
  std::size_t room = transfer->request->maxBodyBytes - transfer->kept;
  std::size_t take = std::min(length, room);
  if (take > 0) {
    std::string_view chunk(data, take);
    if (transfer->request->bodySink) {
      if (!transfer->request->bodySink(chunk)) {
        transfer->sinkStopped = true;
        // Any return other than length makes curl abort with CURLE_WRITE_ERROR.
        return 0;
      }
    } else {
      transfer->response->body.append(chunk);
    }
    transfer->kept += take;
  }
  if (take < length) {
    transfer->truncated = true;
    // sendHttpRequest turns this write error back into success because truncated is set and the
    // sink did not stop.
    return 0;  // stops the transfer; the kept part is the result
  }
  return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line = base::trimSpace(std::string_view(data, length));
  HttpResponse& response = *transfer->response;
  // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". "HTTP/2 200" has no second
  // space, so the reason stays empty.
  if (line.starts_with("HTTP/")) {
    // A new response head: an interim one, or the next hop of a redirect.
    response.headers.clear();
    response.reason.clear();
    transfer->headComplete = false;
    auto firstSpace = line.find(' ');
    if (firstSpace != std::string_view::npos) {
      std::string_view rest = line.substr(firstSpace + 1);
      auto secondSpace = rest.find(' ');
      std::string_view code = rest.substr(0, secondSpace);
      if (auto number = base::parseInt64(code)) response.status = static_cast<int>(*number);
      if (secondSpace != std::string_view::npos)
        response.reason = std::string(base::trimSpace(rest.substr(secondSpace)));
    }
  } else if (line.empty()) {
    // A blank line ends a head. Only a head that is neither interim nor a redirect being followed
    // counts as the final response's.
    bool interim = response.status >= 100 && response.status < 200;
    bool redirectFollowed = transfer->request->followRedirects && response.status >= 300 && response.status < 400 &&
                            response.header("Location").has_value();
    transfer->headComplete = !interim && !redirectFollowed;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Lines without a colon, other than the status line and the blank line, are ignored.
    response.headers.push_back(
        {std::string(base::trimSpace(line.substr(0, colon))), std::string(base::trimSpace(line.substr(colon + 1)))});
  }
  return length;
}

std::string chooseProxy(const HttpRequest& request) {
  switch (request.proxy.mode) {
    case HttpProxy::Mode::environment:
    // Both modes read the proxy environment variables here; no proxy found means an empty string,
    // which is no proxy.
    case HttpProxy::Mode::system: return proxyFromEnvironment(request.url).value_or("");
    case HttpProxy::Mode::none: return std::string();
    case HttpProxy::Mode::explicitUrl: return request.proxy.url;
  }
  // Reached only for a value outside the enumeration.
  return std::string();
}

}  // namespace

base::Result<HttpResponse> sendHttpRequest(const HttpRequest& request) {
  if (auto valid = validateRequest(request); !valid) return base::fail(valid.error());
  std::string proxy = chooseProxy(request);

  const base::Result<Curl>& loaded = curlLibrary();
  // Because the load result is static, every request repeats the same reason.
  if (!loaded) return base::fail(transferError("HTTP requests need libcurl: " + loaded.error().text()));
  const Curl& curl = *loaded;
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easyInit(), EasyDeleter{&curl});
  if (!easy) return base::fail(transferError("cannot create an HTTP transfer"));
  CURL* handle = easy.get();

  HttpResponse response;
  Transfer transfer{&request, &response};
  char errorText[CURL_ERROR_SIZE] = {};
  std::string url = wireUrl(request.url);

  std::unique_ptr<curl_slist, ListDeleter> headerList(nullptr, ListDeleter{&curl});
  // curl_slist_append returns the list head, which may be the same pointer, or null on failure, in
  // which case the old list is kept and the header is dropped. Releasing first stops reset from
  // freeing the very list it is about to hold.
  auto appendHeader = [&](const std::string& line) {
    curl_slist* grown = curl.slistAppend(headerList.get(), line.c_str());
    if (grown != nullptr) {
      (void)headerList.release();
      headerList.reset(grown);
    }
  };
  for (const auto& header : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    appendHeader(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // An empty "Expect:" stops curl from sending its own Expect: 100-continue header with a body.
  if (request.body) appendHeader("Expect:");

  curl.easySetopt(handle, CURLOPT_URL, url.c_str());
  // The initial URL and every redirect target are limited to http and https.
  curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl's timeouts from using signals, which could reach other threads.
  curl.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl.easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // At least 1 ms, because curl reads 0 as no time-out at all.
  long timeoutMs = std::max<long>(1, static_cast<long>(request.timeout.count()));
  long connectTimeoutMs = timeoutMs;
  const HttpStallLimit& stall = request.stallLimit;
  if (stall.enabled()) {
    // curl measures the speed once the request is sent; a connection that takes the whole
    // window has moved nothing in it.
    long windowSeconds = static_cast<long>(stall.window.count());
    // curl aborts when the transfer moves fewer than this many bytes per second for the whole
    // window. 0 would turn the check off, hence the minimum of 1.
    curl.easySetopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                    static_cast<long>(std::max<std::size_t>(1, stall.minimumBytesPerSecond)));
    curl.easySetopt(handle, CURLOPT_LOW_SPEED_TIME, windowSeconds);
    // For example, a 30000 ms time-out with a 10 s window gives a 10000 ms connect time-out.
    connectTimeoutMs = std::min(timeoutMs, windowSeconds * 1000);
  }
  curl.easySetopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl.easySetopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl.easySetopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl.easySetopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // The empty string asks for every encoding curl supports, and curl decodes the body.
  curl.easySetopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  // An empty proxy turns proxying off. The empty NOPROXY overrides curl's own no_proxy lookup, so
  // chooseProxy's result is the only proxy choice made.
  curl.easySetopt(handle, CURLOPT_PROXY, proxy.c_str());
  curl.easySetopt(handle, CURLOPT_NOPROXY, "");
  curl.easySetopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl.easySetopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
  curl.easySetopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl.easySetopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
  curl.easySetopt(handle, CURLOPT_HEADERDATA, &transfer);

  // GET without a body is curl's default. Other methods are set through CUSTOMREQUEST, and POST
  // always sends a body, empty if the request has none.
  if (request.method == "HEAD") {
    curl.easySetopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    if (request.method != "POST") curl.easySetopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      const std::string empty;
      const std::string& body = request.body ? *request.body : empty;
      curl.easySetopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // The size is set first so curl copies exactly that many bytes rather than stopping at a
      // NUL.
      curl.easySetopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
  }

  auto started = std::chrono::steady_clock::now();
  CURLcode code = curl.easyPerform(handle);
  // A stop at the body cap is a success, unless the sink caused it.
  if (code == CURLE_WRITE_ERROR && transfer.truncated && !transfer.sinkStopped) code = CURLE_OK;
  if (code != CURLE_OK) {
    // curl's detailed error buffer is preferred over the generic text for the code.
    std::string text = errorText[0] != '\0' ? std::string(base::trimSpace(errorText)) : curl.easyStrerror(code);
    if (transfer.sinkStopped) return base::fail(bodyError("stopped by the receiver"));
    // Both the speed check and the whole-request limit end in a time-out; only the
    // whole-request one needs all of the request's time.
    if (stall.enabled() && code == CURLE_OPERATION_TIMEDOUT &&
        std::chrono::steady_clock::now() - started < request.timeout) {
      return base::fail(stalledError(stall));
    }
    // headComplete means the final response's head arrived, so the failure struck while its body
    // was being read.
    if (transfer.headComplete) return base::fail(bodyError(text));
    return base::fail(transferError(text));
  }
  long status = 0;
  curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // curl reports 0 when no response arrived, and the status parsed by onHeader is kept then.
  if (status > 0) response.status = static_cast<int>(status);
  response.truncated = transfer.truncated;
  return response;
}

}  // namespace tarnwick::platform
