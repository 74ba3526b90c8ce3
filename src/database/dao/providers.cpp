// The providers of every tool with their extra endpoints, the current
// provider (per tool, and per category for the OpenCode plug-in variants),
// and the four official provider seeds.

#include <chrono>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/official_seeds.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"

namespace velmora::database {

using dao::sql_failure;

namespace {

namespace log = base::log;

// The columns a provider is read from, in this order.
constexpr std::string_view kProviderColumns =
    "id, name, settings_config, website_url, category, created_at, sort_index, notes, icon, icon_color, meta, "
    "in_failover_queue";

// Stored JSON that no longer parses reads as null.
boost::json::value lenient_json(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed ? std::move(*parsed) : boost::json::value();
}

// Stored metadata that no longer reads gives the default metadata.
records::ProviderMeta lenient_meta(const std::optional<std::string>& text) {
  if (!text) return {};
  auto meta = records::from_text<records::ProviderMeta>(*text);
  return meta ? std::move(*meta) : records::ProviderMeta{};
}

SqlResult<records::Provider> map_provider_row(const Statement& stmt) {
  records::Provider p;
  auto id = stmt.get_text(0);
  if (!id) return std::unexpected(id.error());
  auto name = stmt.get_text(1);
  if (!name) return std::unexpected(name.error());
  auto settings = stmt.get_text(2);
  if (!settings) return std::unexpected(settings.error());
  auto website = stmt.get_optional_text(3);
  if (!website) return std::unexpected(website.error());
  auto category = stmt.get_optional_text(4);
  if (!category) return std::unexpected(category.error());
  auto created = stmt.get_optional_int64(5);
  if (!created) return std::unexpected(created.error());
  auto sort = dao::get_optional_usize(stmt, 6);
  if (!sort) return std::unexpected(sort.error());
  auto notes = stmt.get_optional_text(7);
  if (!notes) return std::unexpected(notes.error());
  auto icon = stmt.get_optional_text(8);
  if (!icon) return std::unexpected(icon.error());
  auto icon_color = stmt.get_optional_text(9);
  if (!icon_color) return std::unexpected(icon_color.error());
  auto meta = stmt.get_optional_text(10);
  if (!meta) return std::unexpected(meta.error());
  auto queued = stmt.get_bool(11);
  if (!queued) return std::unexpected(queued.error());
  p.id = std::move(*id);
  p.name = std::move(*name);
  p.settings_config = lenient_json(*settings);
  p.website_url = std::move(*website);
  p.category = std::move(*category);
  p.created_at = *created;
  p.sort_index = *sort;
  p.notes = std::move(*notes);
  p.icon = std::move(*icon);
  p.icon_color = std::move(*icon_color);
  p.meta = lenient_meta(*meta);
  p.in_failover_queue = *queued;
  return p;
}

// The endpoint rows of one provider, oldest first; a later row with the
// same URL wins.
SqlResult<records::OrderedMap<records::CustomEndpoint>> read_endpoints(Connection& conn, std::string_view id,
                                                                       std::string_view app_type) {
  records::OrderedMap<records::CustomEndpoint> out;
  auto stmt = conn.prepare(
      "SELECT url, added_at FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2 "
      "ORDER BY added_at ASC, url ASC");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_all(id, app_type);
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto url = stmt->get_text(0);
    if (!url) return std::unexpected(url.error());
    auto added = stmt->get_optional_int64(1);
    if (!added) return std::unexpected(added.error());
    records::CustomEndpoint endpoint;
    endpoint.url = *url;
    endpoint.added_at = added->value_or(0);
    out.insert_or_assign(std::move(*url), std::move(endpoint));
  }
}

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const OfficialProviderSeed* find_seed(std::string_view id, records::AppType app) {
  for (const auto& seed : OFFICIAL_PROVIDER_SEEDS)
    if (seed.id == id && seed.app == app) return &seed;
  return nullptr;
}

Result<records::Provider> provider_from_seed(const OfficialProviderSeed& seed, std::uint64_t sort_index,
                                             std::int64_t created_at) {
  auto settings = json::parse(seed.settings_json);
  if (!settings)
    return std::unexpected(AppError::database(msg::fill(msg::kSeedJsonParseFailed, {seed.id, settings.error().to_string()})));
  records::Provider p;
  p.id = std::string(seed.id);
  p.name = std::string(seed.name);
  p.settings_config = std::move(*settings);
  p.website_url = std::string(seed.website_url);
  p.category = "official";
  p.created_at = created_at;
  p.sort_index = records::Usize(sort_index);
  p.icon = std::string(seed.icon);
  p.icon_color = std::string(seed.icon_color);
  return p;
}

}  // namespace

// ---------------------------------------------------------------- saving

Result<void> Database::save_provider(std::string_view app_type, const records::Provider& provider) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  auto tx = Transaction::begin(conn);
  if (!tx) return sql_failure(tx.error());

  // The endpoints go to their own table; the stored metadata never holds them.
  records::ProviderMeta meta = provider.meta.value_or(records::ProviderMeta{});
  records::OrderedMap<records::CustomEndpoint> endpoints = std::move(meta.custom_endpoints);
  meta.custom_endpoints = {};

  // An existing row keeps its two flags. A lookup that fails counts as "new".
  std::optional<std::pair<bool, bool>> existing;
  if (auto stmt = conn.prepare("SELECT is_current, in_failover_queue FROM providers WHERE id = ?1 AND app_type = ?2")) {
    stmt->bind_all(provider.id, app_type);
    if (auto row = stmt->step(); row && *row) {
      auto current = stmt->get_bool(0);
      auto queued = stmt->get_bool(1);
      if (current && queued) existing.emplace(*current, *queued);
    }
  }

  std::string settings_text = json::write_compact(provider.settings_config);
  std::string meta_text = records::to_compact(meta);
  auto sort_index = dao::usize_param(provider.sort_index);
  if (!sort_index) return std::unexpected(sort_index.error());

  if (existing) {
    // An update, not a replace: a replace would delete the provider's
    // endpoint and health rows through their cascades.
    auto done = conn.execute(
        "UPDATE providers SET name = ?1, settings_config = ?2, website_url = ?3, category = ?4, created_at = ?5, "
        "sort_index = ?6, notes = ?7, icon = ?8, icon_color = ?9, meta = ?10, is_current = ?11, "
        "in_failover_queue = ?12 WHERE id = ?13 AND app_type = ?14",
        provider.name, settings_text, provider.website_url, provider.category, provider.created_at, *sort_index,
        provider.notes, provider.icon, provider.icon_color, meta_text, existing->first, existing->second, provider.id,
        app_type);
    if (!done) return sql_failure(done.error());
  } else {
    auto done = conn.execute(
        "INSERT INTO providers (id, app_type, name, settings_config, website_url, category, created_at, sort_index, "
        "notes, icon, icon_color, meta, is_current, in_failover_queue) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        provider.id, app_type, provider.name, settings_text, provider.website_url, provider.category,
        provider.created_at, *sort_index, provider.notes, provider.icon, provider.icon_color, meta_text, false,
        provider.in_failover_queue);
    if (!done) return sql_failure(done.error());
    for (const auto& [url, endpoint] : endpoints) {
      auto added = conn.execute(
          "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)",
          provider.id, app_type, url, endpoint.added_at);
      if (!added) return sql_failure(added.error());
    }
  }
  if (auto done = tx->commit(); !done) return sql_failure(done.error());
  return {};
}

Result<void> Database::delete_provider(std::string_view app_type, std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM providers WHERE id = ?1 AND app_type = ?2", id, app_type); !done)
    return sql_failure(done.error());
  return {};
}

Result<void> Database::update_provider_settings_config(std::string_view app_type, std::string_view id,
                                                       const boost::json::value& settings_config) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("UPDATE providers SET settings_config = ?1 WHERE id = ?2 AND app_type = ?3",
                                        json::write_compact(settings_config), id, app_type);
      !done)
    return sql_failure(done.error());
  return {};
}

// ---------------------------------------------------------------- reading

Result<std::unordered_set<std::string>> Database::get_provider_ids(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT id FROM providers WHERE app_type = ?1");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  std::unordered_set<std::string> ids;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) return ids;
    auto id = stmt->get_text(0);
    if (!id) return sql_failure(id.error());
    ids.insert(std::move(*id));
  }
}

Result<ProviderMap> Database::get_all_providers(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  auto stmt = conn.prepare("SELECT " + std::string(kProviderColumns) +
                           " FROM providers WHERE app_type = ?1 "
                           "ORDER BY COALESCE(sort_index, 999999), created_at ASC, id ASC");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  std::vector<records::Provider> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) break;
    auto row = map_provider_row(*stmt);
    if (!row) return sql_failure(row.error());
    rows.push_back(std::move(*row));
  }
  ProviderMap out;
  for (auto& provider : rows) {
    // The endpoint rows replace whatever the stored metadata held.
    auto endpoints = read_endpoints(conn, provider.id, app_type);
    if (!endpoints) return sql_failure(endpoints.error());
    provider.meta->custom_endpoints = std::move(*endpoints);
    std::string id = provider.id;
    out.insert_or_assign(std::move(id), std::move(provider));
  }
  return out;
}

Result<std::optional<records::Provider>> Database::get_provider_by_id(std::string_view id, std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT " + std::string(kProviderColumns) +
                                    " FROM providers WHERE id = ?1 AND app_type = ?2");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind_all(id, app_type);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  if (!*more) return std::optional<records::Provider>{};
  auto row = map_provider_row(*stmt);
  if (!row) return sql_failure(row.error());
  return std::optional<records::Provider>{std::move(*row)};
}

Result<bool> Database::has_any_provider() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto found = guard->conn().query_int64("SELECT EXISTS(SELECT 1 FROM providers)");
  if (!found) return sql_failure(found.error());
  return found->value_or(0) != 0;
}

Result<bool> Database::has_providers_for_app(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto found = guard->conn().query_int64("SELECT EXISTS(SELECT 1 FROM providers WHERE app_type = ?1)", app_type);
  if (!found) return sql_failure(found.error());
  return found->value_or(0) != 0;
}

Result<std::uint64_t> Database::get_max_sort_index(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT MAX(sort_index) FROM providers WHERE app_type = ?1");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  auto max = stmt->get_optional_int64(0);
  if (!max) return sql_failure(max.error());
  // A negative index (which no read accepts) does not make the next one negative.
  if (!*max || **max < 0) return std::uint64_t{0};
  return static_cast<std::uint64_t>(**max) + 1;
}

// ---------------------------------------------------------------- the current provider

Result<std::optional<std::string>> Database::get_current_provider_id(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT id FROM providers WHERE app_type = ?1 AND is_current = 1 LIMIT 1");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  if (!*more) return std::optional<std::string>{};
  auto id = stmt->get_text(0);
  if (!id) return sql_failure(id.error());
  return std::optional<std::string>{std::move(*id)};
}

Result<void> Database::set_current_provider(std::string_view app_type, std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  auto tx = Transaction::begin(conn);
  if (!tx) return sql_failure(tx.error());
  if (auto done = conn.execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1", app_type); !done)
    return sql_failure(done.error());
  if (auto done = conn.execute("UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2", id, app_type);
      !done)
    return sql_failure(done.error());
  if (auto done = tx->commit(); !done) return sql_failure(done.error());
  return {};
}

Result<void> Database::clear_current_provider(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1", app_type); !done)
    return sql_failure(done.error());
  return {};
}

Result<bool> Database::is_current_in_category(std::string_view app_type, std::string_view id,
                                              std::string_view category) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare(
      "SELECT is_current FROM providers WHERE id = ?1 AND app_type = ?2 AND category = ?3");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind_all(id, app_type, category);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  if (!*more) return false;
  auto current = stmt->get_bool(0);
  if (!current) return sql_failure(current.error());
  return *current;
}

Result<std::optional<records::Provider>> Database::get_current_provider_in_category(std::string_view app_type,
                                                                                    std::string_view category) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare(
      "SELECT id, name, settings_config, category, created_at, sort_index, notes, meta FROM providers "
      "WHERE app_type = ?1 AND category = ?2 AND is_current = 1 LIMIT 1");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind_all(app_type, category);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  if (!*more) return std::optional<records::Provider>{};

  auto id = stmt->get_text(0);
  if (!id) return sql_failure(id.error());
  auto name = stmt->get_text(1);
  if (!name) return sql_failure(name.error());
  auto settings_text = stmt->get_text(2);
  if (!settings_text) return sql_failure(settings_text.error());
  auto created = stmt->get_optional_int64(4);
  if (!created) return sql_failure(created.error());
  auto sort = dao::get_optional_usize(*stmt, 5);
  if (!sort) return sql_failure(sort.error());
  auto notes = stmt->get_optional_text(6);
  if (!notes) return sql_failure(notes.error());
  auto meta_text = stmt->get_optional_text(7);
  if (!meta_text) return sql_failure(meta_text.error());

  // Strict about its JSON: the plug-in's files are written from it.
  auto settings = json::parse(*settings_text);
  if (!settings)
    return std::unexpected(AppError::database(
        msg::fill(msg::kParseCategorySettingsFailed, {category, *id, settings.error().to_string()})));
  records::ProviderMeta meta;
  if (*meta_text && !base::trim(**meta_text).empty()) {
    auto read = records::from_text<records::ProviderMeta>(**meta_text);
    if (!read)
      return std::unexpected(
          AppError::database(msg::fill(msg::kParseCategoryMetaFailed, {category, *id, read.error().to_string()})));
    meta = std::move(*read);
  }

  records::Provider p;
  p.id = std::move(*id);
  p.name = std::move(*name);
  p.settings_config = std::move(*settings);
  p.category = std::string(category);
  p.created_at = *created;
  p.sort_index = *sort;
  p.notes = std::move(*notes);
  p.meta = std::move(meta);
  return std::optional<records::Provider>{std::move(p)};
}

Result<void> Database::set_current_provider_in_category(std::string_view app_type, std::string_view id,
                                                        std::string_view category) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  auto tx = Transaction::begin(conn);
  if (!tx) return sql_failure(tx.error());
  constexpr std::string_view clear = "UPDATE providers SET is_current = 0 WHERE app_type = ?1 AND category = ?2";
  if (auto done = conn.execute(clear, app_type, category); !done) return sql_failure(done.error());
  // The two OpenCode plug-in variants share one current provider.
  std::string_view partner = category == "omo" ? "omo-slim" : category == "omo-slim" ? "omo" : "";
  if (!partner.empty()) {
    if (auto done = conn.execute(clear, app_type, partner); !done) return sql_failure(done.error());
  }
  if (auto done = conn.execute("UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2 AND category = ?3",
                               id, app_type, category);
      !done)
    return sql_failure(done.error());
  if (conn.changes() != 1)
    return std::unexpected(AppError::database(msg::fill(msg::kSetCategoryCurrentFailed, {category, id, app_type})));
  if (auto done = tx->commit(); !done) return sql_failure(done.error());
  return {};
}

Result<void> Database::clear_current_in_category(std::string_view app_type, std::string_view id,
                                                 std::string_view category) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "UPDATE providers SET is_current = 0 WHERE id = ?1 AND app_type = ?2 AND category = ?3", id, app_type,
          category);
      !done)
    return sql_failure(done.error());
  return {};
}

// ---------------------------------------------------------------- official seeds

Result<bool> Database::has_non_official_providers(std::string_view app_type) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT id FROM providers WHERE app_type = ?1");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, app_type);
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) return false;
    auto id = stmt->get_text(0);
    if (!id) return sql_failure(id.error());
    if (!is_official_seed_id(*id)) return true;
  }
}

Result<bool> Database::ensure_official_provider(std::string_view id, records::AppType app) {
  const OfficialProviderSeed* seed = find_seed(id, app);
  if (!seed)
    return std::unexpected(AppError::database(msg::fill(msg::kUnknownOfficialSeed, {id, records::as_str(app)})));
  auto existing = get_provider_by_id(seed->id, records::as_str(app));
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return false;
  auto sort_index = get_max_sort_index(records::as_str(app));
  if (!sort_index) return std::unexpected(sort_index.error());
  auto provider = provider_from_seed(*seed, *sort_index, now_millis());
  if (!provider) return std::unexpected(provider.error());
  if (auto saved = save_provider(records::as_str(app), *provider); !saved) return std::unexpected(saved.error());
  return true;
}

Result<std::size_t> Database::seed_official_providers() {
  // A flag that cannot be read counts as unset.
  if (auto seeded = get_bool_setting(kOfficialProvidersSeededKey); seeded && *seeded) return std::size_t{0};
  const std::int64_t created_at = now_millis();
  std::size_t inserted = 0;
  for (const auto& seed : OFFICIAL_PROVIDER_SEEDS) {
    std::string_view app = records::as_str(seed.app);
    auto existing = get_provider_by_id(seed.id, app);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) continue;
    auto sort_index = get_max_sort_index(app);
    if (!sort_index) return std::unexpected(sort_index.error());
    auto provider = provider_from_seed(seed, *sort_index, created_at);
    if (!provider) return std::unexpected(provider.error());
    if (auto saved = save_provider(app, *provider); !saved) return std::unexpected(saved.error());
    log::info(msg::kProvidersTarget, msg::fill(msg::kSeededOfficialProvider, {seed.name, app}));
    ++inserted;
  }
  if (auto done = set_setting(kOfficialProvidersSeededKey, "true"); !done) return std::unexpected(done.error());
  return inserted;
}

}  // namespace velmora::database
