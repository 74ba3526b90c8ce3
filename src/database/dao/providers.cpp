// The providers of every tool with their extra endpoints, the current
// provider (per tool, and per category for the OpenCode plug-in variants),
// and the four official provider seeds.

#include "database/dao/providers.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"
#include "database/dao/rows.hpp"
#include "database/dao/settings.hpp"
#include "database/messages.hpp"
#include "database/official_seeds.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"

namespace velmora::database {

namespace {

namespace log = base::log;

using Endpoints = records::OrderedMap<records::CustomEndpoint>;

// The columns a provider is read from, in this order.
constexpr std::string_view kProviderColumns =
    "id, name, settings_config, website_url, category, created_at, sort_index, notes, icon, icon_color, meta, "
    "in_failover_queue";

// Stored JSON that no longer parses reads as null.
boost::json::value lenient_json(std::string_view text) {
  // Lets a damaged row still be listed: get_all_providers and get_provider_by_id return such a
  // provider with null settings instead of failing. provider_of_category_row parses strictly and
  // does not come through here.
  auto parsed = json::parse(text);
  return parsed ? std::move(*parsed) : boost::json::value();
}

// Stored metadata that no longer reads gives the default metadata.
records::ProviderMeta lenient_meta(const std::optional<std::string>& text) {
  // A null column ends like unreadable text, in default metadata. So read_provider leaves meta set
  // for each row it reads whole, and get_all_providers depends on that when it writes the
  // endpoints through provider.meta.
  if (!text) return {};
  auto meta = records::from_text<records::ProviderMeta>(*text);
  return meta ? std::move(*meta) : records::ProviderMeta{};
}

// Positional: the calls must follow kProviderColumns one for one, so a column added there needs
// its read at the same place here. The two JSON columns are taken as plain text first and parsed
// once the row is complete.
records::Provider read_provider(RowReader& row) {
  records::Provider p;
  p.id = row.text();
  p.name = row.text();
  std::string settings = row.text();
  p.website_url = row.optional_text();
  p.category = row.optional_text();
  p.created_at = row.optional_int64();
  p.sort_index = row.next(dao::get_optional_usize);
  p.notes = row.optional_text();
  p.icon = row.optional_text();
  p.icon_color = row.optional_text();
  std::optional<std::string> meta = row.optional_text();
  p.in_failover_queue = row.boolean();
  // After a failed column the texts cannot be relied on, so no JSON is parsed and the provider
  // goes back half filled, with meta untouched.
  if (!row.ok()) return p;
  p.settings_config = lenient_json(settings);
  p.meta = lenient_meta(meta);
  return p;
}

// The endpoint rows of one provider, oldest first; a later row with the
// same URL wins.
Result<Endpoints> read_endpoints(Connection& conn, std::string_view id, std::string_view app_type) {
  Endpoints out;
  auto done = Query(conn,
                    "SELECT url, added_at FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2 "
                    "ORDER BY added_at ASC, url ASC",
                    id, app_type)
                  .each([&](RowReader& row) {
                    // The URL serves as both the map key and a field of the endpoint, so the
                    // record gets a copy before the key takes the string itself.
                    std::string url = row.text();
                    records::CustomEndpoint endpoint;
                    endpoint.url = url;
                    // A missing time becomes 0. SQLite puts nulls first in ascending order, so
                    // such a row also stands ahead of those with a positive time.
                    endpoint.added_at = row.optional_int64().value_or(0);
                    out.insert_or_assign(std::move(url), std::move(endpoint));
                  });
  return base::then(std::move(done), [&] { return std::move(out); });
}

// The current and queue flags of a stored provider; nothing for a new one,
// and also when the lookup fails.
std::optional<std::pair<bool, bool>> stored_flags(Connection& conn, std::string_view id, std::string_view app_type) {
  auto flags = Query(conn, "SELECT is_current, in_failover_queue FROM providers WHERE id = ?1 AND app_type = ?2", id,
                     app_type)
                   .first([](RowReader& row) {
                     // The braces fix the reading order: is_current is first and in_failover_queue
                     // second, and save_provider picks them by that position.
                     return std::pair{row.boolean(), row.boolean()};
                   });
  return flags ? *flags : std::nullopt;
}

// Wall-clock milliseconds since the Unix epoch, the unit in which seeded providers get their
// creation time.
std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Id and tool must both match, so a known id asked for with the wrong tool finds nothing. The
// pointer leads into the seed table itself and is not the caller's to free.
const OfficialProviderSeed* find_seed(std::string_view id, records::AppType app) {
  for (const auto& seed : OFFICIAL_PROVIDER_SEEDS)
    if (seed.id == id && seed.app == app) return &seed;
  return nullptr;
}

// The caller gives the place and the time, because they depend on the tool's rows and on the
// moment of the call; the rest comes from the seed. Notes, metadata and the queue flag keep the
// record's defaults, and save_provider writes default metadata when there is none.
Result<records::Provider> provider_from_seed(const OfficialProviderSeed& seed, std::uint64_t sort_index,
                                             std::int64_t created_at) {
  // Seed text is held to a stricter rule than stored rows: if it does not parse, the caller gets
  // an error naming the seed, not a provider with null settings.
  auto settings = json::parse(seed.settings_json);
  if (!settings)
    return std::unexpected(
        AppError::database(msg::fill(msg::kSeedJsonParseFailed, {seed.id, settings.error().to_string()})));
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

// Saves the seed as a provider of its tool unless the tool has it; true
// when it was added.
Result<bool> add_seed_if_missing(const ProviderStore& store, const OfficialProviderSeed& seed,
                                 std::int64_t created_at) {
  std::string_view app = records::as_str(seed.app);
  return base::then(store.get_provider_by_id(seed.id, app), [&](const std::optional<records::Provider>& existing) {
    // Only the id is compared, not the content, so a provider the user has changed under a seed's
    // id is left as it is.
    if (existing) return Result<bool>(false);
    // The value is already the next free place, so the seed takes it unchanged and lands behind
    // the tool's present providers.
    return base::then(store.get_max_sort_index(app), [&](std::uint64_t sort_index) {
      return base::then(provider_from_seed(seed, sort_index, created_at), [&](const records::Provider& provider) {
        return base::then(store.save_provider(app, provider), [] { return true; });
      });
    });
  });
}

}  // namespace

// ---------------------------------------------------------------- saving

Result<void> ProviderStore::save_provider(std::string_view app_type, const records::Provider& provider) const {
  // The flag lookup, the provider row and its endpoint rows share one transaction, so the choice
  // between update and insert rests on the same state that is then written.
  return with_transaction([&](Connection& conn) {
    // The endpoints go to their own table; the stored metadata never holds them.
    records::ProviderMeta meta = provider.meta.value_or(records::ProviderMeta{});
    // Works on the copy made above, so the caller's provider keeps its endpoints.
    Endpoints endpoints = std::move(meta.custom_endpoints);
    // Emptied explicitly, because the content of a moved-from map is not something to rely on, and
    // whatever stayed in it would be written into the metadata text below.
    meta.custom_endpoints = {};
    // An existing row keeps its two flags. A lookup that fails counts as "new".
    auto existing = stored_flags(conn, provider.id, app_type);
    std::string settings_text = json::write_compact(provider.settings_config);
    std::string meta_text = records::to_compact(meta);
    // The record's index is unsigned and the column takes a signed value. An index that does not
    // convert ends the save here, before a row is written.
    return base::then(dao::usize_param(provider.sort_index), [&](std::optional<std::int64_t> sort_index) {
      // On this path the endpoints taken from the record are not written and its in_failover_queue
      // is ignored: the stored endpoint rows and the stored flag stay. A caller that wants to
      // change either cannot do it by saving the provider again.
      if (existing) {
        // An update, not a replace: a replace would delete the provider's
        // endpoint and health rows through their cascades.
        return Query(conn,
                     "UPDATE providers SET name = ?1, settings_config = ?2, website_url = ?3, category = ?4, "
                     "created_at = ?5, sort_index = ?6, notes = ?7, icon = ?8, icon_color = ?9, meta = ?10, "
                     "is_current = ?11, in_failover_queue = ?12 WHERE id = ?13 AND app_type = ?14",
                     provider.name, settings_text, provider.website_url, provider.category, provider.created_at,
                     sort_index, provider.notes, provider.icon, provider.icon_color, meta_text, existing->first,
                     existing->second, provider.id, app_type)
            .run();
      }
      // The provider row has to go in before its endpoints, which refer to it by id and tool.
      return base::sequence(
          [&] {
            // is_current is bound as false, so saving a new provider does not change which one is
            // current. The queue flag does come from the record here, unlike on the update path.
            return Query(conn,
                         "INSERT INTO providers (id, app_type, name, settings_config, website_url, category, "
                         "created_at, sort_index, notes, icon, icon_color, meta, is_current, in_failover_queue) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                         provider.id, app_type, provider.name, settings_text, provider.website_url, provider.category,
                         provider.created_at, sort_index, provider.notes, provider.icon, provider.icon_color, meta_text,
                         false, provider.in_failover_queue)
                .run();
          },
          [&] {
            // The map key is stored as the URL, not the url field inside the endpoint, so the key
            // decides if the two ever differ.
            return base::for_each(endpoints, [&](const auto& entry) {
              return Query(conn,
                           "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) "
                           "VALUES (?1, ?2, ?3, ?4)",
                           provider.id, app_type, entry.first, entry.second.added_at)
                  .run();
            });
          });
    });
  });
}

// The endpoint and health rows are not named here because they go with the provider through their
// cascades. The result does not tell whether a row matched, so deleting an unknown id looks like
// success.
Result<void> ProviderStore::delete_provider(std::string_view app_type, std::string_view id) const {
  return execute("DELETE FROM providers WHERE id = ?1 AND app_type = ?2", id, app_type);
}

// Writes the settings column alone, leaving metadata, flags and position as stored. As with the
// delete, an id that matches nothing is not reported.
Result<void> ProviderStore::update_provider_settings_config(std::string_view app_type, std::string_view id,
                                                            const boost::json::value& settings_config) const {
  return execute("UPDATE providers SET settings_config = ?1 WHERE id = ?2 AND app_type = ?3",
                 json::write_compact(settings_config), id, app_type);
}

// ---------------------------------------------------------------- reading

Result<std::unordered_set<std::string>> ProviderStore::get_provider_ids(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    std::unordered_set<std::string> ids;
    auto done = Query(conn, "SELECT id FROM providers WHERE app_type = ?1", app_type).each([&](RowReader& row) {
      ids.insert(row.text());
    });
    return base::then(std::move(done), [&] { return std::move(ids); });
  });
}

// Works in two steps under a single lock: first all provider rows of the tool, then one endpoint
// query for each of them. Holding the lock throughout keeps the endpoints in step with the
// providers they are attached to. An error in any endpoint query fails the whole call, so no
// partial map is returned.
Result<ProviderMap> ProviderStore::get_all_providers(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    // A missing sort index counts as 999999, so indexes 2, none and 1 come out as 1, 2, none. An
    // index above 999999 would sort behind the unset ones. Equal indexes fall back to creation
    // time, then id, which keeps the order stable between calls.
    auto rows = Query(conn,
                      "SELECT " + std::string(kProviderColumns) +
                          " FROM providers WHERE app_type = ?1 "
                          "ORDER BY COALESCE(sort_index, 999999), created_at ASC, id ASC",
                      app_type)
                    .all(read_provider);
    return base::then(std::move(rows), [&](std::vector<records::Provider> providers) {
      ProviderMap out;
      auto done = base::for_each(providers, [&](records::Provider& provider) {
        // The endpoint rows replace whatever the stored metadata held.
        return base::then(read_endpoints(conn, provider.id, app_type), [&](Endpoints endpoints) {
          provider.meta->custom_endpoints = std::move(endpoints);
          // Taken out before the provider is moved into the map, since the key cannot be read from
          // a record that is being moved.
          std::string id = provider.id;
          out.insert_or_assign(std::move(id), std::move(provider));
        });
      });
      return base::then(std::move(done), [&] { return std::move(out); });
    });
  });
}

Result<std::optional<records::Provider>> ProviderStore::get_provider_by_id(std::string_view id,
                                                                           std::string_view app_type) const {
  // The endpoint table is not read here, so custom_endpoints holds no more than the stored
  // metadata text gives. A caller that needs the endpoints has to use get_all_providers.
  return with_lock([&](Connection& conn) {
    return Query(conn, "SELECT " + std::string(kProviderColumns) + " FROM providers WHERE id = ?1 AND app_type = ?2",
                 id, app_type)
        .first(read_provider);
  });
}

namespace {

// Whether a one-value query answered a nonzero integer.
bool nonzero(std::optional<std::int64_t> value) { return value.value_or(0) != 0; }

}  // namespace

Result<bool> ProviderStore::has_any_provider() const {
  return with_lock([&](Connection& conn) {
    // EXISTS answers 0 or 1 and can stop at the first row, so nothing is counted.
    return base::then(Query(conn, "SELECT EXISTS(SELECT 1 FROM providers)").int64(), nonzero);
  });
}

Result<bool> ProviderStore::has_providers_for_app(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    return base::then(Query(conn, "SELECT EXISTS(SELECT 1 FROM providers WHERE app_type = ?1)", app_type).int64(),
                      nonzero);
  });
}

// Despite its name, this answers the place after the last one: with indexes 0, 2 and 5 it gives 6,
// and gaps are not filled. An answer of 0 means the tool has no usable index yet, because a
// largest index of 0 already gives 1.
Result<std::uint64_t> ProviderStore::get_max_sort_index(std::string_view app_type) const {
  auto max = with_lock([&](Connection& conn) {
    // MAX over no rows still returns one row, holding null. Hence the two layers of optional
    // below: the outer one is the row, the inner one its value, and either being empty leads to 0.
    return Query(conn, "SELECT MAX(sort_index) FROM providers WHERE app_type = ?1", app_type).first([](RowReader& row) {
      return row.optional_int64();
    });
  });
  return base::then(std::move(max), [](std::optional<std::optional<std::int64_t>> found) -> std::uint64_t {
    // A negative index (which no read accepts) does not make the next one negative.
    if (!found || !*found || **found < 0) return 0;
    return static_cast<std::uint64_t>(**found) + 1;
  });
}

// ---------------------------------------------------------------- the current provider

Result<std::optional<std::string>> ProviderStore::get_current_provider_id(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    // Several rows of a tool can carry the flag, one for each category set through
    // set_current_provider_in_category. LIMIT 1 then picks one of them, and without an ORDER BY
    // which one is not fixed, so category-based tools should ask by category.
    return Query(conn, "SELECT id FROM providers WHERE app_type = ?1 AND is_current = 1 LIMIT 1", app_type)
        .first([](RowReader& row) { return row.text(); });
  });
}

Result<void> ProviderStore::set_current_provider(std::string_view app_type, std::string_view id) const {
  // Clearing and setting belong together: the clear covers the whole tool, in every category, and
  // if it stood alone the tool would be left with no current provider.
  return with_transaction([&](Connection& conn) {
    return base::sequence(
        [&] { return Query(conn, "UPDATE providers SET is_current = 0 WHERE app_type = ?1", app_type).run(); },
        [&] {
          // The number of changed rows is not checked, so an id the tool does not have ends in
          // success with no provider current. set_current_provider_in_category does check it.
          return Query(conn, "UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2", id, app_type).run();
        });
  });
}

// Reaches every category of the tool, where clear_current_in_category touches a single provider.
Result<void> ProviderStore::clear_current_provider(std::string_view app_type) const {
  return execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1", app_type);
}

Result<bool> ProviderStore::is_current_in_category(std::string_view app_type, std::string_view id,
                                                   std::string_view category) const {
  auto current = with_lock([&](Connection& conn) {
    // All three values must match, so a provider that is current but filed under another category
    // finds no row, and the answer is false, the same as for an unknown id.
    return Query(conn, "SELECT is_current FROM providers WHERE id = ?1 AND app_type = ?2 AND category = ?3", id,
                 app_type, category)
        .first([](RowReader& row) { return row.boolean(); });
  });
  return base::then(std::move(current), [](std::optional<bool> flag) { return flag.value_or(false); });
}

namespace {

// The stored fields of a category's current provider, before their JSON is read.
struct CategoryRow {
  // The JSON stays text here so that it can be parsed after the lock is released, and so that a
  // parse error can name the provider's id.
  std::string id, name, settings;
  std::optional<std::int64_t> created_at;
  std::optional<records::Usize> sort_index;
  std::optional<std::string> notes, meta;
};

// Positional against the SELECT in get_current_provider_in_category. The category column has to be
// stepped over, or each later call would read the column before its own.
CategoryRow read_category_row(RowReader& row) {
  CategoryRow r;
  r.id = row.text();
  r.name = row.text();
  r.settings = row.text();
  row.skip();  // the category, which the caller gave
  r.created_at = row.optional_int64();
  r.sort_index = row.next(dao::get_optional_usize);
  r.notes = row.optional_text();
  r.meta = row.optional_text();
  return r;
}

// Refuses what read_provider forgives: settings or metadata that do not parse become an error
// naming the category and the id, so the caller never works from silently emptied settings.
Result<records::Provider> provider_of_category_row(CategoryRow row, std::string_view category) {
  auto settings = json::parse(row.settings);
  if (!settings)
    return std::unexpected(AppError::database(
        msg::fill(msg::kParseCategorySettingsFailed, {category, row.id, settings.error().to_string()})));
  records::ProviderMeta meta;
  // Null or blank metadata counts as none and gives the defaults; only text with some content has
  // to parse.
  if (row.meta && !base::trim(*row.meta).empty()) {
    auto read = records::from_text<records::ProviderMeta>(*row.meta);
    if (!read)
      return std::unexpected(
          AppError::database(msg::fill(msg::kParseCategoryMetaFailed, {category, row.id, read.error().to_string()})));
    meta = std::move(*read);
  }
  // The website, both icon fields and the queue flag were not selected, so they keep the record's
  // defaults. Do not pass this provider to save_provider: its update would write those defaults
  // over the stored website and icons.
  records::Provider p;
  p.id = std::move(row.id);
  p.name = std::move(row.name);
  p.settings_config = std::move(*settings);
  p.category = std::string(category);
  p.created_at = row.created_at;
  p.sort_index = row.sort_index;
  p.notes = std::move(row.notes);
  p.meta = std::move(meta);
  return p;
}

}  // namespace

Result<std::optional<records::Provider>> ProviderStore::get_current_provider_in_category(
    std::string_view app_type, std::string_view category) const {
  // The lock covers the query alone; the row owns its strings, so the parsing below can run
  // without it.
  auto row = with_lock([&](Connection& conn) {
    return Query(conn,
                 "SELECT id, name, settings_config, category, created_at, sort_index, notes, meta FROM providers "
                 "WHERE app_type = ?1 AND category = ?2 AND is_current = 1 LIMIT 1",
                 app_type, category)
        .first(read_category_row);
  });
  return base::then(std::move(row), [&](std::optional<CategoryRow> found) -> Result<std::optional<records::Provider>> {
    // A category without a current provider is a success with nothing in it, not an error.
    if (!found) return std::nullopt;
    return base::then(provider_of_category_row(std::move(*found), category),
                      [](records::Provider p) { return std::optional<records::Provider>{std::move(p)}; });
  });
}

Result<void> ProviderStore::set_current_provider_in_category(std::string_view app_type, std::string_view id,
                                                             std::string_view category) const {
  constexpr std::string_view kClear = "UPDATE providers SET is_current = 0 WHERE app_type = ?1 AND category = ?2";
  // The two OpenCode plug-in variants share one current provider.
  std::string_view partner = category == "omo" ? "omo-slim" : category == "omo-slim" ? "omo" : "";
  // Making an "omo" provider current clears the flag in "omo", then in "omo-slim", and then sets
  // the one row; "omo-slim" does the same the other way round. For another category the partner is
  // empty and the second step does nothing. The steps share a transaction so that the clears do
  // not stand on their own when the last step fails.
  return with_transaction([&](Connection& conn) {
    return base::sequence(
        [&] { return Query(conn, kClear, app_type, category).run(); },
        [&] { return partner.empty() ? Result<void>{} : Query(conn, kClear, app_type, partner).run(); },
        [&] {
          return base::then(Query(conn,
                                  "UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2 AND "
                                  "category = ?3",
                                  id, app_type, category)
                                .run_counted(),
                            [&](std::int64_t changed) -> Result<void> {
                              // Exactly one row has to change. A count of 0 means that no provider
                              // has this id, tool and category together, and the error reports it
                              // instead of leaving the category without a current provider.
                              if (changed == 1) return {};
                              return std::unexpected(AppError::database(
                                  msg::fill(msg::kSetCategoryCurrentFailed, {category, id, app_type})));
                            });
        });
  });
}

Result<void> ProviderStore::clear_current_in_category(std::string_view app_type, std::string_view id,
                                                      std::string_view category) const {
  // Clears the flag only if this very provider holds it, so a different current provider in the
  // same category is not disturbed.
  return execute("UPDATE providers SET is_current = 0 WHERE id = ?1 AND app_type = ?2 AND category = ?3", id, app_type,
                 category);
}

// ---------------------------------------------------------------- official seeds

Result<bool> ProviderStore::has_non_official_providers(std::string_view app_type) const {
  return with_lock([&](Connection& conn) {
    bool found = false;
    auto done = Query(conn, "SELECT id FROM providers WHERE app_type = ?1", app_type).each([&](RowReader& row) {
      // The id is read before row.ok() is asked, because the check has to cover that read: text
      // from a failed read must not pass for a non-official id.
      found = !is_official_seed_id(row.text()) && row.ok();
      // False ends the walk at the first non-official id. The stop also protects the answer, since
      // found is assigned anew for each row and a later official id would turn it back to false.
      return !found;
    });
    return base::then(std::move(done), [&] { return found; });
  });
}

// Does not look at the seeded flag, so it can bring back an official provider that was deleted
// after the first seeding. An id and tool that match no seed are an error, not a false.
Result<bool> ProviderStore::ensure_official_provider(std::string_view id, records::AppType app) const {
  const OfficialProviderSeed* seed = find_seed(id, app);
  if (!seed)
    return std::unexpected(AppError::database(msg::fill(msg::kUnknownOfficialSeed, {id, records::as_str(app)})));
  return add_seed_if_missing(*this, *seed, now_millis());
}

Result<std::size_t> ProviderStore::seed_official_providers() const {
  // The stored flag decides, not the rows: once it is set, a seed the user has deleted is not
  // added again by this call.
  SettingsStore settings(database());
  // A flag that cannot be read counts as unset.
  if (auto seeded = settings.get_bool_setting(kOfficialProvidersSeededKey); seeded && *seeded) return std::size_t{0};
  // Taken once, so all seeds added in this call share a creation time and their order rests on the
  // sort index.
  const std::int64_t created_at = now_millis();
  std::size_t inserted = 0;
  // Seeds are saved one after another, and each asks for its place after the earlier ones are
  // stored, so two seeds of the same tool get successive indexes.
  auto added = base::for_each(OFFICIAL_PROVIDER_SEEDS, [&](const OfficialProviderSeed& seed) {
    return base::then(add_seed_if_missing(*this, seed, created_at), [&](bool saved) {
      if (!saved) return;
      log::info(msg::kProvidersTarget, msg::fill(msg::kSeededOfficialProvider, {seed.name, records::as_str(seed.app)}));
      ++inserted;
    });
  });
  // The flag is written last, after every seed went through. If one fails, the flag stays unset
  // and the next call tries again, passing over the seeds already added because their ids exist. A
  // result of 0 can therefore mean either that seeding was done before or that nothing was
  // missing.
  return base::then(std::move(added), [&] {
    return base::then(settings.set_setting(kOfficialProvidersSeededKey, "true"), [&] { return inserted; });
  });
}

}  // namespace velmora::database
