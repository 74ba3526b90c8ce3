// TOML 1.0 reader that indexes the text instead of copying it into a tree:
// each node remembers the byte ranges of its key, value and lines, which is
// what the editor splices.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "base/time.hpp"
#include "base/unicode.hpp"
#include "formats/toml_internal.hpp"

namespace velmora::formats::detail {

// Uses the hash index when the table has one, else compares the children one by one. Both ways
// agree because the parser adds a key to a table after this lookup found none, so a table's keys
// are distinct. Keys are compared unquoted, so `a` and `"a"` are the same key.
std::uint32_t DocumentData::find_child(std::uint32_t table, std::string_view key) const {
  const Node& n = nodes[table];
  if (n.index) {
    auto it = n.index->find(std::string(key));
    return it == n.index->end() ? kNoNode : it->second;
  }
  for (std::uint32_t c : n.children) {
    if (nodes[c].key == key) return c;
  }
  return kNoNode;
}

void line_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
  // An offset past the end is pulled back, so an error at the end of the text points just after
  // the last character.
  offset = std::min(offset, text.size());
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    // Count characters: every byte that does not continue a UTF-8 sequence.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
}

namespace {

// Limits the arrays and inline tables open at one time, which bounds the recursion of `value`
// through `array` and `inline_table` while a statement is still being read. `kMaxDepth` is checked
// after a statement, too late to protect the parser's own stack.
constexpr int kMaxNesting = 100;
// Tables, arrays and keys below each other: what every walk over the tree
// recurses through, so a text cannot make those walks overflow the stack.
constexpr std::uint32_t kMaxDepth = 128;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
// The digit tests share one signature because `number` picks one by base and passes it to
// `digit_run` as a function pointer.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }
// Control characters that no string or comment may hold (tab is allowed).
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// One level of a dotted key: the name with quotes and escapes resolved, for lookups, and the span
// of the raw text with its quotes, for edits.
struct KeySegment {
  std::string name;
  Span span;
};

// A recursive-descent reader with one cursor. A reading method starts with `pos_` on the first
// character of its piece and leaves it just after the last one. On failure it returns false (or
// kNoNode) with `error_` filled, and the callers pass that up at once, so a half-built index is
// left behind and must not be used.
class Parser {
 public:
  Parser(std::string_view text, DocumentData& out, TomlError& error) : s_(text), d_(out), error_(error) {}

  bool document();
  bool key_path(TomlKeyPath& out);

 private:
  // ---- failures ----
  bool fail(std::size_t at, std::string message) {
    error_.message = std::move(message);
    // Lines are counted here, on failure, rather than while reading, so a text that parses pays
    // nothing for error positions.
    line_column(s_, at, error_.line, error_.column);
    return false;
  }
  bool fail(std::string message) { return fail(pos_, std::move(message)); }

  // ---- cursor ----
  bool at_end() const { return pos_ >= s_.size(); }
  // Gives '\0' past the end, so lookahead needs no bounds checks. A NUL byte in the text looks the
  // same, so code that must tell the two apart asks `at_end` as well.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // A lone '\r' counts here too, so that `newline` gets to refuse it with its own message.
  bool at_newline() const { return peek() == '\n' || peek() == '\r'; }
  // Takes one LF or CRLF. Anything else is a failure, so callers test `at_newline` or the
  // character first unless they want that error.
  bool newline() {
    if (peek() == '\n') {
      ++pos_;
      return true;
    }
    if (peek() == '\r') {
      if (peek(1) == '\n') {
        pos_ += 2;
        return true;
      }
      return fail("carriage return without a line feed");
    }
    return fail("expected a line break");
  }
  bool comment();
  bool end_of_line(std::string_view after);
  // White space, line breaks and comments inside arrays.
  bool skip_array_space();

  // ---- nodes ----
  std::uint32_t add_node(std::uint32_t parent, std::string key, TomlKind kind, TomlTableForm form);
  std::string describe(std::uint32_t node) const;

  // ---- statements ----
  bool header(std::size_t line_start);
  bool keyval_statement(std::size_t line_start);
  // Walks the dotted part of a key from `table`, creating dotted tables.
  bool walk_dotted(std::uint32_t& table, const std::vector<KeySegment>& segs, std::uint32_t owner);
  // Reads `key =` and adds the key's node below `owner`, through its dotted
  // part; `table` receives the table that holds it. kNoNode after a failure.
  std::uint32_t key_assignment(std::uint32_t owner, std::uint32_t& table);

  // ---- keys ----
  bool key(std::vector<KeySegment>& out);
  bool simple_key(KeySegment& out);

  // ---- values ----
  bool value(std::uint32_t node);
  bool basic_string(std::string& out);
  // One character of a multi-line string's text other than its quotes and escapes.
  bool multiline_char(unsigned char c, std::string& out);
  // Steps over the three opening quotes and a line break right after them,
  // which is not part of the text.
  void open_multiline();
  // A run of quotes inside a multi-line string: fewer than three are text;
  // three to five close it (the extra ones are text). Gives whether the
  // string closed well, or nothing while it goes on.
  std::optional<bool> quotes_in_multiline(char quote, std::string& out);
  bool ml_basic_string(std::string& out);
  bool literal_string(std::string& out);
  bool ml_literal_string(std::string& out);
  bool escape(std::string& out);
  bool array(std::uint32_t node);
  bool inline_table(std::uint32_t node);
  bool number_or_datetime(std::uint32_t node);
  bool datetime(std::uint32_t node);
  bool number(std::uint32_t node, std::string_view token, std::size_t start);
  bool two_digits(int& out);
  // A value must be followed by one of these characters or the end of the text: `true]` ends well,
  // `truex` does not. Whether a bracket or comma fits at this place is left to the caller.
  bool value_end() const {
    char c = peek();
    return at_end() || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' ||
           c == '#';
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  DocumentData& d_;
  TomlError& error_;
  // Node id of the section that key-value statements now belong to: 0 (the root) until the first
  // header, then whatever `header` opened last.
  std::uint32_t section_ = 0;
  // Arrays and inline tables open at the cursor. It is not restored on failure, since parsing
  // stops there.
  int depth_ = 0;
  // Set by `add_node`, which cannot fail itself, and turned into an error by `document` once the
  // statement is read.
  bool too_deep_ = false;
};

// Appends the node and links it into its parent. The append can move the whole vector, so callers
// keep ids, and a `Node&` taken before this call must not be used after it.
std::uint32_t Parser::add_node(std::uint32_t parent, std::string key, TomlKind kind, TomlTableForm form) {
  auto id = static_cast<std::uint32_t>(d_.nodes.size());
  Node n;
  n.kind = kind;
  n.form = form;
  n.parent = parent;
  n.key = key;
  if (parent != kNoNode) {
    n.depth = d_.nodes[parent].depth + 1;
    if (n.depth > kMaxDepth) too_deep_ = true;
  }
  d_.nodes.push_back(std::move(n));
  if (parent != kNoNode) {
    Node& p = d_.nodes[parent];
    // Children are appended as they are read, so their order is the order of first appearance in
    // the text.
    p.children.push_back(id);
    constexpr std::size_t kIndexFrom = 16;
    // Elements of arrays have empty keys, so an index would be useless there. A table gets one
    // with its 16th member: that step enters all the members so far, and later members are added
    // singly.
    if (p.kind == TomlKind::Table) {
      if (p.index) {
        p.index->emplace(std::move(key), id);
      } else if (p.children.size() >= kIndexFrom) {
        p.index = std::make_shared<std::unordered_map<std::string, std::uint32_t>>();
        for (std::uint32_t c : p.children) p.index->emplace(d_.nodes[c].key, c);
      }
    }
  }
  return id;
}

// Builds the quoted dotted path for messages by walking up to the root and reversing. Nodes whose
// parent is not a table are array elements without a key and are left out: `x` in the second
// [[a.p]] reads as `a.p.x`.
std::string Parser::describe(std::uint32_t node) const {
  std::string out;
  std::vector<std::uint32_t> chain;
  for (std::uint32_t n = node; n != kNoNode && n != 0; n = d_.nodes[n].parent) {
    const Node& x = d_.nodes[n];
    if (x.parent != kNoNode && d_.nodes[x.parent].kind == TomlKind::Table) chain.push_back(n);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += format_toml_key(d_.nodes[*it].key);
  }
  return "`" + out + "`";
}

bool Parser::comment() {
  // At '#': up to the line break.
  ++pos_;
  // Stops in front of the line break, or at the end of the text. The caller consumes the break,
  // because in a statement it belongs to the line's span.
  while (pos_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '\n') return true;
    if (c == '\r') {
      if (peek(1) == '\n') return true;
      return fail("carriage return without a line feed");
    }
    if (is_forbidden_control(c)) return fail("control character in a comment");
    ++pos_;
  }
  return true;
}

// Allows white space and a comment, then needs a line break or the end of the text, so the last
// line may lack its break. It leaves `pos_` after the break, which callers use as the end of the
// line's span.
bool Parser::end_of_line(std::string_view after) {
  skip_ws();
  if (peek() == '#' && !comment()) return false;
  if (at_end()) return true;
  if (!at_newline()) return fail("expected a line break after " + std::string(after));
  return newline();
}

bool Parser::skip_array_space() {
  while (!at_end()) {
    char c = peek();
    if (c == ' ' || c == '\t') {
      ++pos_;
    } else if (c == '\n' || c == '\r') {
      if (!newline()) return false;
    } else if (c == '#') {
      if (!comment()) return false;
    } else {
      break;
    }
  }
  return true;
}

// Reads one statement or trivia line per turn, so `pos_` is at a line start whenever the loop
// begins. The section ends are filled in afterwards, because they depend on where the following
// header stands.
bool Parser::document() {
  // A byte-order mark is kept in the text and skipped by the reader.
  if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  std::size_t first_break = s_.find('\n');
  // The first line break decides for the whole document: "a = 1\r\nb = 2\n" gives CRLF for new
  // lines. Without any break the "\n" set earlier stays.
  if (first_break != std::string_view::npos && first_break > 0 && s_[first_break - 1] == '\r') d_.newline = "\r\n";

  Node root;
  root.kind = TomlKind::Table;
  root.form = TomlTableForm::Root;
  // The root must be node 0 before any statement is read, since `section_`, `header` and
  // `describe` all rely on that id.
  d_.nodes.push_back(std::move(root));
  section_ = 0;

  while (!at_end()) {
    // Taken before the indentation is skipped, so the recorded lines cover whole lines and can be
    // cut out without leaving stray blanks.
    std::size_t line_start = pos_;
    skip_ws();
    if (at_end()) {
      d_.trivia.push_back({line_start, pos_, false});
      break;
    }
    char c = peek();
    if (c == '#') {
      if (!comment() || !end_of_line("a comment")) return false;
      d_.trivia.push_back({line_start, pos_, true});
    } else if (c == '\n' || c == '\r') {
      if (!newline()) return false;
      d_.trivia.push_back({line_start, pos_, false});
    } else if (c == '[') {
      if (!header(line_start)) return false;
    } else {
      if (!keyval_statement(line_start)) return false;
    }
    // Checked after the statement has added its nodes. Deep dotted keys and headers are caught
    // here, as they do not count towards `depth_`.
    if (too_deep_) return fail(line_start, "tables and arrays nest too deep");
  }

  // Where each section's trailing lines stop: before the comment lines
  // directly above the next header.
  for (std::size_t i = 0; i < d_.sections.size(); ++i) {
    Node& sec = d_.nodes[d_.sections[i]];
    if (i + 1 == d_.sections.size()) {
      // The last section has no header after it, so it owns everything up to the end of the text.
      sec.section_end = s_.size();
      continue;
    }
    std::size_t next = d_.nodes[d_.sections[i + 1]].header.begin;
    // The first trivia line ending at or after `next`; the one ending at
    // `next` is the line right above the header.
    auto it = std::lower_bound(d_.trivia.begin(), d_.trivia.end(), next,
                               [](const TriviaLine& t, std::size_t p) { return t.end < p; });
    std::size_t start = next;
    // Climbs while the lines touch, are comments and lie after the section's last statement. In
    // "[a]\nx=1\n# c\n[b]\n" the header [b] begins at 12 and the comment covers 8 to 12, so [a]
    // ends at 8 and the comment goes with [b]. A blank line ends the climb and stays with the
    // upper section.
    while (it != d_.trivia.end() && it->end == start && it->comment && it->begin >= sec.body_end) {
      start = it->begin;
      if (it == d_.trivia.begin()) break;
      --it;
    }
    sec.section_end = start;
  }
  return true;
}

// Reads the whole header line first, then resolves its path from the root, so a syntax error is
// reported before any node is added. Parents are found or created, the last segment is defined or
// extended, and the result becomes the current section.
bool Parser::header(std::size_t line_start) {
  std::size_t open = pos_;
  ++pos_;
  bool aot = peek() == '[';
  if (aot) ++pos_;
  skip_ws();
  std::vector<KeySegment> segs;
  if (!key(segs)) return false;
  if (peek() != ']') return fail(aot ? "expected `]]` after a table name" : "expected `]` after a table name");
  ++pos_;
  if (aot) {
    if (peek() != ']') return fail("expected `]]` after a table name");
    ++pos_;
  }
  if (!end_of_line("a table header")) return false;

  std::uint32_t t = 0;
  // Parents may be of any standard form, even dotted: after `a.b = 1` in the root, [a.c] is
  // accepted. Missing ones become implicit tables, which a later header may still define.
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    std::uint32_t child = d_.find_child(t, segs[i].name);
    if (child == kNoNode) {
      child = add_node(t, segs[i].name, TomlKind::Table, TomlTableForm::Implicit);
    } else {
      const Node& c = d_.nodes[child];
      if (c.kind == TomlKind::ArrayOfTables) {
        d_.nodes[child].key_spans.push_back(segs[i].span);
        // A path through an array of tables means its newest element: after two [[a]] sections,
        // [a.b] belongs to the second. The list is never empty here, because the array node and
        // its first element are added together.
        t = c.children.back();
        continue;
      }
      if (c.kind != TomlKind::Table || c.form == TomlTableForm::Inline)
        return fail(open, "cannot define a table below " + describe(child) + ": it is not a table");
    }
    // Recorded for parents as well, since a rename has to change this key in every header that
    // mentions it.
    d_.nodes[child].key_spans.push_back(segs[i].span);
    t = child;
  }
  const KeySegment& last = segs.back();
  std::uint32_t target = d_.find_child(t, last.name);
  std::uint32_t sec;
  if (aot) {
    if (target == kNoNode) {
      target = add_node(t, last.name, TomlKind::ArrayOfTables, TomlTableForm::Root);
    } else if (d_.nodes[target].kind != TomlKind::ArrayOfTables) {
      return fail(open, describe(target) + " is already defined and is not an array of tables");
    }
    // The array node collects one span per [[name]] line; the elements themselves carry no key.
    d_.nodes[target].key_spans.push_back(last.span);
    sec = add_node(target, {}, TomlKind::Table, TomlTableForm::ArrayElement);
  } else {
    if (target == kNoNode) {
      target = add_node(t, last.name, TomlKind::Table, TomlTableForm::Header);
    } else {
      Node& n = d_.nodes[target];
      if (n.kind == TomlKind::Table && n.form == TomlTableForm::Implicit) {
        // The one case in which an existing table may get its own header: [a.b] made `a` implicit,
        // and [a] now defines it. The node keeps its id, its children and its place among its
        // siblings.
        n.form = TomlTableForm::Header;
      } else if (n.kind == TomlKind::Table && n.form == TomlTableForm::Dotted) {
        return fail(open, "table " + describe(target) + " is already defined by dotted keys");
      } else if (n.kind == TomlKind::Table && n.form == TomlTableForm::Header) {
        return fail(open, "table " + describe(target) + " is defined twice");
      } else {
        return fail(open, describe(target) + " is already defined and is not a table");
      }
    }
    d_.nodes[target].key_spans.push_back(last.span);
    sec = target;
  }
  Node& n = d_.nodes[sec];
  // The header span starts at the line start, indentation included, and ends after the line break.
  // `body_end` starts there too, so an empty section already has a place for its first key.
  n.header = {line_start, pos_};
  n.body_end = pos_;
  d_.sections.push_back(sec);
  section_ = sec;
  return true;
}

// Steps through all segments but the last and moves `table` to the innermost one; for a plain key
// the loop does not run and `table` stays the owner.
bool Parser::walk_dotted(std::uint32_t& table, const std::vector<KeySegment>& segs, std::uint32_t owner) {
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    std::uint32_t child = d_.find_child(table, segs[i].name);
    if (child == kNoNode) {
      child = add_node(table, segs[i].name, TomlKind::Table, TomlTableForm::Dotted);
      // The owner is the section or inline table being read, not the direct parent: for `a.b.c =
      // 1` in [s], both `a` and `b` have [s] as owner.
      d_.nodes[child].owner = owner;
      d_.nodes[child].in_inline = d_.nodes[owner].form == TomlTableForm::Inline;
    } else {
      Node& c = d_.nodes[child];
      if (c.kind != TomlKind::Table || c.form == TomlTableForm::Inline)
        return fail(segs[i].span.begin, "cannot add keys to " + describe(child) + ": it is not a table");
      if (c.form == TomlTableForm::Implicit && c.parent == table) {
        // A table named only by the headers of its sub-tables may still be
        // defined, here by dotted keys.
        c.form = TomlTableForm::Dotted;
        c.owner = owner;
      }
      // Dotted keys may extend a table that dotted keys of the same owner made, so `a.b = 1` and
      // `a.c = 2` work together. With [a.b] defined by a header, `b.x = 1` in [a] is refused.
      if (c.form != TomlTableForm::Dotted || c.owner != owner)
        return fail(segs[i].span.begin,
                    "cannot add keys to table " + describe(child) + " with dotted keys: it is defined elsewhere");
    }
    d_.nodes[child].key_spans.push_back(segs[i].span);
    table = child;
  }
  return true;
}

std::uint32_t Parser::key_assignment(std::uint32_t owner, std::uint32_t& table) {
  std::vector<KeySegment> segs;
  if (!key(segs)) return kNoNode;
  if (peek() != '=') {
    fail("expected `=` after a key");
    return kNoNode;
  }
  ++pos_;
  skip_ws();
  table = owner;
  if (!walk_dotted(table, segs, owner)) return kNoNode;
  const KeySegment& last = segs.back();
  // Any earlier item of that name counts as a duplicate, a table included: `a.b = 1` followed by
  // `a = 2` fails.
  std::uint32_t existing = d_.find_child(table, last.name);
  if (existing != kNoNode) {
    fail(last.span.begin, "key " + describe(existing) + " is defined twice");
    return kNoNode;
  }
  // String and Root are placeholders. `value` sets the real kind, and nested values need the
  // node's id before they can be added below it.
  std::uint32_t id = add_node(table, last.name, TomlKind::String, TomlTableForm::Root);
  d_.nodes[id].key_spans.push_back(last.span);
  return id;
}

// Stores the line span after the whole statement is read, so a multi-line string or array is
// covered from its key's line to its last line break.
bool Parser::keyval_statement(std::size_t line_start) {
  std::uint32_t t = kNoNode;
  std::uint32_t id = key_assignment(section_, t);
  if (id == kNoNode) return false;
  if (!value(id)) return false;
  if (!end_of_line("a value")) return false;
  Node& n = d_.nodes[id];
  n.line = {line_start, pos_};
  n.has_line = true;
  // Moves the end marks of every dotted table on the way up to the section. For `a.b.c = 1` in [s]
  // that is `b`, then `a`, and the section itself follows below the loop.
  for (std::uint32_t p = t; p != section_; p = d_.nodes[p].parent) {
    d_.nodes[p].body_end = pos_;
    d_.nodes[p].last_line_start = line_start;
  }
  Node& sec = d_.nodes[section_];
  sec.body_end = pos_;
  sec.last_line_start = line_start;
  return true;
}

// Reads segments separated by dots, with blanks allowed around the dots. Trailing blanks are
// consumed too, so the caller can look straight at `=`, `]` or the end. On success there is at
// least one segment.
bool Parser::key(std::vector<KeySegment>& out) {
  while (true) {
    KeySegment seg;
    if (!simple_key(seg)) return false;
    out.push_back(std::move(seg));
    skip_ws();
    if (peek() != '.') return true;
    ++pos_;
    skip_ws();
  }
}

// Accepts a bare, basic or literal key. `""` is a valid empty key, while three quotes in a row are
// refused before a string reader would take the first two as an empty key.
bool Parser::simple_key(KeySegment& out) {
  std::size_t start = pos_;
  char c = peek();
  if (c == '"') {
    if (peek(1) == '"' && peek(2) == '"') return fail("a multi-line string cannot be a key");
    if (!basic_string(out.name)) return false;
  } else if (c == '\'') {
    if (peek(1) == '\'' && peek(2) == '\'') return fail("a multi-line string cannot be a key");
    if (!literal_string(out.name)) return false;
  } else if (is_bare_key_char(c)) {
    while (pos_ < s_.size() && is_bare_key_char(s_[pos_])) ++pos_;
    out.name.assign(s_.substr(start, pos_ - start));
  } else if (at_end() || at_newline()) {
    return fail("expected a key");
  } else {
    return fail("invalid character in a key");
  }
  out.span = {start, pos_};
  return true;
}

// ---- strings -------------------------------------------------------------

bool Parser::escape(std::string& out) {
  // At the backslash.
  std::size_t at = pos_;
  ++pos_;
  char c = peek();
  switch (c) {
    case 'b': out += '\b'; break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'f': out += '\f'; break;
    case 'r': out += '\r'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case 'u':
    case 'U': {
      int len = c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      for (int i = 1; i <= len; ++i) {
        char h = peek(static_cast<std::size_t>(i));
        if (!is_hex(h)) return fail(at, "invalid unicode escape");
        // Setting bit 0x20 turns an upper-case letter into lower case: 'F' becomes 'f', and 'f' -
        // 'a' + 10 is 15.
        cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail(at, "unicode escape is not a Unicode scalar value");
      base::utf8_append(out, static_cast<char32_t>(cp));
      // Moves to the last digit; the step shared by all escapes then goes past it.
      pos_ += static_cast<std::size_t>(len);
      break;
    }
    default:
      return fail(at, "invalid escape sequence");
  }
  ++pos_;
  return true;
}

bool Parser::basic_string(std::string& out) {
  std::size_t start = pos_;
  ++pos_;
  while (true) {
    // Reported at the opening quote, because the place where the text ran out says little about
    // which string was left open.
    if (at_end()) return fail(start, "unterminated string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
      continue;
    }
    if (c == '\n' || c == '\r') return fail(start, "unterminated string");
    if (is_forbidden_control(c)) return fail("control character in a string");
    out += static_cast<char>(c);
    ++pos_;
  }
}

void Parser::open_multiline() {
  pos_ += 3;
  if (peek() == '\n') {
    ++pos_;
  } else if (peek() == '\r' && peek(1) == '\n') {
    pos_ += 2;
  }
}

std::optional<bool> Parser::quotes_in_multiline(char quote, std::string& out) {
  std::size_t q = 0;
  while (peek(q) == quote) ++q;
  // One or two quotes are ordinary text, and an empty result tells the caller to go on reading.
  if (q < 3) {
    out.append(q, quote);
    pos_ += q;
    return std::nullopt;
  }
  // The error points at the sixth quote. The failure comes back as a held `false`, which differs
  // from an empty result, so the caller stops instead of going on.
  if (q > 5) return fail(pos_ + 5, "too many quotes at the end of a multi-line string");
  // The last three quotes close the string: a run of five adds two quotes to the text, a run of
  // three adds none.
  out.append(q - 3, quote);
  pos_ += q;
  return true;
}

bool Parser::ml_basic_string(std::string& out) {
  std::size_t start = pos_;
  open_multiline();
  while (true) {
    if (at_end()) return fail(start, "unterminated multi-line string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      if (auto closed = quotes_in_multiline(c, out)) return *closed;
      continue;
    }
    if (c == '\\') {
      // A backslash at the end of a line trims the line break and every
      // white space after it.
      std::size_t p = pos_ + 1;
      while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
      if (p < s_.size() && (s_[p] == '\n' || (s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n'))) {
        pos_ = p;
        // Goes on over blank lines as well, up to the next visible character. `newline` still
        // refuses a lone carriage return here.
        while (!at_end()) {
          char w = peek();
          if (w == ' ' || w == '\t') {
            ++pos_;
          } else if (w == '\n' || w == '\r') {
            if (!newline()) return false;
          } else {
            break;
          }
        }
        continue;
      }
      if (!escape(out)) return false;
      continue;
    }
    if (!multiline_char(c, out)) return false;
  }
}

bool Parser::multiline_char(unsigned char c, std::string& out) {
  if (c == '\r') {
    if (peek(1) != '\n') return fail("carriage return without a line feed");
    // Line breaks in the text read as LF, whatever the file uses.
    out += '\n';
    pos_ += 2;
    return true;
  }
  if (c != '\n' && is_forbidden_control(c)) return fail("control character in a string");
  out += static_cast<char>(c);
  ++pos_;
  return true;
}

bool Parser::literal_string(std::string& out) {
  std::size_t start = pos_;
  ++pos_;
  std::size_t begin = pos_;
  while (true) {
    if (at_end()) return fail(start, "unterminated string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '\'') {
      // Literal strings have no escapes, so the text between the quotes is copied as it stands.
      out.assign(s_.substr(begin, pos_ - begin));
      ++pos_;
      return true;
    }
    if (c == '\n' || c == '\r') return fail(start, "unterminated string");
    if (is_forbidden_control(c)) return fail("control character in a string");
    ++pos_;
  }
}

bool Parser::ml_literal_string(std::string& out) {
  std::size_t start = pos_;
  open_multiline();
  while (true) {
    if (at_end()) return fail(start, "unterminated multi-line string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '\'') {
      if (auto closed = quotes_in_multiline(c, out)) return *closed;
      continue;
    }
    if (!multiline_char(c, out)) return false;
  }
}

// ---- values ----------------------------------------------------------------

bool Parser::value(std::uint32_t node) {
  std::size_t start = pos_;
  char c = peek();
  bool ok;
  if (at_end() || at_newline() || c == '#') return fail("expected a value");
  if (c == '"') {
    d_.nodes[node].kind = TomlKind::String;
    std::string text;
    // Two more quotes decide for the multi-line form; `""` followed by anything else is an empty
    // basic string.
    ok = (peek(1) == '"' && peek(2) == '"') ? ml_basic_string(text) : basic_string(text);
    if (ok) d_.nodes[node].str = std::move(text);
  } else if (c == '\'') {
    d_.nodes[node].kind = TomlKind::String;
    std::string text;
    ok = (peek(1) == '\'' && peek(2) == '\'') ? ml_literal_string(text) : literal_string(text);
    if (ok) d_.nodes[node].str = std::move(text);
  } else if (c == 't' && s_.substr(pos_, 4) == "true") {
    pos_ += 4;
    d_.nodes[node].kind = TomlKind::Boolean;
    d_.nodes[node].boolean = true;
    ok = value_end() || fail(start, "invalid value");
  } else if (c == 'f' && s_.substr(pos_, 5) == "false") {
    pos_ += 5;
    d_.nodes[node].kind = TomlKind::Boolean;
    d_.nodes[node].boolean = false;
    ok = value_end() || fail(start, "invalid value");
  } else if (c == '[') {
    ok = array(node);
  } else if (c == '{') {
    ok = inline_table(node);
  } else if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
    ok = number_or_datetime(node);
  } else {
    return fail("invalid value");
  }
  if (!ok) return false;
  // The span covers the value as written, quotes and brackets included, but not the blanks or
  // comment after it. It is set by id because nested values may have moved the nodes.
  d_.nodes[node].value = {start, pos_};
  return true;
}

bool Parser::array(std::uint32_t node) {
  if (++depth_ > kMaxNesting) return fail("arrays and inline tables nest too deep");
  // The kind must be set before elements are added, since `add_node` would otherwise treat the
  // parent by its old kind.
  d_.nodes[node].kind = TomlKind::Array;
  ++pos_;
  while (true) {
    if (!skip_array_space()) return false;
    if (at_end()) return fail("unterminated array");
    // Reached for an empty array and also after a comma, which is how `[1, 2,]` is accepted.
    if (peek() == ']') {
      ++pos_;
      break;
    }
    std::uint32_t el = add_node(node, {}, TomlKind::String, TomlTableForm::Root);
    if (!value(el)) return false;
    if (!skip_array_space()) return false;
    if (peek() == ',') {
      ++pos_;
      continue;
    }
    if (peek() == ']') {
      ++pos_;
      break;
    }
    if (at_end()) return fail("unterminated array");
    return fail("expected `,` or `]` in an array");
  }
  --depth_;
  return true;
}

bool Parser::inline_table(std::uint32_t node) {
  if (++depth_ > kMaxNesting) return fail("arrays and inline tables nest too deep");
  Node& n = d_.nodes[node];
  // Kind and form are set before the first entry: `walk_dotted` reads the owner's form to mark its
  // tables as inline. `n` is not used after this, since adding entries can move the nodes.
  n.kind = TomlKind::Table;
  n.form = TomlTableForm::Inline;
  ++pos_;
  // Blanks are skipped here but line breaks are not, so an inline table stays on one line except
  // inside a nested array or multi-line string.
  skip_ws();
  if (peek() == '}') {
    ++pos_;
    --depth_;
    return true;
  }
  while (true) {
    std::size_t entry_start = pos_;
    std::uint32_t t = kNoNode;
    std::uint32_t id = key_assignment(node, t);
    if (id == kNoNode) return false;
    d_.nodes[id].in_inline = true;
    if (!value(id)) return false;
    d_.nodes[id].entry = {entry_start, pos_};
    // Dotted tables inside the braces get their end marks as in a section: in `{ a.b = 1, c = 2
    // }`, `a` ends after the 1 and the inline table's own mark moves on to the 2.
    for (std::uint32_t p = t; p != node; p = d_.nodes[p].parent) d_.nodes[p].body_end = pos_;
    d_.nodes[node].body_end = pos_;
    skip_ws();
    if (peek() == ',') {
      ++pos_;
      skip_ws();
      if (peek() == '}') return fail("trailing comma in an inline table");
      continue;
    }
    if (peek() == '}') {
      ++pos_;
      break;
    }
    if (at_end() || at_newline()) return fail("unterminated inline table");
    return fail("expected `,` or `}` in an inline table");
  }
  --depth_;
  return true;
}

// Needs exactly two digits at the cursor and moves only on success. Ranges are for the caller to
// check.
bool Parser::two_digits(int& out) {
  if (!is_digit(peek()) || !is_digit(peek(1))) return false;
  out = (peek() - '0') * 10 + (peek(1) - '0');
  pos_ += 2;
  return true;
}

bool Parser::datetime(std::uint32_t node) {
  std::size_t start = pos_;
  TomlDateTime dt;
  auto bad = [&](std::string_view what) { return fail(start, "invalid " + std::string(what)); };
  // Four digits and a '-' start a date; anything else that reaches this method has to be a time
  // alone, such as 07:32:00.
  bool date = is_digit(peek()) && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-';
  if (date) {
    dt.has_date = true;
    dt.year = (peek() - '0') * 1000 + (peek(1) - '0') * 100 + (peek(2) - '0') * 10 + (peek(3) - '0');
    pos_ += 5;
    if (!two_digits(dt.month) || peek() != '-') return bad("date");
    ++pos_;
    if (!two_digits(dt.day)) return bad("date");
    if (dt.month < 1 || dt.month > 12) return bad("date");
    if (dt.day < 1 || static_cast<unsigned>(dt.day) > base::days_in_month(dt.year, dt.month)) return bad("date");
    char sep = peek();
    // A blank separates date and time only if two digits and a ':' follow, so the blank in
    // `1979-05-27 # note` ends a plain date. After a 'T' a time must come.
    bool has_time = sep == 'T' || sep == 't' ||
                    (sep == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
    if (!has_time) {
      d_.nodes[node].kind = TomlKind::DateTime;
      d_.nodes[node].datetime = dt;
      return value_end() || bad("date");
    }
    ++pos_;
  }
  dt.has_time = true;
  if (!two_digits(dt.hour) || peek() != ':') return bad("time");
  ++pos_;
  if (!two_digits(dt.minute) || peek() != ':') return bad("time");
  ++pos_;
  if (!two_digits(dt.second)) return bad("time");
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) return bad("time");
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return bad("time");
    std::uint32_t ns = 0;
    int n = 0;
    while (is_digit(peek())) {
      // Digits after the ninth are read but dropped, so fractions are cut to nanoseconds, not
      // rounded.
      if (n < 9) {
        ns = ns * 10 + static_cast<std::uint32_t>(peek() - '0');
        ++n;
      }
      ++pos_;
    }
    // Scales short fractions up: ".5" gives 5 with one digit, and eight more steps make it
    // 500000000.
    while (n < 9) {
      ns *= 10;
      ++n;
    }
    dt.nanosecond = ns;
  }
  // A time without a date takes no offset, so `07:32:00Z` fails at the final `value_end` check.
  if (dt.has_date) {
    char o = peek();
    if (o == 'Z' || o == 'z') {
      ++pos_;
      dt.has_offset = true;
    } else if (o == '+' || o == '-') {
      ++pos_;
      int oh = 0, om = 0;
      if (!two_digits(oh) || peek() != ':') return bad("time offset");
      ++pos_;
      if (!two_digits(om) || oh > 23 || om > 59) return bad("time offset");
      dt.has_offset = true;
      // The sign applies to hours and minutes together: -07:30 becomes -450.
      dt.offset_minutes = (o == '-' ? -1 : 1) * (oh * 60 + om);
    }
  }
  d_.nodes[node].kind = TomlKind::DateTime;
  d_.nodes[node].datetime = dt;
  return value_end() || bad(dt.has_date ? "date-time" : "time");
}

bool Parser::number_or_datetime(std::uint32_t node) {
  if (is_digit(peek()) && is_digit(peek(1))) {
    // Decided by lookahead before anything is consumed: a '-' after four digits or a ':' after
    // two. So `1979-05-27` and `07:32:00` are date-times, while `1979` and `12e-5` stay numbers.
    if ((is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-') || peek(2) == ':') return datetime(node);
  }
  std::size_t start = pos_;
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    // Takes in letters and misplaced signs on purpose, so that `12abc` is refused as one bad
    // number rather than as 12 with something after it.
    if (is_bare_key_char(c) || c == '.' || c == '+') {
      ++pos_;
    } else {
      break;
    }
  }
  if (!value_end()) return fail(start, "invalid number");
  return number(node, s_.substr(start, pos_ - start), start);
}

// Digits with single underscores between them; at least one digit.
bool digit_run(std::string_view t, std::size_t& i, bool (*ok)(char)) {
  // Moves `i` past the digits and leaves it at the first character that does not fit. `1_000` is
  // taken whole, `1__0` stops after the 1, and the caller turns such a rest into an error.
  if (i >= t.size() || !ok(t[i])) return false;
  ++i;
  while (i < t.size()) {
    if (ok(t[i])) {
      ++i;
    } else if (t[i] == '_' && i + 1 < t.size() && ok(t[i + 1])) {
      i += 2;
    } else {
      break;
    }
  }
  return true;
}

std::string without_underscores(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    // Drops '+' as well, because `std::from_chars` accepts no plus sign in front of a number. In
    // an exponent the sign is redundant: `1e+5` becomes `1e5`.
    if (c != '_' && c != '+') out += c;
  }
  return out;
}

bool Parser::number(std::uint32_t node, std::string_view t, std::size_t start) {
  Node& n = d_.nodes[node];
  auto invalid = [&] { return fail(start, "invalid number"); };
  std::size_t i = 0;
  bool sign = !t.empty() && (t[0] == '+' || t[0] == '-');
  if (sign) i = 1;
  std::string_view rest = t.substr(i);
  if (rest == "inf" || rest == "nan") {
    n.kind = TomlKind::Float;
    double v = rest == "inf" ? HUGE_VAL : std::nan("");
    n.flt = t[0] == '-' ? -v : v;
    return true;
  }
  // Prefixed integers take no sign. `+0x1` goes on to the decimal branch, which stops after the 0
  // and fails.
  if (!sign && rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
    int base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
    bool (*ok)(char) = base == 16 ? is_hex : base == 8 ? is_oct : is_bin;
    std::size_t j = 2;
    if (!digit_run(rest, j, ok) || j != rest.size()) return invalid();
    std::string digits = without_underscores(rest.substr(2));
    std::uint64_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // Read as unsigned and then capped at the signed maximum, so 0x7FFFFFFFFFFFFFFF is the largest
    // value and larger ones are refused instead of wrapping to negative.
    if (res.ec != std::errc{} || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(start, "integer out of range");
    n.kind = TomlKind::Integer;
    n.integer = static_cast<std::int64_t>(v);
    return true;
  }
  // Decimal: integer part without leading zeros.
  std::size_t int_start = i;
  if (!digit_run(t, i, is_digit)) return invalid();
  // `0` alone is fine, `012` and `0_1` are not. The rule covers the integer part alone, so `0.5`
  // and `1e05` pass.
  if (t[int_start] == '0' && i - int_start > 1) return invalid();
  bool is_float = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit_run(t, i, is_digit)) return invalid();
    is_float = true;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit_run(t, i, is_digit)) return invalid();
    is_float = true;
  }
  // Whatever the grammar above did not take, such as a trailing underscore or letter, makes the
  // number invalid.
  if (i != t.size()) return invalid();
  std::string digits = without_underscores(t);
  if (!is_float) {
    std::int64_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The digits were checked above, so what is left to fail is the size: the range of a signed
    // 64-bit integer, minus sign included.
    if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) return fail(start, "integer out of range");
    n.kind = TomlKind::Integer;
    n.integer = v;
    return true;
  }
  double v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no 64-bit float and is refused.
    v = std::strtod(digits.c_str(), nullptr);
    // `1e400` becomes infinite and is refused. A written `inf` never gets here, as it was handled
    // at the top.
    if (std::isinf(v)) return fail(start, "float out of range");
  } else if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) {
    return invalid();
  }
  n.kind = TomlKind::Float;
  n.flt = v;
  return true;
}

}  // namespace

bool Parser::key_path(TomlKeyPath& out) {
  skip_ws();
  std::vector<KeySegment> segs;
  if (!key(segs)) return false;
  // `key` has already skipped trailing blanks, so `a.b ` passes and `a.b = 1` fails at the `=`.
  if (!at_end()) return fail("unexpected character after a key");
  for (auto& s : segs) out.push_back(std::move(s.name));
  return true;
}

bool parse_document(std::string_view text, DocumentData& out, TomlError& error) {
  // The check runs before parsing, so the parser can copy bytes above 0x7F without looking at
  // them.
  std::size_t valid = base::utf8_valid_prefix(text);
  if (valid != text.size()) {
    error.message = "invalid UTF-8";
    line_column(text, valid, error.line, error.column);
    return false;
  }
  out.text.assign(text);
  out.nodes.clear();
  // Roughly one node per short line: saves most regrowth of the vector.
  out.nodes.reserve(text.size() / 32 + 16);
  out.trivia.clear();
  out.sections.clear();
  out.newline = "\n";
  // The parser reads the stored copy, not the caller's text, so `out.text` must not change while
  // it runs. Node spans are offsets into that same string.
  Parser p(out.text, out, error);
  return p.document();
}

bool parse_key_path_text(std::string_view text, TomlKeyPath& out, TomlError& error) {
  if (base::utf8_valid_prefix(text) != text.size()) {
    error.message = "invalid UTF-8";
    return false;
  }
  // The parser needs a document to refer to, but reading a key adds no nodes, so this one stays
  // empty and is thrown away.
  DocumentData scratch;
  Parser p(text, scratch, error);
  return p.key_path(out);
}

}  // namespace velmora::formats::detail
