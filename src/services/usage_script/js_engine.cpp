// The only file that sees SpiderMonkey's API (its headers are heavy, and the
// rest of the program needs only the two operations of js_engine.hpp).

#include "services/usage_script/js_engine.hpp"

#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <jsapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/unicode.hpp"

namespace velmora::services::usage_script {

namespace {

// Deep recursion ends with the engine's "too much recursion" long before
// the blocking pool's thread stack runs out.
constexpr std::size_t kNativeStackQuota = 512u * 1024u;

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// JS_Init once per process; the first context is also created while
// nothing else runs, as the engine asks.
std::mutex g_create_mutex;
bool g_engine_ready = false;
bool g_engine_failed = false;

bool ensure_engine() {
  std::lock_guard lock(g_create_mutex);
  if (!g_engine_ready && !g_engine_failed) {
    if (JS_Init()) {
      g_engine_ready = true;
      // Before the engine's own static objects go away.
      std::atexit([] { JS_ShutDown(); });
    } else {
      g_engine_failed = true;
    }
  }
  return g_engine_ready;
}

// UTF-16 out of the engine into UTF-8; false on an unpaired surrogate.
bool utf16_to_utf8(std::u16string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(in[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    base::utf8_append(out, c);
  }
  return true;
}

// UTF-8 into the engine; bytes that are not UTF-8 become U+FFFD, as a text
// read of the response would make them.
std::u16string utf8_to_utf16(std::string_view bytes) {
  std::string text = base::utf8_lossy(bytes);
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = base::utf8_decode(text, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// How often a running script is stopped briefly to look at the clock and
// at its memory.
constexpr std::chrono::milliseconds kCheckInterval{10};

double number_member(JSContext* cx, JS::HandleObject object, const char* name) {
  JS::RootedValue value(cx);
  if (!JS_GetProperty(cx, object, name, &value) || !value.isNumber()) return 0;
  return value.toNumber();
}

std::string limit_text(std::chrono::milliseconds deadline) {
  auto ms = deadline.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

struct JsSession::Impl {
  JsLimits limits;
  JSContext* cx = nullptr;
  std::unique_ptr<JS::PersistentRootedObject> global;
  // The engine's own JSON.stringify, taken before any script could replace it.
  std::unique_ptr<JS::PersistentRootedValue> stringify_fn;
  // The engine's view of its heap: GC cells and the memory they own.
  std::unique_ptr<JS::PersistentRootedObject> memory_info;
  std::atomic<bool> timed_out{false};
  bool over_memory = false;

  ~Impl() {
    memory_info.reset();
    stringify_fn.reset();
    global.reset();
    if (cx) {
      // The teardown may reach the interrupt callback; it must not stop it.
      JS_SetContextPrivate(cx, nullptr);
      JS_DestroyContext(cx);
    }
  }

  // On the script's own thread, whenever the deadline thread asks: ends the
  // script once it is past its deadline or its heap is over the limit. The
  // engine's GC limit alone misses memory owned by GC cells (array
  // elements, array buffers), so both are counted here.
  static bool on_interrupt(JSContext* cx) {
    auto* self = static_cast<Impl*>(JS_GetContextPrivate(cx));
    if (!self) return true;
    if (self->timed_out.load()) return false;
    if (self->memory_info) {
      JS::RootedObject info(cx, *self->memory_info);
      double used = number_member(cx, info, "gcBytes") + number_member(cx, info, "mallocBytes");
      if (used > static_cast<double>(self->limits.heap_bytes)) {
        self->over_memory = true;
        return false;
      }
    }
    return true;
  }

  // Ends the running script through the engine's interrupt once the
  // deadline has passed; stops waiting when the operation is over.
  class Deadline {
   public:
    explicit Deadline(Impl& impl) : impl_(impl) {
      impl_.timed_out.store(false);
      impl_.over_memory = false;
      auto end = std::chrono::steady_clock::now() + impl_.limits.deadline;
      thread_ = std::thread([this, end] {
        std::unique_lock lock(mutex_);
        while (!done_) {
          auto now = std::chrono::steady_clock::now();
          if (now >= end) {
            impl_.timed_out.store(true);
            JS_RequestInterruptCallback(impl_.cx);
            return;
          }
          if (done_cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kCheckInterval, end - now),
                                [this] { return done_; }))
            return;
          JS_RequestInterruptCallback(impl_.cx);
        }
      });
    }
    ~Deadline() {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      done_cv_.notify_all();
      thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

   private:
    Impl& impl_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
  };

  // The engine's description of why the last operation failed; the pending
  // exception is taken away.
  std::string failure_text() {
    if (timed_out.load()) {
      JS_ClearPendingException(cx);
      return "script timed out: it ran longer than its time limit of " + limit_text(limits.deadline);
    }
    if (over_memory || JS_IsThrowingOutOfMemory(cx)) {
      JS_ClearPendingException(cx);
      return memory_text();
    }
    if (!JS_IsExceptionPending(cx)) return "script was terminated";
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
      JS_ClearPendingException(cx);
      return "unknown script error";
    }
    JS::ErrorReportBuilder report(cx);
    if (!report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
      JS_ClearPendingException(cx);
      return "unknown script error";
    }
    std::string text = report.toStringResult() ? report.toStringResult().c_str() : "unknown script error";
    if (const JSErrorReport* r = report.report(); r && r->filename && r->lineno > 0)
      text += " (" + std::string(r->filename) + ":" + std::to_string(r->lineno) + ")";
    return text;
  }

  std::string memory_text() const {
    return "script ran out of memory: it needs more than its heap limit of " +
           std::to_string(limits.heap_bytes / (1024 * 1024)) + " MiB";
  }

  JsFailure fail(JsStep step) { return {step, failure_text()}; }

  static std::expected<std::unique_ptr<Impl>, JsFailure> create(const JsLimits& limits);
  std::expected<std::string, JsFailure> request_json(std::string_view code);
  std::expected<std::string, JsFailure> extract_json(std::string_view code, std::string_view body);

  // Runs the script; its completion value must be an object.
  std::expected<void, JsFailure> evaluate(std::string_view code, JS::MutableHandleObject completion) {
    JS::CompileOptions options(cx);
    options.setFileAndLine("eval_script", 1);
    JS::OwningCompileOptions strict(cx);
    if (!strict.copy(cx, options)) return std::unexpected(fail(JsStep::Evaluate));
    strict.setForceStrictMode();
    JS::SourceText<mozilla::Utf8Unit> source;
    static constexpr char kEmpty[] = "";
    if (!source.init(cx, code.empty() ? kEmpty : code.data(), code.size(), JS::SourceOwnership::Borrowed))
      return std::unexpected(fail(JsStep::Evaluate));
    JS::RootedValue value(cx);
    if (!JS::Evaluate(cx, strict, source, &value)) return std::unexpected(fail(JsStep::Evaluate));
    if (!value.isObject())
      return std::unexpected(JsFailure{JsStep::Evaluate, "the script's completion value is not an object"});
    completion.set(&value.toObject());
    return {};
  }

  // JSON.stringify as a script would call it: undefined (for undefined or
  // a function) is no text at all.
  std::expected<std::string, JsFailure> stringify(JS::HandleValue value) {
    JS::RootedValue fn(cx, *stringify_fn);
    JS::RootedValue text(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray(value), &text))
      return std::unexpected(fail(JsStep::Serialize));
    if (!text.isString()) return std::unexpected(JsFailure{JsStep::SerializeNone, {}});
    JS::RootedString str(cx, text.toString());
    std::u16string chars(JS_GetStringLength(str), u'\0');
    if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(chars.data(), chars.size()), str))
      return std::unexpected(fail(JsStep::GetString));
    std::string out;
    if (!utf16_to_utf8(chars, out))
      return std::unexpected(JsFailure{JsStep::GetString, "the text holds an unpaired surrogate"});
    return out;
  }
};

namespace {

// The one thread a session's runtime lives on, from its creation to its
// end: the engine binds a runtime to the thread that made it, and a thread
// of our own per session keeps the engine's thread state off the caller's
// (pool) threads.
class EngineThread {
 public:
  EngineThread() : thread_([this] { loop(); }) {}
  ~EngineThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // Runs `job` there and waits for it.
  void run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return job_ || stop_; });
      if (!job_) return;
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

struct JsSession::Owner {
  std::unique_ptr<EngineThread> thread;
  std::unique_ptr<Impl> impl;
};

JsSession::JsSession(std::unique_ptr<Owner> owner) : owner_(std::move(owner)) {}

JsSession::~JsSession() {
  if (!owner_) return;
  owner_->thread->run([this] { owner_->impl.reset(); });
}

std::expected<std::unique_ptr<JsSession>, JsFailure> JsSession::create(const JsLimits& limits) {
  if (!ensure_engine()) return std::unexpected(JsFailure{JsStep::RuntimeCreate, "the engine did not initialise"});
  auto owner = std::make_unique<Owner>();
  owner->thread = std::make_unique<EngineThread>();
  std::optional<JsFailure> failure;
  owner->thread->run([&] {
    auto impl = Impl::create(limits);
    if (impl) owner->impl = std::move(*impl);
    else failure = std::move(impl.error());
  });
  if (failure) return std::unexpected(std::move(*failure));
  return std::unique_ptr<JsSession>(new JsSession(std::move(owner)));
}

std::expected<std::string, JsFailure> JsSession::request_json(std::string_view code) {
  std::expected<std::string, JsFailure> out;
  owner_->thread->run([&] { out = owner_->impl->request_json(code); });
  return out;
}

std::expected<std::string, JsFailure> JsSession::extract_json(std::string_view code, std::string_view body) {
  std::expected<std::string, JsFailure> out;
  owner_->thread->run([&] { out = owner_->impl->extract_json(code, body); });
  return out;
}

std::expected<std::unique_ptr<JsSession::Impl>, JsFailure> JsSession::Impl::create(const JsLimits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  {
    // Context creation stays serialised: the engine's process-wide state is
    // set up by the first one.
    std::lock_guard lock(g_create_mutex);
    auto heap = static_cast<uint32_t>(std::min<std::size_t>(limits.heap_bytes, UINT32_MAX));
    impl->cx = JS_NewContext(heap);
    if (!impl->cx) return std::unexpected(JsFailure{JsStep::RuntimeCreate, "the engine could not create a runtime"});
    JS_SetContextPrivate(impl->cx, impl.get());
    JS_SetGCParameter(impl->cx, JSGC_MAX_BYTES, heap);
    JS_SetNativeStackQuota(impl->cx, kNativeStackQuota);
    if (!JS::InitSelfHostedCode(impl->cx))
      return std::unexpected(JsFailure{JsStep::RuntimeCreate, "the engine's built-in code did not load"});
  }
  JS_AddInterruptCallback(impl->cx, &Impl::on_interrupt);
  // The language's own built-ins only: no WebAssembly (it is no part of
  // the language, and its memories reserve address space outside the heap
  // limit).
  JS::ContextOptionsRef(impl->cx).setWasm(false).setAsmJS(false);
  JS::RealmOptions options;
  JS::RootedObject global(impl->cx, JS_NewGlobalObject(impl->cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook,
                                                       options));
  if (!global) return std::unexpected(impl->fail(JsStep::ContextCreate));
  {
    JSAutoRealm realm(impl->cx, global);
    if (!JS::InitRealmStandardClasses(impl->cx)) return std::unexpected(impl->fail(JsStep::ContextCreate));
    JS::RootedValue json(impl->cx);
    JS::RootedValue stringify(impl->cx);
    if (!JS_GetProperty(impl->cx, global, "JSON", &json) || !json.isObject())
      return std::unexpected(JsFailure{JsStep::ContextCreate, "the context has no JSON object"});
    JS::RootedObject json_object(impl->cx, &json.toObject());
    if (!JS_GetProperty(impl->cx, json_object, "stringify", &stringify) || !stringify.isObject())
      return std::unexpected(JsFailure{JsStep::ContextCreate, "the context has no JSON.stringify"});
    impl->stringify_fn = std::make_unique<JS::PersistentRootedValue>(impl->cx, stringify);
    JS::RootedObject info(impl->cx, js::gc::NewMemoryInfoObject(impl->cx));
    if (!info) return std::unexpected(impl->fail(JsStep::ContextCreate));
    impl->memory_info = std::make_unique<JS::PersistentRootedObject>(impl->cx, info);
  }
  impl->global = std::make_unique<JS::PersistentRootedObject>(impl->cx, global);
  return impl;
}

std::expected<std::string, JsFailure> JsSession::Impl::request_json(std::string_view code) {
  Impl& s = *this;
  JSAutoRealm realm(s.cx, *s.global);
  Impl::Deadline deadline(s);
  JS::RootedObject completion(s.cx);
  if (auto done = s.evaluate(code, &completion); !done) return std::unexpected(done.error());
  JS::RootedValue request(s.cx);
  if (!JS_GetProperty(s.cx, completion, "request", &request)) return std::unexpected(s.fail(JsStep::MemberMissing));
  if (!request.isObject())
    return std::unexpected(JsFailure{JsStep::MemberMissing, "`request` is not an object"});
  return s.stringify(request);
}

std::expected<std::string, JsFailure> JsSession::Impl::extract_json(std::string_view code, std::string_view body) {
  Impl& s = *this;
  JSAutoRealm realm(s.cx, *s.global);
  Impl::Deadline deadline(s);
  JS::RootedObject completion(s.cx);
  if (auto done = s.evaluate(code, &completion); !done) return std::unexpected(done.error());
  JS::RootedValue extractor(s.cx);
  if (!JS_GetProperty(s.cx, completion, "extractor", &extractor))
    return std::unexpected(s.fail(JsStep::MemberMissing));
  if (!extractor.isObject() || !JS::IsCallable(&extractor.toObject()))
    return std::unexpected(JsFailure{JsStep::MemberMissing, "`extractor` is not a function"});
  std::u16string chars = utf8_to_utf16(body);
  JS::RootedValue parsed(s.cx);
  if (!JS_ParseJSON(s.cx, chars.data(), static_cast<uint32_t>(chars.size()), &parsed))
    return std::unexpected(s.fail(JsStep::ParseResponse));
  JS::RootedValue result(s.cx);
  if (!JS::Call(s.cx, JS::UndefinedHandleValue, extractor, JS::HandleValueArray(parsed), &result))
    return std::unexpected(s.fail(JsStep::Call));
  return s.stringify(result);
}

}  // namespace velmora::services::usage_script
