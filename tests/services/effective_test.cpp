// Effective settings on the way to the live files and the backfill of hand
// edits on the way back, against a real database holding the snippet; the
// snippet engine's containment, merge and removal from a second table.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/app_type.hpp"
#include "services/live_support.hpp"
#include "services/provider/effective.hpp"
#include "services/provider/snippet.hpp"

namespace velmora::services::provider::testing {
namespace {

// Provider settings are pushed through the shared snippet in both directions, and the results are
// compared with case tables. Each database case first stores its snippet for the app, then builds,
// backfills or strips the provider, so the order of those steps matters. The round trip adds the
// file system: write the live files, edit them as text, read them back and backfill. The last
// table calls the snippet functions directly, without a database.
class EffectiveTest : public LiveTest {};

TEST_F(EffectiveTest, CaseTable) {
  for_each_case("services_effective.jsonl", [&](const bj::object& c, const std::string& where) {
    AppType app = app_of(c);
    // Stored even when the case has none, so that the snippet of the case before does not carry
    // over in the shared database.
    std::optional<std::string> snippet;
    if (const auto* text = c.if_contains("snippet")) snippet = std::string(text->as_string());
    ASSERT_TRUE(database::SettingsStore{*db_}.set_common_config_snippet(records::as_str(app), snippet));
    records::Provider provider = provider_of(c.at("provider"));
    // Starts after the setup, so that only warnings of the operation itself are counted.
    base::log::Capture log;
    bj::value got;
    std::string op(c.at("op").as_string());
    if (op == "effective") {
      auto effective = build_effective_settings(*db_, app, provider);
      // A failed ASSERT returns from this lambda only; it ends the case, not the function that
      // walks the table.
      ASSERT_TRUE(effective) << where;
      got = *effective;
    } else if (op == "backfill") {
      // Gives a plain value and not a result: trouble with the snippet shows up as a warning,
      // which is checked below.
      got = prepare_backfill_settings(*db_, app, provider, c.at("live"), &tools_);
    } else {
      // Every other operation name lands here. The provider is changed in place, so its settings
      // are read after the call.
      ASSERT_TRUE(strip_common_config_for_save(*db_, app, provider)) << where;
      got = provider.settings_config;
    }
    EXPECT_EQ(json::write_compact(got), json::write_compact(c.at("expect"))) << where;
    // A case that names a warning must log it exactly once; the others must log none.
    if (const auto* warn = c.if_contains("warn"))
      EXPECT_EQ(log.count(base::log::Level::Warn, warn->as_string()), 1u) << where;
    else
      EXPECT_EQ(log.count(base::log::Level::Warn, ""), 0u) << where;
  });
}

// The way a switch saves hand edits: the provider is written, the user
// edits the live files, and what is read back, backfilled, is what the
// provider keeps.
TEST_F(EffectiveTest, HandEditsOfTheLiveFilesComeBackIntoTheProvider) {
  for_each_case("services_backfill_roundtrip.jsonl", [&](const bj::object& c, const std::string& where) {
    // The home is emptied for each case, so that live files left by an earlier one cannot be read
    // back as if written by this one.
    fs::remove_all(home());
    fs::create_directories(home());
    AppType app = app_of(c);
    const bj::value* app_settings = c.if_contains("settings");
    settings([&](records::AppSettings& s) {
      // The presence of the key turns the setting on; its value is not read. Both settings are
      // assigned in every case, so none stays on from the case before.
      s.preserve_codex_official_auth_on_switch =
          app_settings && app_settings->as_object().contains("preserveCodexOfficialAuthOnSwitch");
      s.unify_codex_session_history = app_settings && app_settings->as_object().contains("unifyCodexSessionHistory");
    });
    std::optional<std::string> snippet;
    if (const auto* text = c.if_contains("snippet")) snippet = std::string(text->as_string());
    ASSERT_TRUE(database::SettingsStore{*db_}.set_common_config_snippet(records::as_str(app), snippet));
    records::Provider provider = provider_of(c.at("provider"));

    auto written = write_live_config(context(), app, provider);
    ASSERT_TRUE(written) << where << ": " << written.error().to_string();
    // Edits are applied in order, and each reads the file again, so several edits of one file
    // build on each other.
    for (const auto& edit : c.at("edits").as_array()) {
      std::string file(edit.at("file").as_string());
      std::string text = text_of(file);
      // Only the first occurrence is replaced, so "from" must be long enough to be met first at
      // the right place.
      std::size_t at = text.find(std::string(edit.at("from").as_string()));
      // Without this stop, replace would throw on npos; the message shows the whole file, to see
      // what was really written.
      ASSERT_NE(at, std::string::npos) << where << ": " << file << " holds\n" << text;
      text.replace(at, edit.at("from").as_string().size(), std::string(edit.at("to").as_string()));
      put(file, text);
    }
    auto live = read_live_settings(app, &tools_);
    ASSERT_TRUE(live) << where << ": " << live.error().to_string();
    // The provider here is still the one from before the edits; the live settings alone carry
    // them, so what is stored shows how the two are brought together.
    bj::value stored = prepare_backfill_settings(*db_, app, provider, *live, &tools_);
    EXPECT_EQ(json::write_compact(stored), json::write_compact(c.at("expect"))) << where;
  });
}

// A database that cannot be read is the one failure the effective settings
// and the save return; the backfill goes on without the snippet.
TEST_F(EffectiveTest, DatabaseFailures) {
  auto provider = provider_of(parse(R"({"id":"p","name":"P","meta":{"commonConfigEnabled":true},"settingsConfig":{"env":{"A":"1"}}})"));
  try {
    auto guard = db_->lock();  // dropped while the exception unwinds: the lock is poisoned
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  // Makes sure that the setup worked; with a healthy lock the expected failures below would prove
  // nothing.
  ASSERT_TRUE(db_->is_poisoned());
  EXPECT_FALSE(build_effective_settings(*db_, AppType::Claude, provider));
  EXPECT_FALSE(strip_common_config_for_save(*db_, AppType::Claude, provider));
  // Opened after the two failing calls, so that nothing they may log is counted with the
  // backfill's single warning.
  base::log::Capture log;
  bj::value live = parse(R"({"env":{"A":"2"}})");
  // Without a snippet to take out, the live settings come back unchanged: "A" is the edited "2",
  // not the stored "1".
  EXPECT_EQ(prepare_backfill_settings(*db_, AppType::Claude, provider, live, nullptr), live);
  EXPECT_EQ(log.count(base::log::Level::Warn, "Failed to load common config for claude while backfilling 'p': "), 1u);
}

// Runs one snippet operation and returns its result as JSON. Failures become an object with the
// single key "error", the same shape the table test builds for a case that expects one.
bj::value run_snippet_case(const bj::object& c) {
  std::string op(c.at("op").as_string());
  auto error = [](const base::AppError& e) { return bj::value(bj::object{{"error", e.to_string()}}); };
  if (op == "contains") return json_value_contains(c.at("target"), c.at("pattern"));
  if (op == "merge") {
    // The merge works in place and the case is const, so it is given a copy; the same holds for
    // the removal below.
    bj::value target = c.at("target");
    json_deep_merge(target, c.at("source"));
    return target;
  }
  if (op == "remove") {
    bj::value target = c.at("target");
    json_remove_snippet(target, c.at("snippet"));
    return target;
  }
  if (op == "toml") {
    auto text = update_toml_common_config_snippet(c.at("config").as_string(), c.at("snippet").as_string(),
                                                  c.at("enabled").as_bool());
    return text ? bj::value(*text) : error(text.error());
  }
  // Read only here, because the operations above work on bare JSON or TOML and are not tied to an
  // app.
  AppType app = app_of(c);
  if (op == "should_apply") {
    return should_apply_common_config(app, provider_of(c.at("provider")), std::string_view(c.at("snippet").as_string()));
  }
  if (op == "apply_common") {
    bj::value settings = c.at("settings");
    // Changes its argument and returns only success or failure, while the removal below returns
    // the new settings; on failure the half-way value is not looked at.
    auto applied = apply_common_config_snippet(app, settings, c.at("snippet").as_string());
    return applied ? settings : error(applied.error());
  }
  if (op == "remove_common") {
    auto removed = remove_common_config_snippet(app, c.at("settings"), c.at("snippet").as_string());
    return removed ? *removed : error(removed.error());
  }
  ADD_FAILURE() << "unknown op " << op;
  return nullptr;
}

TEST(SnippetEngine, CaseTable) {
  for_each_case("services_snippet.jsonl", [&](const bj::object& c, const std::string& where) {
    // The expected message is wrapped as run_snippet_case wraps a real one, so success and failure
    // go through the same comparison.
    bj::value want = c.contains("error") ? bj::value(bj::object{{"error", c.at("error")}}) : c.at("expect");
    EXPECT_EQ(json::write_compact(run_snippet_case(c)), json::write_compact(want)) << where;
  });
}

}  // namespace
}  // namespace velmora::services::provider::testing
