// Runs against a real Secret Service: the test binary is started by
// tests/servers/with_keyring.sh (a private D-Bus session with gnome-keyring).

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "core/settings_store.hpp"
#include "core/test_support.hpp"
#include "platform/secret_service.hpp"
#include "records/io.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using records::AppSettings;
using velmora::testing::read_file;
using velmora::testing::TempDir;

// What a separate process sees: this executable started again in one of
// the child modes below, which check and exit before any test runs.
int run_child(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& kv : extra_env) {
    std::string name = kv.substr(0, kv.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit code 0 when the check holds; the reason on stderr otherwise.
int check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "child check failed: %s\n", what.c_str());
  return ok ? 0 : 1;
}

// A new process reads the secrets back from the keyring.
int child_read_back(const fs::path& file) {
  core::SettingsStore store({[&] { return file; }, std::make_shared<SecretServiceStore>()});
  auto webdav = store.webdav_sync_settings();
  auto s3 = store.s3_sync_settings();
  return check(webdav && webdav->password == "dav-pass word", "webdav password") |
         check(s3 && s3->secret_access_key == "s3/secret+key", "s3 secret") |
         check(webdav && store.for_frontend().webdav_sync->password.empty(), "interface view");
}

// No Secret Service: a save that holds a secret fails and changes nothing;
// one without secrets works.
int child_no_secret_service(const fs::path& file) {
  core::SettingsStore store({[&] { return file; }, std::make_shared<SecretServiceStore>()});
  if (!store.modify([](AppSettings& s) { s.language = "en"; })) return check(false, "plain save");
  const std::string before = read_file(file);
  auto r = store.modify([](AppSettings& s) {
    s.webdav_sync.emplace().base_url = "https://dav.example";
    s.webdav_sync->password = "pw";
  });
  if (r) return check(false, "a save with a secret succeeded");
  return check(r.error().to_string().starts_with("Couldn't access platform secure storage: "), r.error().to_string()) |
         check(read_file(file) == before, "file unchanged") |
         check(!store.webdav_sync_settings(), "memory unchanged");
}

const bool child_mode_done = [] {
  const char* mode = std::getenv("VELMORA_CHILD_MODE");
  const char* path = std::getenv("VELMORA_CHILD_PATH");
  if (!mode || !path) return false;
  std::string m(mode);
  int code = m == "read-back" ? child_read_back(path) : m == "no-secret-service" ? child_no_secret_service(path) : 2;
  std::_Exit(code);
}();

std::string secret_tool_lookup(std::string_view account) {
  std::string cmd = "secret-tool lookup service com.velmora.desktop account " + std::string(account);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "<popen failed>";
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(SecretService, StoresReadsAndDeletes) {
  SecretServiceStore store;
  const std::string account = "velmora-test-" + std::to_string(::getpid());
  auto missing = store.get(account);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, std::nullopt);
  ASSERT_TRUE(store.set(account, " secret with spaces \xE5\xAF\x86 "));
  EXPECT_EQ(*store.get(account), " secret with spaces \xE5\xAF\x86 ");
  ASSERT_TRUE(store.set(account, "replaced"));
  EXPECT_EQ(*store.get(account), "replaced");
  EXPECT_EQ(secret_tool_lookup(account), "replaced");
  ASSERT_TRUE(store.remove(account));
  EXPECT_EQ(*store.get(account), std::nullopt);
  EXPECT_TRUE(store.remove(account));  // nothing to delete is fine
}

TEST(SecretService, SettingsSecretsLeaveTheFileAndComeBack) {
  TempDir tmp;
  fs::path file = tmp / "data" / "settings.json";
  auto keyring = std::make_shared<SecretServiceStore>();
  {
    core::SettingsStore store({[&] { return file; }, keyring});
    ASSERT_TRUE(store.modify([](AppSettings& s) {
      s.webdav_sync.emplace().base_url = "https://dav.example";
      s.webdav_sync->username = "me";
      s.webdav_sync->password = "dav-pass word";
      s.s3_sync.emplace().bucket = "bucket";
      s.s3_sync->secret_access_key = "s3/secret+key";
    }));
  }
  auto on_disk = records::from_text<AppSettings>(read_file(file));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->webdav_sync->password, "");
  EXPECT_EQ(on_disk->s3_sync->secret_access_key, "");
  EXPECT_EQ(secret_tool_lookup(core::kWebdavPasswordAccount), "dav-pass word");
  EXPECT_EQ(secret_tool_lookup(core::kS3SecretAccessKeyAccount), "s3/secret+key");

  // A new process reads them back from the keyring.
  EXPECT_EQ(run_child({"VELMORA_CHILD_MODE=read-back", "VELMORA_CHILD_PATH=" + file.string()}), 0);

  // Dropping the sync settings deletes the entries.
  core::SettingsStore store({[&] { return file; }, keyring});
  ASSERT_TRUE(store.modify([](AppSettings& s) {
    s.webdav_sync.reset();
    s.s3_sync.reset();
  }));
  EXPECT_EQ(secret_tool_lookup(core::kWebdavPasswordAccount), "");
  EXPECT_EQ(*keyring->get(core::kS3SecretAccessKeyAccount), std::nullopt);
}

TEST(SecretService, WithoutSecretServiceASecretIsNotSaved) {
  TempDir tmp;
  EXPECT_EQ(run_child({"VELMORA_CHILD_MODE=no-secret-service", "VELMORA_CHILD_PATH=" + (tmp / "settings.json").string(),
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp / "no-bus").string(), "DISPLAY="}),
            0);
}

}  // namespace
}  // namespace velmora::platform
