/*
 * Exercises small helpers on literal input: query and header text, file snapshots, JSON arrays,
 * batch deletion and tool probing. The last two are templates, driven here by local types whose
 * member names must match what the templates use. Their results are compared as compact JSON,
 * which pins key names and order. Install therefore needs a Record specialization before the probe
 * test, and the anonymous namespace is closed and reopened around it.
 */
#include <gtest/gtest.h>

#include "core/file_snapshot.hpp"
#include "core/http_text.hpp"
#include "core/json_elements.hpp"
#include "core/session_delete.hpp"
#include "core/test_support.hpp"
#include "core/tool_probe.hpp"
#include "records/io.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

TEST(Closures, GeminiQueryDropsAltAndEmptyPieces) {
  // The text is split at "&"; the "alt" piece and the empty piece between "&&" go, and the rest
  // keep their order.
  EXPECT_EQ(gemini_query_without_alt("alt=sse&key=K&&x=1"), (std::vector<std::string>{"key=K", "x=1"}));
  // The key is matched by exact case, so "ALT=sse" stays, while "alt=" is dropped even with no
  // value.
  EXPECT_EQ(gemini_query_without_alt("ALT=sse&alt="), (std::vector<std::string>{"ALT=sse"}));
  EXPECT_TRUE(gemini_query_without_alt(std::nullopt).empty());
  EXPECT_TRUE(gemini_query_without_alt("").empty());
}

TEST(Closures, ConnectionHeaderNames) {
  // Each value is split at commas, trimmed and lowercased. "bad name" loses only its own element,
  // so "Upgrade" beside it survives; the value with a non-ASCII byte is dropped whole, which is
  // why "te" is not in the result.
  std::vector<std::string_view> values = {" keep-alive , X-Custom-Thing ,", "bad name, Upgrade", "x-\xC3\xA9, te"};
  EXPECT_EQ(connection_header_names(values), (std::vector<std::string>{"keep-alive", "x-custom-thing", "upgrade"}));
  std::vector<std::string_view> with_tab = {"a,\tb"};
  EXPECT_EQ(connection_header_names(with_tab), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parse_header_name("  Content-Type "), "content-type");
  EXPECT_EQ(parse_header_name(""), std::nullopt);
  EXPECT_EQ(parse_header_name("a:b"), std::nullopt);
}

TEST(Closures, SnapshotOfFiles) {
  velmora::testing::TempDir tmp;
  velmora::testing::write_file(tmp / "a.json", "bytes");
  std::vector<fs::path> paths = {tmp / "a.json", tmp / "missing.json"};
  auto snap = snapshot_files(paths);
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->size(), 2u);
  // Entries keep the order of the request. A missing file is recorded as nullopt, which keeps it
  // distinct from an empty one, and does not fail the snapshot.
  EXPECT_EQ((*snap)[0].second, "bytes");
  EXPECT_EQ((*snap)[1].second, std::nullopt);
  // A directory exists but cannot be read as a file.
  std::vector<fs::path> bad = {tmp / "a.json", tmp.path()};
  // One unreadable path fails the whole call even though a.json was readable, and the error
  // carries that path.
  auto failed = snapshot_files(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), base::AppErrorKind::Io);
  EXPECT_EQ(failed.error().text(), tmp.path().string());
}

TEST(Closures, StringElements) {
  auto array = boost::json::parse(R"(["a", 1, null, "b", {}])").as_array();
  EXPECT_EQ(string_elements(array), (std::vector<std::string>{"a", "b"}));
}

// Holds the three strings that come back in each result under camelCase keys.
struct DeleteRequest {
  std::string provider_id, session_id, source_path;
};

TEST(Closures, BatchDeletionKeepsGoing) {
  std::vector<DeleteRequest> requests = {{"p", "1", "/a"}, {"p", "2", "/b"}, {"p", "3", "/c"}};
  // The callback covers the three outcomes: "1" is deleted, "2" fails with a message, "3" returns
  // false. The failure of "2" must not stop "3" from being tried.
  auto results = delete_sessions<DeleteRequest>(requests, [](const std::string&, const std::string& id,
                                                             const std::string&) -> std::expected<bool, std::string> {
    if (id == "2") return std::unexpected(std::string("locked"));
    return id == "1";
  });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(records::to_compact(results[0]), R"({"providerId":"p","sessionId":"1","sourcePath":"/a","success":true})");
  EXPECT_EQ(records::to_compact(results[1]),
            R"({"providerId":"p","sessionId":"2","sourcePath":"/b","success":false,"error":"locked"})");
  // False without an error still gets a message, so a failed row has an "error" member; the
  // successful row has none.
  EXPECT_EQ(records::to_compact(results[2]),
            R"({"providerId":"p","sessionId":"3","sourcePath":"/c","success":false,"error":"Session was not deleted"})");
}

struct Install {
  std::string where;
};
struct Choice {
  std::string command;
  bool needs_confirmation = false;
  bool anchored = false;
};
// Supplies the three calls the probe makes. "codex" has two installs and so counts as a conflict;
// other names have none.
struct Probes {
  std::vector<Install> probe_tool_installs(std::string_view name) {
    if (name == "codex") return {{"/usr/bin/codex"}, {"/opt/codex"}};
    return {};
  }
  // Without installs the default Choice is returned: empty command, both flags false.
  Choice select_tool_update_command(std::string_view name, const std::vector<Install>& installs) {
    if (installs.empty()) return {};
    return {"npm i -g " + std::string(name), true, true};
  }
  bool detect_install_conflict(const std::vector<Install>& installs) { return installs.size() > 1; }
};

}  // namespace
}  // namespace velmora::core

namespace velmora::records {
// A specialization has to sit in a namespace enclosing the primary template and be declared before
// its first use, so this cannot move below the probe test.
template <>
struct Record<core::Install> {
  static constexpr std::string_view name = "Install";
  static constexpr auto fields = std::tuple{field("where", &core::Install::where)};
};
}  // namespace velmora::records

namespace velmora::core {
namespace {

TEST(Closures, ToolProbeInRequestOrder) {
  Probes probes;
  std::vector<std::string> tools = {"codex", "gemini"};
  // "gemini" has no installs yet still gets a row, so results line up with the requested tools by
  // index.
  auto results = probe_tool_installations(std::span<const std::string>(tools), probes);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(records::to_compact(results[0]),
            R"({"tool":"codex","installs":[{"where":"/usr/bin/codex"},{"where":"/opt/codex"}],"is_conflict":true,)"
            R"("needs_confirmation":true,"command":"npm i -g codex","anchored":true})");
  EXPECT_EQ(records::to_compact(results[1]),
            R"({"tool":"gemini","installs":[],"is_conflict":false,"needs_confirmation":false,"command":"","anchored":false})");
}

}  // namespace
}  // namespace velmora::core
