#pragma once
// The client side of the transport, for the command line, a second start,
// tests and benchmarks: one connection to the running instance, over its
// Unix socket or its HTTP port.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "shell/ipc_auth.hpp"
#include "shell/runtime.hpp"

namespace velmora::shell {

struct CallAnswer {
  bool ok = false;
  std::string json;  // the success value, or the rejection (a JSON string)
  // The rejection's text.
  std::string error_text() const;
};

struct RawRequest {
  std::string method = "POST";
  std::string target;
  std::string body;
  std::optional<std::string> content_type = "application/json";
  std::optional<std::string> host;           // default: the loopback address served
  std::optional<std::string> origin;
  std::optional<std::string> authorization;  // default: the endpoint's token
  bool send_authorization = true;
};

struct RawResponse {
  int status = 0;
  std::string body;
};

class IpcClient {
 public:
  // Reads the endpoint file and connects.
  static base::Result<IpcClient> connect(const RuntimePaths& paths, Transport transport);
  IpcClient(IpcClient&&) noexcept;
  IpcClient& operator=(IpcClient&&) noexcept;
  ~IpcClient();

  base::Result<RawResponse> send(const RawRequest& request);
  // POST /ipc/<command>; `body` is JSON text, or raw bytes when `bytes`.
  base::Result<CallAnswer> invoke(std::string_view command, std::string_view body, bool bytes = false);
  base::Result<void> forward_args(const std::vector<std::string>& args, const std::string& cwd);
  // Calls `on_event(name, data)` for each event until it returns false or
  // the stream ends.
  base::Result<void> stream_events(const std::function<bool(std::string_view, std::string_view)>& on_event);

  const Endpoint& endpoint() const;

 private:
  struct Impl;
  explicit IpcClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::shell
