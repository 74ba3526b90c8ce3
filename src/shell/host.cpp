#include "shell/host.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/exception_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "commands/arguments.hpp"
#include "commands/process_flags.hpp"
#include "core/app_state.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/crash_log.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;
using namespace std::chrono_literals;
using local_stream = beast::basic_stream<asio::local::stream_protocol>;

namespace {

constexpr std::string_view kHostTarget = "zembra_lib";
constexpr std::string_view kIpcTarget = "zembra_lib::ipc";
constexpr auto kIdleTimeout = 120s;
constexpr auto kWriteTimeout = 30s;
constexpr auto kKeepAlive = 15s;
constexpr auto kShutdownGrace = 20ms;

constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

// The application handle commands receive. It points at the host only
// while the host lives; afterwards emitting fails and exit requests are
// dropped.
class HostHandle : public commands::AppHandle {
 public:
  HostHandle(Host* host, commands::ManagedStates& states) : host_(host), states_(states) {}
  base::Result<void> emit(std::string_view event, const boost::json::value& payload) override {
    Host* h = host_.load();
    if (!h) return std::unexpected(base::AppError::message("the application is stopping"));
    return h->emit(event, payload);
  }
  void request_exit(int code) override {
    if (Host* h = host_.load()) h->request_exit(code);
  }
  commands::ManagedStates& states() override { return states_; }
  void detach() { host_.store(nullptr); }

 private:
  std::atomic<Host*> host_;
  commands::ManagedStates& states_;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response respond(const Request& req, http::status status, std::string_view content_type, std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response text_response(const Request& req, http::status status, std::string body) {
  return respond(req, status, "text/plain; charset=utf-8", std::move(body));
}

Response json_response(const Request& req, std::string body) {
  return respond(req, http::status::ok, "application/json", std::move(body));
}

std::optional<std::string_view> header(const Request& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

std::string_view media_type(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  auto type = content_type.substr(0, semicolon);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type;
}

// The payload of a call: JSON (refused when malformed) or raw bytes.
std::expected<commands::Payload, std::pair<http::status, std::string>> read_payload(const Request& req) {
  std::string type = base::ascii_lowercase(media_type(header(req, http::field::content_type).value_or("application/json")));
  if (type == "application/octet-stream") return commands::Payload::bytes(req.body());
  if (type != "application/json")
    return std::unexpected(std::pair{http::status::unsupported_media_type, std::string("payload must be application/json or application/octet-stream")});
  auto value = json::parse(req.body());
  if (!value) return std::unexpected(std::pair{http::status::bad_request, "malformed JSON payload: " + value.error().message});
  return commands::Payload::json(std::move(*value));
}

std::string envelope(bool ok, const std::string& json) {
  return ok ? "{\"ok\":true,\"value\":" + json + "}" : "{\"ok\":false,\"error\":" + json + "}";
}

using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, bool, std::string)>;

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

}  // namespace

struct Host::Listeners {
  explicit Listeners(asio::io_context& io) : tcp(io), unix_socket(io) {}
  asio::ip::tcp::acceptor tcp;
  asio::local::stream_protocol::acceptor unix_socket;
  std::optional<asio::signal_set> signals;
};

std::shared_ptr<Host> Host::create(HostOptions options, const commands::CommandRegistry& registry) {
  return std::shared_ptr<Host>(new Host(std::move(options), registry));
}

Host::Host(HostOptions options, const commands::CommandRegistry& registry)
    : options_(std::move(options)),
      token_(random_token()),
      dialogs_(std::make_unique<HeadlessDialogPolicy>()),
      main_work_(asio::make_work_guard(main_)),
      runtime_work_(asio::make_work_guard(runtime_)),
      listeners_(std::make_unique<Listeners>(runtime_)),
      dispatcher_(registry, states_, runtime_.get_executor()) {
  handle_ = std::make_shared<HostHandle>(this, states_);
  dispatcher_.set_abnormal_end_observer([](std::string_view command, std::string_view reason) {
    base::log::error(kHostTarget, "command {} ended abnormally: {}", command, reason);
    crash::report_caught(fmt::format("command {} ended abnormally: {}", command, reason));
  });
}

Host::~Host() {
  shutdown();
  static_cast<HostHandle&>(*handle_).detach();
}

base::Result<void> Host::bind() {
  boost::system::error_code ec;
  auto& l = *listeners_;
  asio::ip::tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), options_.port);
  l.tcp.open(where.protocol(), ec);
  if (!ec) l.tcp.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) l.tcp.bind(where, ec);
  if (!ec) l.tcp.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return std::unexpected(base::AppError::message(fmt::format("cannot listen on 127.0.0.1:{}: {}", options_.port, ec.message())));
  port_ = l.tcp.local_endpoint().port();

  // The lock is ours, so a socket file left behind is a dead instance's.
  ::unlink(options_.paths.socket.c_str());
  asio::local::stream_protocol::endpoint socket_path(options_.paths.socket.native());
  l.unix_socket.open(socket_path.protocol(), ec);
  if (!ec) l.unix_socket.bind(socket_path, ec);
  if (!ec) ::chmod(options_.paths.socket.c_str(), 0600);
  if (!ec) l.unix_socket.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return std::unexpected(base::AppError::io(options_.paths.socket, ec.message()));

  return write_endpoint(options_.paths.endpoint, Endpoint{port_, token_, options_.paths.socket, static_cast<long>(::getpid())});
}

void Host::start_runtime() {
  if (!threads_.empty()) return;
  std::size_t n = options_.runtime_threads;
  if (n == 0) n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  for (std::size_t i = 0; i < n; ++i)
    threads_.emplace_back([this] {
      crash::set_current_thread_name("runtime-worker");
      runtime_.run();
    });
}

void Host::start_serving() {
  start_runtime();
  auto on_error = [](std::exception_ptr e) {
    if (!e) return;
    base::log::error(kIpcTarget, "accept loop ended: {}",
                     base::exception_message(e).value_or("an exception that is not a std::exception"));
  };
  asio::co_spawn(runtime_, accept_tcp(), on_error);
  asio::co_spawn(runtime_, accept_unix(), on_error);
  base::log::info(kIpcTarget, "serving commands on 127.0.0.1:{} and {}", port_,
                  base::utf8_lossy(options_.paths.socket.native()));
}

int Host::run_event_loop() {
  main_.run();
  return exit_code_;
}

void Host::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  asio::post(runtime_, [l = listeners_.get()] {
    boost::system::error_code ignored;
    l->tcp.close(ignored);
    l->unix_socket.close(ignored);
    if (l->signals) l->signals->cancel(ignored);
  });
  events_.close_all();
  runtime_work_.reset();
  main_work_.reset();
  main_.stop();
  // Answers already on their way get a moment to be written; then the
  // runtime stops and every call still open is answered as dropped.
  if (!threads_.empty()) std::this_thread::sleep_for(kShutdownGrace);
  runtime_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  std::error_code ec;
  std::filesystem::remove(options_.paths.endpoint, ec);
  std::filesystem::remove(options_.paths.socket, ec);
}

base::Result<void> Host::emit(std::string_view event, const boost::json::value& payload) {
  events_.publish(event, payload);
  return {};
}

void Host::request_exit(int code) {
  asio::post(main_, [this, code] { handle_exit_request(code); });
}

void Host::handle_exit_request(std::optional<int> code) {
  if (!code) {
    base::log::info(kHostTarget, "运行时触发退出请求（无存活窗口），阻止退出以保持托盘后台运行");
    return;
  }
  if (*code == kRestartExitCode) {
    base::log::info(kHostTarget, "restart requested (code={}): left to the default restart", *code);
    restart_ = true;
    finish(*code);
    return;
  }
  bool confirmed = commands::PROXY_EXIT_CONFIRMED.exchange(false);
  bool running = states_.has(commands::StateKind::AppState) && proxy_running_ && proxy_running_();
  if (!confirmed && running) {
    if (window_.exists()) {
      window_.set_skip_taskbar(false);
      window_.unminimize();
      window_.show();
      window_.set_focus();
      if (auto sent = emit("proxy-exit-confirmation-requested", nullptr); !sent)
        base::log::error(kHostTarget, "发送本地路由退出确认事件失败: {}", sent.error().to_string());
    } else {
      std::string language = language_ ? language_() : "en";
      if (dialogs_->ask(quit_while_proxy_runs_dialog(language)) == DialogAnswer::Confirm) {
        commands::PROXY_EXIT_CONFIRMED.exchange(true);
        request_exit(0);
      }
    }
    return;
  }
  base::log::info(kHostTarget, "收到用户主动退出请求 (code=Some({}))，开始清理...", *code);
  if (exiting_.exchange(true)) return;
  asio::co_spawn(runtime_, exit_task(), asio::detached);
}

asio::awaitable<void> Host::exit_task() {
  for (auto& step : exit_steps_) {
    try {
      co_await step();
    } catch (const std::exception& e) {
      base::log::error(kHostTarget, "exit step failed: {}", e.what());
    }
  }
  asio::post(main_, [this] { finish(0); });
}

void Host::finish(int code) {
  exit_code_ = code;
  base::log::flush();
  main_work_.reset();
  main_.stop();
}

void Host::on_main_window_close_requested() {
  auto init_error = core::read_init_error();
  if (init_error && init_error->kind == "db_version_too_new") {
    request_exit(0);
    return;
  }
  if (!minimize_to_tray_ || minimize_to_tray_()) {
    window_.hide();
    window_.set_skip_taskbar(true);
    return;
  }
  request_exit(0);
}

void Host::install_signal_handlers() {
  std::signal(SIGPIPE, SIG_IGN);
  listeners_->signals.emplace(runtime_, SIGTERM, SIGINT);
  asio::co_spawn(
      runtime_,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, sig] = co_await listeners_->signals->async_wait(tuple_awaitable);
          if (ec) co_return;
          if (signals_seen_.fetch_add(1) > 0) {
            // A second signal while leaving: the user insists.
            base::log::warn(kHostTarget, "signal {} again: ending at once", sig);
            base::log::flush();
            std::_Exit(1);
          }
          base::log::info(kHostTarget, "signal {} received: quitting", sig);
          commands::PROXY_EXIT_CONFIRMED.exchange(true);
          request_exit(0);
        }
      },
      asio::detached);
}

// ---------------------------------------------------------------- serving

asio::awaitable<void> Host::accept_tcp() {
  for (;;) {
    auto [ec, socket] = co_await listeners_->tcp.async_accept(asio::make_strand(runtime_), tuple_awaitable);
    if (ec) {
      if (ec == asio::error::operation_aborted || !listeners_->tcp.is_open()) co_return;
      continue;
    }
    asio::co_spawn(socket.get_executor(), serve_connection(beast::tcp_stream(std::move(socket)), Transport::Tcp),
                   asio::detached);
  }
}

asio::awaitable<void> Host::accept_unix() {
  for (;;) {
    auto [ec, socket] = co_await listeners_->unix_socket.async_accept(asio::make_strand(runtime_), tuple_awaitable);
    if (ec) {
      if (ec == asio::error::operation_aborted || !listeners_->unix_socket.is_open()) co_return;
      continue;
    }
    if (!peer_is_same_user(socket.native_handle())) continue;  // closed on scope exit
    asio::co_spawn(socket.get_executor(), serve_connection(local_stream(std::move(socket)), Transport::Unix),
                   asio::detached);
  }
}

template <class Stream>
asio::awaitable<void> Host::serve_connection(Stream stream, Transport transport) {
  beast::flat_buffer buffer;
  IpcAccess access{transport, port_, token_};
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(options_.max_body_bytes);
    stream.expires_after(kIdleTimeout);
    auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    if (read_ec == http::error::body_limit) {
      Request head;
      head.version(11);
      auto res = text_response(head, http::status::payload_too_large, "payload too large");
      res.keep_alive(false);
      stream.expires_after(kWriteTimeout);
      co_await http::async_write(stream, res, tuple_awaitable);
      break;
    }
    if (read_ec) break;
    Request req = parser.release();
    stream.expires_never();

    auto verdict = check_access(access, header(req, http::field::host), header(req, http::field::origin),
                                header(req, http::field::authorization));
    std::optional<Response> res;
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    if (verdict == AccessVerdict::Forbidden) {
      res = text_response(req, http::status::forbidden, "forbidden");
    } else if (verdict == AccessVerdict::Unauthorized) {
      res = text_response(req, http::status::unauthorized, "missing or wrong token");
      res->set(http::field::www_authenticate, "Bearer");
    } else if (path == "/events") {
      if (req.method() != http::verb::get) {
        res = text_response(req, http::status::method_not_allowed, "use GET");
      } else {
        co_await stream_events(stream);
        break;
      }
    } else if (path.starts_with("/ipc/")) {
      auto name = percent_decode(path.substr(5));
      auto payload = read_payload(req);
      if (req.method() != http::verb::post) {
        res = text_response(req, http::status::method_not_allowed, "use POST");
      } else if (!name) {
        res = text_response(req, http::status::bad_request, "malformed command name");
      } else if (!payload) {
        res = text_response(req, payload.error().first, payload.error().second);
      } else {
        auto channel = std::make_shared<ReplyChannel>(co_await asio::this_coro::executor, 1);
        commands::Reply reply(*name, [channel](bool ok, std::string json) {
          channel->try_send(boost::system::error_code{}, ok, std::move(json));
        });
        commands::Invocation call{*name, std::move(*payload), handle_, commands::CallingWindow{}, std::move(reply)};
        asio::post(main_, [this, call = std::move(call)]() mutable {
          if (!dispatcher_.invoke(std::move(call))) call.reply.reject(commands::command_not_found_text(call.command));
        });
        auto [ec, ok, json] = co_await channel->async_receive(tuple_awaitable);
        if (ec) break;
        res = json_response(req, envelope(ok, json));
      }
    } else if (path == "/instance/args") {
      auto body = json::parse(req.body());
      const boost::json::object* o = body ? body->if_object() : nullptr;
      const boost::json::array* args = o && o->contains("args") ? o->at("args").if_array() : nullptr;
      std::vector<std::string> argv;
      bool ok = args != nullptr;
      if (args)
        for (const auto& a : *args) {
          if (!a.is_string()) ok = false;
          else argv.emplace_back(a.get_string());
        }
      std::string cwd;
      if (o && o->contains("cwd") && o->at("cwd").is_string()) cwd = std::string(o->at("cwd").get_string());
      if (req.method() != http::verb::post || !ok) {
        res = text_response(req, http::status::bad_request, "expected {\"args\":[...],\"cwd\":\"...\"}");
      } else {
        asio::post(main_, [this, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
          if (second_instance_) {
            second_instance_(std::move(argv), std::move(cwd));
          } else {
            base::log::info(kHostTarget, "second launch handed over {} argument(s)", argv.size());
            if (window_.exists()) {
              window_.unminimize();
              window_.show();
              window_.set_focus();
            }
          }
        });
        res = json_response(req, "{\"ok\":true}");
      }
    } else {
      res = text_response(req, http::status::not_found, "not found");
    }

    stream.expires_after(kWriteTimeout);
    bool keep = res->keep_alive();
    auto [write_ec, written] = co_await http::async_write(stream, *res, tuple_awaitable);
    if (write_ec || !keep) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::socket_base::shutdown_both, ignored);
}

template <class Stream>
asio::awaitable<void> Host::stream_events(Stream& stream) {
  using namespace asio::experimental::awaitable_operators;
  auto listener = events_.subscribe(co_await asio::this_coro::executor);
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-store");
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer{head};
  stream.expires_after(kWriteTimeout);
  auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, tuple_awaitable);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!head_ec) {
    stream.expires_never();
    timer.expires_after(kKeepAlive);
    // Waits for an event, the keep-alive time, or the listener going away
    // (it sends nothing, so any read ends the stream).
    char probe = 0;
    auto which = co_await (listener->channel.async_receive(tuple_awaitable) || timer.async_wait(tuple_awaitable) ||
                           stream.socket().async_read_some(asio::buffer(&probe, 1), tuple_awaitable));
    std::string frame;
    if (which.index() == 0) {
      auto [ec, text] = std::get<0>(which);
      if (ec) break;
      frame = std::move(text);
    } else if (which.index() == 1) {
      frame = ": keep-alive\n\n";
    } else {
      break;
    }
    stream.expires_after(kWriteTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame), tuple_awaitable);
    if (ec) break;
  }
  events_.unsubscribe(listener);
}

}  // namespace velmora::shell
