#include "proxy/clients/curl_client.hpp"

#include <curl/curl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/unicode.hpp"
#include "proxy/clients/url.hpp"

namespace asio = boost::asio;
using boost::system::error_code;

namespace velmora::proxy::detail {

namespace {

constexpr auto kCurlTuple = asio::as_tuple(asio::use_awaitable);
// Body pieces waiting for the reader before the transfer is paused; a slow
// reader holds back the upstream instead of filling memory.
constexpr int kMaxQueued = 32;
constexpr long kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Event {
  enum class Kind : std::uint8_t { Head, Data, End, Failed };
  Kind kind = Kind::End;
  std::uint16_t status = 0;
  HttpVersion version = HttpVersion::Http11;
  HeaderMap headers;
  std::string data;
  HttpError error;
};

using EventChannel = asio::experimental::concurrent_channel<void(error_code, Event)>;

// The home of every transfer's channel: a context that is never run and
// never destroyed. A transfer can end on the client's thread after the
// caller's io_context is gone, and a channel must not outlive the context
// holding its service. Receivers still resume on their own executor.
const asio::any_io_executor& channel_home() {
  static auto* const home = new asio::io_context();
  static const asio::any_io_executor executor = home->get_executor();
  return executor;
}

struct Transfer {
  Transfer() : channel(channel_home(), kMaxQueued + 4) {}
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string body;
  EventChannel channel;
  std::atomic<int> queued{0};
  std::atomic<bool> paused{false};

  // Touched only on the client's thread.
  HeaderMap head;
  bool head_sent = false;
  bool skipping = false;  // inside a reply that is only a step (redirect)
  bool saw_location = false;  // a Location with a value: libcurl skips blank ones
  long redirects = 0;
  char errbuf[CURL_ERROR_SIZE] = {};
};

void send_event(Transfer& t, Event event) { t.channel.try_send(error_code{}, std::move(event)); }

HttpVersion version_of(CURL* easy) {
  long v = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &v);
  switch (v) {
    case CURL_HTTP_VERSION_1_0: return HttpVersion::Http10;
    case CURL_HTTP_VERSION_2_0: return HttpVersion::Http2;
    case CURL_HTTP_VERSION_3: return HttpVersion::Http3;
    default: return HttpVersion::Http11;
  }
}

void send_head(Transfer& t) {
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  Event e;
  e.kind = Event::Kind::Head;
  e.status = static_cast<std::uint16_t>(code);
  e.version = version_of(t.easy);
  e.headers = std::move(t.head);
  t.head = HeaderMap();
  t.head_sent = true;
  send_event(t, std::move(e));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (t.head_sent) return length;  // trailers
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.head = HeaderMap();
    t.saw_location = false;
    t.skipping = false;
    return length;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;  // an interim reply; the real one follows
    // libcurl follows every 3xx naming a Location, not only the usual
    // redirect codes; its head must not reach the caller as the reply's.
    bool followed = code >= 300 && code <= 399 && t.saw_location && t.redirects < kMaxRedirects;
    if (followed) {
      ++t.redirects;
      t.skipping = true;
      return length;
    }
    send_head(t);
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (iequals_ascii(name, "location") && !value.empty()) t.saw_location = true;
  t.head.append(name, value);
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (t.skipping || !t.head_sent) return length;
  if (!t.channel.is_open()) return 0;
  if (t.queued.load() >= kMaxQueued) {
    t.paused.store(true);
    // The reader may have emptied the queue between the two looks.
    if (t.queued.load() >= kMaxQueued) return CURL_WRITEFUNC_PAUSE;
    t.paused.store(false);
  }
  Event e;
  e.kind = Event::Kind::Data;
  e.data.assign(data, length);
  t.queued.fetch_add(1);
  if (!t.channel.try_send(error_code{}, std::move(e))) {
    t.queued.fetch_sub(1);
    return 0;
  }
  return length;
}

HttpError::Kind error_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_PROXY: return HttpError::Kind::Connect;
    default: return HttpError::Kind::Request;
  }
}

}  // namespace

// The multi handle and the thread that drives it. The thread keeps the
// loop alive until it is asked to stop and its last transfer is over.
class Loop : public std::enable_shared_from_this<Loop> {
 public:
  explicit Loop(long max_idle) : multi_(curl_multi_init()), max_idle_(max_idle) { size_cache(); }
  ~Loop() { curl_multi_cleanup(multi_); }

  void start();
  void add(std::shared_ptr<Transfer> t) { post({Command::Add, std::move(t)}); }
  void resume(std::shared_ptr<Transfer> t) { post({Command::Resume, std::move(t)}); }
  void cancel(std::shared_ptr<Transfer> t) { post({Command::Cancel, std::move(t)}); }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
  }
  // Ends the thread without waiting for the transfers still running: the
  // process is exiting.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      abandon_ = true;
    }
    curl_multi_wakeup(multi_);
  }

 private:
  struct Command {
    enum Kind : std::uint8_t { Add, Resume, Cancel } kind;
    std::shared_ptr<Transfer> transfer;
  };

  void post(Command c) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
  }

  // libcurl's cache limit counts the connections in use as well: a limit of
  // the idle count alone would close a connection after nearly every
  // transfer once more run at once, and each request would open a new
  // one. The limit follows the transfers running, plus the idle ones kept.
  void size_cache() { curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(active_.size()) + max_idle_); }

  void finish(Transfer& t, CURLcode result) {
    if (result == CURLE_OK) {
      if (!t.head_sent) send_head(t);
      send_event(t, Event{});
      return;
    }
    Event e;
    e.kind = Event::Kind::Failed;
    e.error.kind = error_kind(result);
    e.error.message = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(result));
    send_event(t, std::move(e));
  }

  void run() {
    while (true) {
      std::vector<Command> commands;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        if (abandon_) break;
        commands.swap(commands_);
        stopping = stop_;
      }
      for (auto& c : commands) {
        Transfer* key = c.transfer.get();
        switch (c.kind) {
          case Command::Add:
            active_.emplace(key, c.transfer);
            size_cache();
            if (curl_multi_add_handle(multi_, key->easy) != CURLM_OK) {
              active_.erase(key);
              size_cache();
              finish(*key, CURLE_FAILED_INIT);
            }
            break;
          case Command::Resume:
            if (active_.contains(key)) curl_easy_pause(key->easy, CURLPAUSE_CONT);
            break;
          case Command::Cancel:
            if (auto it = active_.find(key); it != active_.end()) {
              curl_multi_remove_handle(multi_, key->easy);
              key->channel.close();
              active_.erase(it);
              size_cache();
            }
            break;
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* user = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user);
        auto* t = static_cast<Transfer*>(user);
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, t->easy);
        finish(*t, result);
        active_.erase(t);
        size_cache();
      }
      if (stopping && active_.empty()) break;
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<Command> commands_;
  bool stop_ = false;
  bool abandon_ = false;
  long max_idle_;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;
};

namespace {

// The loop threads still running. The process's exit ends them and waits
// for them before the libraries' own exit handlers run: a thread still
// closing its TLS connections while OpenSSL's handler frees the library's
// state could crash the exit.
class LoopThreads {
 public:
  static LoopThreads& instance() {
    // Never destroyed: the exit handler and the last threads use it.
    static auto* const threads = new LoopThreads();
    return *threads;
  }

  // False once the process is exiting: no thread starts then.
  bool started(Loop* loop) {
    std::lock_guard lock(mutex_);
    if (exiting_) return false;
    running_.push_back(loop);
    ++threads_;
    return true;
  }
  // The thread's loop no longer runs; the thread may still be tearing it
  // down (ended() follows).
  void stopped(Loop* loop) {
    std::lock_guard lock(mutex_);
    std::erase(running_, loop);
  }
  void ended() {
    {
      std::lock_guard lock(mutex_);
      --threads_;
    }
    gone_.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  // Registered once, after libcurl's global set-up (and with it OpenSSL's
  // exit handler), so that it runs before that handler. Bounded, so that a
  // thread stuck in a library call cannot hold the exit for good.
  void end_all() {
    std::unique_lock lock(mutex_);
    exiting_ = true;
    for (Loop* loop : running_) loop->abandon();
    gone_.wait_for(lock, std::chrono::seconds(2), [&] { return threads_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable gone_;
  std::vector<Loop*> running_;
  std::size_t threads_ = 0;
  bool exiting_ = false;
};

}  // namespace

void Loop::start() {
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit([] { LoopThreads::instance().end_all(); }); });
  auto& threads = LoopThreads::instance();
  if (!threads.started(this)) return;
  std::thread([self = shared_from_this(), &threads]() mutable {
    self->run();
    threads.stopped(self.get());
    // The last owner tears the multi handle down, its connections with it.
    self.reset();
    threads.ended();
  }).detach();
}

std::size_t running_loop_threads() { return LoopThreads::instance().count(); }

class CurlClient {
 public:
  CurlClient(HttpClientSettings settings, CurlProxy proxy)
      : settings_(std::move(settings)), proxy_(std::move(proxy)), loop_(std::make_shared<Loop>(settings_.max_idle_connections)) {
    loop_->start();
  }
  ~CurlClient() { loop_->stop(); }

  const HttpClientSettings& settings() const { return settings_; }
  const CurlProxy& proxy() const { return proxy_; }
  const std::shared_ptr<Loop>& loop() const { return loop_; }

 private:
  HttpClientSettings settings_;
  CurlProxy proxy_;
  std::shared_ptr<Loop> loop_;
};

namespace {

class CurlBody final : public ChunkSource {
 public:
  CurlBody(std::shared_ptr<Loop> loop, std::shared_ptr<Transfer> transfer)
      : loop_(std::move(loop)), transfer_(std::move(transfer)) {}
  ~CurlBody() override {
    if (!done_) loop_->cancel(transfer_);
  }

  asio::awaitable<std::optional<Chunk>> next() override {
    if (done_) co_return std::nullopt;
    auto [ec, event] = co_await transfer_->channel.async_receive(kCurlTuple);
    if (ec) {
      done_ = true;
      loop_->cancel(transfer_);
      co_return Chunk(std::unexpected(ec.message()));
    }
    switch (event.kind) {
      case Event::Kind::Data:
        transfer_->queued.fetch_sub(1);
        if (transfer_->paused.exchange(false)) loop_->resume(transfer_);
        co_return Chunk(std::move(event.data));
      case Event::Kind::Failed:
        done_ = true;
        co_return Chunk(std::unexpected(std::move(event.error.message)));
      default:
        done_ = true;
        co_return std::nullopt;
    }
  }

 private:
  std::shared_ptr<Loop> loop_;
  std::shared_ptr<Transfer> transfer_;
  bool done_ = false;
};

std::string choose_system_proxy(const CurlProxy& proxy, std::string_view url) {
  auto scheme_end = url.find("://");
  std::string scheme = scheme_end == std::string_view::npos ? "" : base::ascii_lowercase(url.substr(0, scheme_end));
  if (scheme == "http" && !proxy.http.empty()) return proxy.http;
  if (scheme == "https" && !proxy.https.empty()) return proxy.https;
  return proxy.all;
}

std::expected<void, HttpError> configure(Transfer& t, const CurlClient& client, const HttpRequest& request) {
  CURL* e = t.easy;
  const auto& settings = client.settings();
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  auto total = request.timeout.value_or(settings.timeout);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.tcp_keepalive.count()));
  if (settings.ca_file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, settings.ca_file->c_str());
  }

  // The proxy is always set explicitly, so libcurl never reads the
  // environment on its own.
  const auto& proxy = client.proxy();
  switch (proxy.mode) {
    case CurlProxy::Mode::Explicit:
      curl_easy_setopt(e, CURLOPT_PROXY, proxy.url.c_str());
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
      break;
    case CurlProxy::Mode::System: {
      std::string chosen = choose_system_proxy(proxy, t.url);
      curl_easy_setopt(e, CURLOPT_PROXY, chosen.c_str());  // copied by libcurl
      curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy ? proxy.no_proxy->c_str() : "");
      break;
    }
    case CurlProxy::Mode::Off:
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      break;
  }

  const std::string& method = request.method;
  const bool send_body = !t.body.empty() || (method != "GET" && method != "HEAD" && method != "DELETE" && method != "OPTIONS");
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !send_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (send_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    }
  }

  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& h : request.headers.entries()) {
    if (iequals_ascii(h.name, "content-length") || iequals_ascii(h.name, "transfer-encoding")) continue;
    has_content_type = has_content_type || iequals_ascii(h.name, "content-type");
    has_expect = has_expect || iequals_ascii(h.name, "expect");
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line(h.name);
    if (h.value.empty()) line += ';';
    else line.append(": ").append(h.value);
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  // libcurl would add its own of these two; the request says what it sends.
  if (!has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
  if (send_body && !has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  return {};
}

// Cancels the transfer unless the reply took it over.
class CancelGuard {
 public:
  CancelGuard(std::shared_ptr<Loop> loop, std::shared_ptr<Transfer> t) : loop_(std::move(loop)), t_(std::move(t)) {}
  ~CancelGuard() {
    if (t_) loop_->cancel(std::move(t_));
  }
  void dismiss() { t_.reset(); }

 private:
  std::shared_ptr<Loop> loop_;
  std::shared_ptr<Transfer> t_;
};

}  // namespace

std::optional<HttpError> request_builder_error(const HttpRequest& request) {
  auto refused = [](std::string text) { return HttpError{HttpError::Kind::Builder, std::move(text)}; };
  if (!is_token(request.method)) return refused("invalid method");
  for (const auto& h : request.headers.entries()) {
    if (!is_token(h.name)) return refused("invalid header name");
    if (!is_safe_header_value(h.value)) return refused(std::string("invalid value of header ").append(h.name));
  }
  if (std::any_of(request.url.begin(), request.url.end(),
                  [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == ' '; }))
    return refused("invalid URL");
  return std::nullopt;
}

bool curl_goes_direct(const CurlClient& client, std::string_view url) {
  const auto& proxy = client.proxy();
  switch (proxy.mode) {
    case CurlProxy::Mode::Off: return true;
    case CurlProxy::Mode::Explicit: return false;
    // A proxy that NO_PROXY exempts still counts: such URLs stay with
    // libcurl, which applies the exemption its own way.
    case CurlProxy::Mode::System: return choose_system_proxy(proxy, url).empty();
  }
  return false;
}

const HttpClientSettings& curl_settings(const CurlClient& client) { return client.settings(); }

std::shared_ptr<CurlClient> make_curl_client(const HttpClientSettings& settings, CurlProxy proxy) {
  global_init();
  return std::make_shared<CurlClient>(settings, std::move(proxy));
}

std::optional<std::string> curl_proxy_url_error(std::string_view url) {
  global_init();
  CURLU* handle = curl_url();
  std::string text(url);
  CURLUcode rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(handle);
  if (rc == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(rc));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> curl_send(std::shared_ptr<CurlClient> client, HttpRequest request) {
  auto builder_error = [](std::string text) { return std::unexpected(HttpError{HttpError::Kind::Builder, std::move(text)}); };
  if (auto refused = request_builder_error(request)) co_return std::unexpected(std::move(*refused));

  auto transfer = std::make_shared<Transfer>();
  transfer->easy = curl_easy_init();
  if (!transfer->easy) co_return builder_error("cannot create a transfer");
  transfer->url = std::move(request.url);
  transfer->body = std::move(request.body);
  if (auto configured = configure(*transfer, *client, request); !configured) co_return std::unexpected(configured.error());

  const auto& loop = client->loop();
  loop->add(transfer);
  CancelGuard guard(loop, transfer);
  auto [ec, event] = co_await transfer->channel.async_receive(kCurlTuple);
  if (ec) co_return std::unexpected(HttpError{HttpError::Kind::Request, ec.message()});
  if (event.kind == Event::Kind::Failed) {
    guard.dismiss();
    co_return std::unexpected(std::move(event.error));
  }
  guard.dismiss();
  HttpResponse response;
  response.status = event.status;
  response.version = event.version;
  response.headers = std::move(event.headers);
  response.body = std::make_unique<CurlBody>(loop, std::move(transfer));
  co_return response;
}

}  // namespace velmora::proxy::detail
