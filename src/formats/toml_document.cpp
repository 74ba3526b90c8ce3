// Edits of the format-preserving document. Each edit is a set of splices on
// the text; the spliced text is parsed again before it replaces the old one,
// so a document only ever holds text that parses.

#include <algorithm>

#include "formats/toml_internal.hpp"

namespace velmora::formats {

using detail::DocumentData;
using detail::kNoNode;
using detail::kNoPos;
using detail::Node;
using detail::Span;

namespace {

// Replaces the bytes [begin, end) by `text`: an empty range inserts, an empty text deletes.
// Offsets refer to the text as it was before any splice of the same edit.
struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

TomlError edit_error(std::string message) { return TomlError{std::move(message), 0, 0}; }

// A key path as a TOML dotted key: what a [header] holds.
std::string dotted_key(const TomlKeyPath& path) {
  std::string out;
  for (const auto& k : path) {
    if (!out.empty()) out += '.';
    out += format_toml_key(k);
  }
  return out;
}

std::string path_text(const TomlKeyPath& path) { return "`" + dotted_key(path) + "`"; }

// All edits run on a working copy of the document data.
class Editor {
 public:
  // Borrows `d`, which has to outlive the editor and is never written to.
  explicit Editor(const DocumentData& d) : d_(&d) {}
  // The edited data, when an edit changed anything.
  std::unique_ptr<DocumentData> take() { return std::move(owned_); }

  TomlResult<void> set(const TomlKeyPath& path, const TomlValue& value);
  bool remove(const TomlKeyPath& path);
  TomlResult<void> ensure_table(const TomlKeyPath& path);
  TomlResult<void> rename(const TomlKeyPath& path, std::string_view new_key);
  TomlResult<void> make_standard_table(const TomlKeyPath& path);
  bool remove_array_element(const TomlKeyPath& path, std::size_t index);
  TomlResult<void> merge(const TomlKeyPath& target, const TomlItem& source);
  std::uint32_t resolve(const TomlKeyPath& path) const;

 private:
  // Ids and node references belong to one parse. After a successful apply() the nodes are new, so
  // callers keep the key path and resolve() it again.
  const Node& node(std::uint32_t id) const { return d_->nodes[id]; }
  const std::string& text() const { return d_->text; }
  const std::string& nl() const { return d_->newline; }

  TomlResult<void> apply(std::vector<Splice> splices);

  // ---- text helpers ----
  std::size_t line_begin(std::size_t pos) const {
    while (pos > 0 && text()[pos - 1] != '\n') --pos;
    return pos;
  }
  std::string indent_at(std::size_t line_start) const {
    std::size_t e = line_start;
    while (e < text().size() && (text()[e] == ' ' || text()[e] == '\t')) ++e;
    return text().substr(line_start, e - line_start);
  }
  const detail::TriviaLine* trivia_ending_at(std::size_t pos) const;
  const detail::TriviaLine* trivia_starting_at(std::size_t pos) const;
  // Start of the comment lines directly above the line starting at `pos`.
  std::size_t attached_comments(std::size_t pos) const;
  bool blank_before(std::size_t pos) const {
    // The start of the content counts as blank, so no empty line is put at the top of the text.
    if (pos <= content_start()) return true;
    const auto* t = trivia_ending_at(pos);
    return t && !t->comment;
  }
  bool ends_with_newline() const { return !text().empty() && text().back() == '\n'; }
  // Where the content starts: after a byte-order mark.
  std::size_t content_start() const { return text().rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; }

  // ---- structure ----
  TomlKeyPath path_of(std::uint32_t id) const;
  std::string header_path(std::uint32_t id) const { return dotted_key(path_of(id)); }
  std::string relative_key(std::uint32_t id, std::uint32_t owner) const;
  // Tables with a header line of their own. The root and implicit, dotted and inline tables do not
  // count.
  bool is_section(std::uint32_t id) const {
    const Node& n = node(id);
    return n.kind == TomlKind::Table &&
           (n.form == TomlTableForm::Header || n.form == TomlTableForm::ArrayElement);
  }
  void subtree_sections(std::uint32_t id, std::vector<std::uint32_t>& out) const;
  std::size_t subtree_end(std::uint32_t id) const;
  void collect_ranges(std::uint32_t id, std::vector<Span>& out) const;
  // The ranges of a node, sorted, with overlapping and touching ones joined.
  static std::vector<Span> merge_ranges(std::vector<Span> ranges);

  // ---- rendering ----
  void render_section(const std::string& header, const TomlValue& v, std::string& out, bool first) const;
  void render_lines(const std::string& prefix, const std::string& key, const TomlValue& v, const std::string& indent,
                    std::string& out) const;
  // Tables that are rendered under [headers]; dotted and inline ones are rendered as key-value
  // lines.
  static bool is_section_style(const TomlValue& v) {
    return v.is_table() && (v.style() == TomlTableStyle::Header || v.style() == TomlTableStyle::Implicit);
  }

  // ---- edits ----
  TomlResult<void> insert_new(std::uint32_t parent, const std::string& key, const TomlValue& value);
  TomlResult<void> insert_lines(std::uint32_t section, const std::string& lines_prefix, const std::string& key,
                                const TomlValue& value);
  TomlResult<void> insert_section(std::uint32_t parent, const std::string& key, const TomlValue& value);
  TomlResult<void> replace(std::uint32_t id, const TomlValue& value);
  bool remove_node(std::uint32_t id, bool with_comments);
  bool remove_inline_entry(std::uint32_t leaf);

  // The data edits read: the document's own until the first edit, then
  // the edited copy.
  const DocumentData* d_;
  // Null until an apply() succeeds, which is how edit() sees that nothing changed.
  std::unique_ptr<DocumentData> owned_;
};

TomlResult<void> Editor::apply(std::vector<Splice> splices) {
  // Working from the end of the text to its start keeps the offsets of the remaining splices
  // valid: with [10, 12) and [3, 5), replacing bytes 10 and 11 first leaves 3 and 4 where they
  // were.
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
  for (std::size_t i = 0; i < splices.size(); ++i) {
    // In descending order each splice has to end at or before the start of the one handled before
    // it. Touching ranges such as [3, 5) and [5, 8) pass.
    if (splices[i].begin > splices[i].end || splices[i].end > d_->text.size() ||
        (i > 0 && splices[i].end > splices[i - 1].begin))
      return toml_failure(edit_error("internal error: overlapping edits"));
  }
  std::string next = d_->text;
  for (const auto& s : splices) next.replace(s.begin, s.end - s.begin, s.text);
  auto fresh = std::make_unique<DocumentData>();
  TomlError error;
  if (!detail::parse_document(next, *fresh, error))
    return toml_failure(edit_error("the edit would give text that does not parse: " + error.to_string()));
  // From the second successful edit on, this frees the data `d_` points to, so `d_` has to be
  // moved on at once. When the parse fails, this point is not reached and the previous data stays
  // in use.
  owned_ = std::move(fresh);
  d_ = owned_.get();
  return {};
}

// The binary search needs the trivia lines in text order. The test `begin < pos` turns down an
// empty entry, so loops that step back to `begin` move on with every round and come to an end.
const detail::TriviaLine* Editor::trivia_ending_at(std::size_t pos) const {
  auto it = std::lower_bound(d_->trivia.begin(), d_->trivia.end(), pos,
                             [](const detail::TriviaLine& t, std::size_t p) { return t.end < p; });
  if (it != d_->trivia.end() && it->end == pos && it->begin < pos) return &*it;
  return nullptr;
}

// Mirror of trivia_ending_at(): `end > pos` makes sure that loops stepping forward to `end`
// advance.
const detail::TriviaLine* Editor::trivia_starting_at(std::size_t pos) const {
  auto it = std::lower_bound(d_->trivia.begin(), d_->trivia.end(), pos,
                             [](const detail::TriviaLine& t, std::size_t p) { return t.begin < p; });
  if (it != d_->trivia.end() && it->begin == pos && it->end > pos) return &*it;
  return nullptr;
}

// Climbs line by line until a blank line or a line that is not trivia. With comments at [10, 20)
// and [20, 30) above a header at 30 the result is 10; if [20, 30) is blank, it is 30.
std::size_t Editor::attached_comments(std::size_t pos) const {
  while (const auto* t = trivia_ending_at(pos)) {
    if (!t->comment) break;
    pos = t->begin;
  }
  return pos;
}

// Climbs to the root and reverses the keys. A node below an array or an array of tables adds no
// key, so table `b` in an element of `a` has the path `a.b`, as its header is written. resolve()
// does not step into arrays and cannot follow such a path back.
TomlKeyPath Editor::path_of(std::uint32_t id) const {
  TomlKeyPath out;
  for (std::uint32_t n = id; n != kNoNode; n = node(n).parent) {
    const Node& x = node(n);
    if (x.parent != kNoNode && node(x.parent).kind == TomlKind::Table) out.push_back(x.key);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The key as written in the section of `owner`: for a table `c.d` made by dotted keys under `[a]`
// it is `c.d`, without the `a`. Empty when both ids are the same.
std::string Editor::relative_key(std::uint32_t id, std::uint32_t owner) const {
  TomlKeyPath rel;
  for (std::uint32_t n = id; n != owner && n != kNoNode; n = node(n).parent) rel.push_back(node(n).key);
  std::reverse(rel.begin(), rel.end());
  std::string out;
  for (const auto& k : rel) {
    if (!out.empty()) out += '.';
    out += format_toml_key(k);
  }
  return out;
}

std::uint32_t Editor::resolve(const TomlKeyPath& path) const {
  // Node 0 is the root, so an empty path resolves to the document itself. An array of tables can
  // be the result, but a path cannot go through one.
  std::uint32_t id = 0;
  for (const auto& k : path) {
    if (node(id).kind != TomlKind::Table) return kNoNode;
    id = d_->find_child(id, k);
    if (id == kNoNode) return kNoNode;
  }
  return id;
}

// Lists the node's own header, if it has one, before those below it. The order follows the
// children and need not be text order, which is why callers take a minimum or maximum over the
// list.
void Editor::subtree_sections(std::uint32_t id, std::vector<std::uint32_t>& out) const {
  const Node& n = node(id);
  if (is_section(id)) out.push_back(id);
  if (n.kind == TomlKind::Table || n.kind == TomlKind::ArrayOfTables) {
    for (std::uint32_t c : n.children) subtree_sections(c, out);
  }
}

// Sub-tables may stand far from their parent, so the furthest section end counts: with 20 for
// `[a]` and 60 for a later `[a.c]` the result is 60.
std::size_t Editor::subtree_end(std::uint32_t id) const {
  if (id == 0) return text().size();
  std::vector<std::uint32_t> secs;
  subtree_sections(id, secs);
  std::size_t end = 0;
  for (std::uint32_t s : secs) end = std::max(end, node(s).section_end);
  const Node& n = node(id);
  if (n.form == TomlTableForm::Dotted && n.owner != kNoNode) {
    // A dotted table lives in its owner's section.
    end = std::max(end, n.owner == 0 ? std::size_t(0) : node(n.owner).section_end);
  }
  return end;
}

// Gathers the text a node takes up. Implicit tables and arrays of tables add nothing themselves,
// only through what lies below them, so the ranges may be scattered and out of order;
// merge_ranges() puts them right.
void Editor::collect_ranges(std::uint32_t id, std::vector<Span>& out) const {
  const Node& n = node(id);
  if (n.has_line) {
    out.push_back(n.line);
    return;  // a value's line holds everything below it
  }
  // Covers just the header and the table's own keys; sub-tables come in through the recursion.
  if (is_section(id)) out.push_back({n.header.begin, n.body_end});
  if (n.kind == TomlKind::Table || n.kind == TomlKind::ArrayOfTables) {
    for (std::uint32_t c : n.children) collect_ranges(c, out);
  }
}

std::vector<Span> Editor::merge_ranges(std::vector<Span> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const auto& r : ranges) {
    // Joining makes the ranges fit for apply(), which refuses overlaps: [0, 5), [5, 9), [12, 14)
    // become [0, 9), [12, 14).
    if (!merged.empty() && r.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// ---- rendering ----------------------------------------------------------------

void Editor::render_lines(const std::string& prefix, const std::string& key, const TomlValue& v,
                          const std::string& indent, std::string& out) const {
  std::string full = prefix.empty() ? format_toml_key(key) : prefix + "." + format_toml_key(key);
  // A table that is not inline is spread over dotted lines: `b` holding x = 1 and y = 2 gives `b.x
  // = 1` and `b.y = 2`. An empty one would leave no line at all, so it falls through to the
  // single-line form below.
  if (v.is_table() && v.style() != TomlTableStyle::Inline && !v.members().empty()) {
    for (const auto& [k, m] : v.members()) render_lines(full, k, m, indent, out);
    return;
  }
  out += indent + full + " = " + v.to_inline_text() + nl();
}

void Editor::render_section(const std::string& header, const TomlValue& v, std::string& out, bool first) const {
  bool has_plain = false;
  bool has_sub = false;
  for (const auto& [k, m] : v.members()) (is_section_style(m) ? has_sub : has_plain) = true;
  // The header is left out only for a table not styled as Header whose members are all sections,
  // and which has at least one: `a` holding just section `b` gives `[a.b]`, and that header
  // implies `a`.
  bool own_header = v.style() == TomlTableStyle::Header || has_plain || !has_sub;
  if (own_header) {
    // `first` stays true until something is written, so blank lines come between sections but not
    // before the first one.
    if (!first) out += nl();
    out += "[" + header + "]" + nl();
    first = false;
    for (const auto& [k, m] : v.members()) {
      if (!is_section_style(m)) render_lines({}, k, m, {}, out);
    }
  }
  // Sub-sections need a second pass after the plain lines: a key line written below `[a.b]` would
  // belong to `a.b`, not to `a`.
  for (const auto& [k, m] : v.members()) {
    if (!is_section_style(m)) continue;
    std::size_t before = out.size();
    render_section(header + "." + format_toml_key(k), m, out, first);
    if (out.size() != before) first = false;
  }
}

// ---- inserting ------------------------------------------------------------------

TomlResult<void> Editor::insert_lines(std::uint32_t table, const std::string& prefix, const std::string& key,
                                      const TomlValue& value) {
  // `table` is a section (root, header, array element) or a dotted table in
  // one; the new lines go after its last key-value line.
  const Node& t = node(table);
  std::size_t pos;
  std::string indent;
  bool blank_after = false;
  if (t.body_end != kNoPos) {
    pos = t.body_end;
    // A new line takes over the indentation of the last key line, or that of the header when the
    // table has no keys yet.
    if (t.last_line_start != kNoPos) {
      indent = indent_at(t.last_line_start);
    } else if (is_section(table)) {
      indent = indent_at(t.header.begin);
    }
  } else {
    // The root without keys: before the first header and its comments.
    if (d_->sections.empty()) {
      pos = text().size();
    } else {
      // Below the first header a key would belong to that header's table, so a root key has to go
      // above it, and above the comments attached to it.
      pos = attached_comments(node(d_->sections.front()).header.begin);
      blank_after = true;
    }
  }
  std::string lines;
  // A table without members has nothing to spread over dotted lines; writing `{}` keeps the key in
  // the document.
  if (value.is_table() && value.style() != TomlTableStyle::Inline && value.members().empty()) {
    std::string full = prefix.empty() ? format_toml_key(key) : prefix + "." + format_toml_key(key);
    lines = indent + full + " = {}" + nl();
  } else {
    render_lines(prefix, key, value, indent, lines);
  }
  std::string ins;
  // For the text `a = 1` without a line break, adding `b` inserts a break and then `b = 2` with
  // its own break cut off. A text with no content skips this, as there is no line to finish.
  if (pos == text().size() && pos > content_start() && !ends_with_newline()) {
    // Keep a text without a final line break without one.
    ins = nl() + lines.substr(0, lines.size() - nl().size());
  } else {
    ins = lines;
    if (blank_after) ins += nl();
  }
  return apply({{pos, pos, ins}});
}

TomlResult<void> Editor::insert_section(std::uint32_t parent, const std::string& key, const TomlValue& value) {
  // The root has no key of its own, so a top-level header is the key alone.
  std::string header = parent == 0 ? format_toml_key(key) : header_path(parent) + "." + format_toml_key(key);
  std::string block;
  render_section(header, value, block, true);
  if (block.empty()) block = "[" + header + "]" + nl();
  // Past the last section below the parent, so the new one joins its sub-tables and does not cut
  // into the keys of an existing section.
  std::size_t pos = subtree_end(parent);
  bool unterminated = pos == text().size() && pos > content_start() && !ends_with_newline();
  // An unfinished last line needs two breaks, one to end it and one for the blank line: `a = 1`
  // becomes `a = 1`, an empty line, `[t]`.
  std::string ins;
  // A blank line before the new section, none doubled.
  if (unterminated) ins += nl() + nl();
  else if (pos > content_start() && !blank_before(pos)) ins += nl();
  ins += block;
  if (pos < text().size()) {
    // The block ends with one break; this second one sets it off from the section that follows.
    ins += nl();
  } else if (unterminated) {
    // Keep a text without a final line break without one.
    ins.resize(ins.size() - nl().size());
  }
  return apply({{pos, pos, ins}});
}

// The parent's form decides how the key is written: as an entry in braces, a dotted line, a
// section or a plain line. The key must not exist in the parent yet, as a duplicate does not
// parse; set() sends existing keys to replace().
TomlResult<void> Editor::insert_new(std::uint32_t parent, const std::string& key, const TomlValue& value) {
  const Node& p = node(parent);
  if (p.kind != TomlKind::Table) return toml_failure(edit_error(path_text(path_of(parent)) + " is not a table"));
  if (p.form == TomlTableForm::Inline || (p.form == TomlTableForm::Dotted && p.in_inline)) {
    // A dotted table inside braces has no braces itself, so climb to the table that has them.
    // Adding `c` to `a` in `{ a.b = 1 }` then writes the entry as `a.c`.
    std::uint32_t inl = parent;
    while (node(inl).form != TomlTableForm::Inline) inl = node(inl).parent;
    std::string entry = relative_key(parent, inl);
    if (!entry.empty()) entry += '.';
    entry += format_toml_key(key) + " = " + value.to_inline_text();
    const Node& holder = node(inl);
    // Empty braces hold no entry that a comma could follow, so the whole value is rewritten.
    if (holder.children.empty()) return apply({{holder.value.begin, holder.value.end, "{ " + entry + " }"}});
    return apply({{p.body_end, p.body_end, ", " + entry}});
  }
  if (p.form == TomlTableForm::Dotted) {
    TomlValue v = value;
    // Sub-tables of a dotted table stay dotted too. With `a.b = 1`, adding table `c` holding x = 2
    // to `a` gives `a.c.x = 2` in the same section. Only the local copy is restyled.
    if (v.is_table() && v.style() != TomlTableStyle::Inline) v.set_style(TomlTableStyle::Dotted);
    return insert_lines(parent, relative_key(parent, p.owner), key, v);
  }
  // Has to come before the implicit case: a sub-section can stand without a header for its parent,
  // while a plain key cannot.
  if (is_section_style(value)) return insert_section(parent, key, value);
  if (p.form == TomlTableForm::Implicit) {
    // The table gets its own header, above its first sub-table.
    std::vector<std::uint32_t> secs;
    // If the text has only `[a.b]`, setting `a.x` to 1 puts `[a]`, `x = 1` and a blank line above
    // `[a.b]` and its comments. The smallest header offset is searched for because the list is not
    // in text order.
    subtree_sections(parent, secs);
    std::size_t first = text().size();
    for (std::uint32_t s : secs) first = std::min(first, node(s).header.begin);
    std::size_t pos = attached_comments(first);
    std::string block = "[" + header_path(parent) + "]" + nl();
    render_lines({}, key, value, {}, block);
    block += nl();
    return apply({{pos, pos, block}});
  }
  if (p.form == TomlTableForm::Root || p.form == TomlTableForm::Header || p.form == TomlTableForm::ArrayElement)
    return insert_lines(parent, {}, key, value);
  return toml_failure(edit_error("cannot add keys to " + path_text(path_of(parent))));
}

// ---- removing -------------------------------------------------------------------

bool Editor::remove_inline_entry(std::uint32_t leaf) {
  std::uint32_t inl = node(leaf).parent;
  while (node(inl).form != TomlTableForm::Inline) inl = node(inl).parent;
  // Every key-value entry of the inline table, in text order.
  std::vector<Span> entries;
  // Dotted tables in braces are not entries themselves, their values are, so the walk goes through
  // them. A nested inline table counts as one entry and is not entered. The stack yields no text
  // order, hence the sort.
  std::vector<std::uint32_t> stack{inl};
  while (!stack.empty()) {
    std::uint32_t id = stack.back();
    stack.pop_back();
    for (std::uint32_t c : node(id).children) {
      const Node& n = node(c);
      if (n.kind == TomlKind::Table && n.form == TomlTableForm::Dotted) {
        stack.push_back(c);
      } else {
        entries.push_back(n.entry);
      }
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  const Span& mine = node(leaf).entry;
  std::size_t k = 0;
  while (k < entries.size() && entries[k].begin != mine.begin) ++k;
  if (k == entries.size()) return false;
  Splice s{0, 0, {}};
  // One comma has to go with the entry. In `{ a = 1, b = 2, c = 3 }`, removing `b` cuts from `b`
  // up to `c`, while removing `c` cuts from the end of `b = 2` to the end of `c = 3`. A sole entry
  // leaves `{}`.
  if (entries.size() == 1) {
    s = {node(inl).value.begin, node(inl).value.end, "{}"};
  } else if (k + 1 < entries.size()) {
    s = {mine.begin, entries[k + 1].begin, {}};
  } else {
    s = {entries[k - 1].end, mine.end, {}};
  }
  return apply({s}).has_value();
}

// Returns false when nothing was removed, and for the root, which cannot be removed.
// `with_comments` also takes the comments attached above and tidies blank lines; replacing a
// single line passes false to leave its surroundings alone.
bool Editor::remove_node(std::uint32_t id, bool with_comments) {
  const Node& n = node(id);
  if (id == 0) return false;
  if (n.in_inline) {
    // Every removal parses the text again, so the path is kept and resolved anew each round.
    // Removing `a` from `{ a.b = 1, a.c = 2, d = 3 }` takes `a.b`, then `a.c`; after that `a` no
    // longer resolves and the loop ends.
    TomlKeyPath path = path_of(id);
    bool any = false;
    while (true) {
      std::uint32_t cur = resolve(path);
      if (cur == kNoNode) break;
      // The first key-value entry at or below `cur`.
      std::uint32_t leaf = cur;
      while (node(leaf).kind == TomlKind::Table && node(leaf).form == TomlTableForm::Dotted &&
             !node(leaf).children.empty())
        leaf = node(leaf).children.front();
      if (!remove_inline_entry(leaf)) return any;
      any = true;
    }
    return any;
  }
  std::vector<Span> ranges;
  collect_ranges(id, ranges);
  if (ranges.empty()) return false;
  if (with_comments) {
    for (auto& r : ranges) {
      // Comment lines that open the file describe the file: they stay
      // (a byte-order mark before them changes nothing).
      std::size_t above = attached_comments(r.begin);
      if (above > content_start()) r.begin = above;
    }
  }
  std::vector<Span> merged = merge_ranges(std::move(ranges));
  if (with_comments) {
    // No doubled blank lines and no blank lines at the text's ends.
    for (auto& r : merged) {
      // Blank lines after the range go only if one stands before it, or the content starts there.
      // With a blank line on both sides of `x = 1` one remains; with a blank line only after it,
      // that one stays as the separator.
      if (!blank_before(r.begin)) continue;
      while (const auto* t = trivia_starting_at(r.end)) {
        if (t->comment) break;
        r.end = t->end;
      }
    }
    // A range that grew over blank lines may now reach the next one, and apply() would refuse an
    // overlap.
    merged = merge_ranges(std::move(merged));
    Span& last = merged.back();
    if (last.end == text().size()) {
      // With the end of the text removed, blank lines before the range would be left trailing, so
      // they go as well.
      while (const auto* t = trivia_ending_at(last.begin)) {
        if (t->comment) break;
        last.begin = t->begin;
      }
      if (!ends_with_newline() && last.begin > 0 && text()[last.begin - 1] == '\n') {
        // The text had no final line break: keep it that way.
        last.begin -= 1;
        // A `\r\n` break goes as a pair, since TOML does not allow a lone `\r`.
        if (last.begin > 0 && text()[last.begin - 1] == '\r') last.begin -= 1;
      }
      // The last range grew backwards and may touch the one before it. `last` refers into the old
      // vector and must not be used after this.
      merged = merge_ranges(std::move(merged));
    }
  }
  std::vector<Splice> splices;
  for (const auto& r : merged) splices.push_back({r.begin, r.end, {}});
  return apply(std::move(splices)).has_value();
}

bool Editor::remove(const TomlKeyPath& path) {
  if (path.empty()) return false;
  std::uint32_t id = resolve(path);
  if (id == kNoNode) return false;
  return remove_node(id, true);
}

bool Editor::remove_array_element(const TomlKeyPath& path, std::size_t index) {
  std::uint32_t id = resolve(path);
  // Covers arrays of values only; an array of tables is a different kind and is refused.
  if (id == kNoNode || node(id).kind != TomlKind::Array) return false;
  const Node& a = node(id);
  if (index >= a.children.size()) return false;
  const Node& el = node(a.children[index]);
  // The whole bracketed value is replaced, including any comments and line breaks inside it.
  if (a.children.size() == 1) return apply({{a.value.begin, a.value.end, "[]"}}).has_value();
  if (index + 1 < a.children.size())
    return apply({{el.value.begin, node(a.children[index + 1]).value.begin, {}}}).has_value();
  // The last element: take a trailing comma with it, else the comma before.
  std::size_t p = el.value.end;
  const std::string& t = text();
  // Looks for a comma between the last element and the closing bracket. Comments are skipped up to
  // their line end, because a comma inside one separates nothing.
  while (p < a.value.end) {
    char c = t[p];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++p;
    } else if (c == '#') {
      while (p < a.value.end && t[p] != '\n') ++p;
    } else {
      break;
    }
  }
  if (p < a.value.end && t[p] == ',') {
    std::size_t begin = el.value.begin;
    std::size_t end = p + 1;
    std::size_t ls = line_begin(begin);
    // True when only indentation stands before the element on its line.
    bool alone = t.find_first_not_of(" \t", ls) == begin;
    std::size_t q = end;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    // When nothing but spaces follows the comma, the whole line is taken, so no empty line stays
    // behind. If a comment follows it, just the element and its comma go.
    if (alone && q < t.size() && (t[q] == '\n' || t[q] == '\r')) {
      begin = ls;
      // Searching for `\n` covers a `\r\n` break too.
      end = t.find('\n', q) + 1;
    }
    return apply({{begin, end, {}}}).has_value();
  }
  // Without a trailing comma the one before the element goes: `[1, 2]` becomes `[1]`.
  return apply({{node(a.children[index - 1]).value.end, el.value.end, {}}}).has_value();
}

// ---- setting ------------------------------------------------------------------

TomlResult<void> Editor::replace(std::uint32_t id, const TomlValue& value) {
  const Node& n = node(id);
  // Path and key are copied first, because remove_node() below makes `id` and `n` stale.
  TomlKeyPath path = path_of(id);
  std::string key = path.back();
  TomlKeyPath parent_path(path.begin(), path.end() - 1);
  bool value_node = n.kind != TomlKind::Table && n.kind != TomlKind::ArrayOfTables;
  bool inline_node = n.kind == TomlKind::Table && n.form == TomlTableForm::Inline;
  if (value_node || inline_node) {
    // The value can stay on its line unless it is to become a section. Inside braces or under a
    // dotted table no section is written, so there even a section-style value is kept in place, as
    // inline text.
    if (n.in_inline || !is_section_style(value) || node(n.parent).form == TomlTableForm::Dotted) {
      if (value.is_table() && value.style() == TomlTableStyle::Dotted && !n.in_inline) {
        // Dotted lines in place of the value's line.
        std::string lines;
        // Under a dotted parent the lines begin with its key from the owning section, otherwise
        // the prefix is empty: replacing the 1 in `a.b = 1` by a dotted table holding x = 2 gives
        // `a.b.x = 2`.
        std::string prefix = relative_key(n.parent, node(n.parent).form == TomlTableForm::Dotted
                                                        ? node(n.parent).owner
                                                        : n.parent);
        render_lines(prefix, key, value, indent_at(n.line.begin), lines);
        if (value.members().empty()) return apply({{n.value.begin, n.value.end, "{}"}});
        return apply({{n.line.begin, n.line.end, lines}});
      }
      // Only the bytes of the value change, so the key, the spacing and a comment behind the value
      // stay as written.
      return apply({{n.value.begin, n.value.end, value.to_inline_text()}});
    }
    // A header written in place of the line would capture the key lines below it, so the line is
    // removed and the section inserted as a new one.
    if (!remove_node(id, false)) return toml_failure(edit_error("cannot replace " + path_text(path)));
    std::uint32_t parent = resolve(parent_path);
    return insert_new(parent, key, value);
  }
  // A table written as sections (or dotted keys), or an array of tables.
  if (is_section_style(value) && n.form != TomlTableForm::Dotted) {
    std::vector<Span> ranges;
    collect_ranges(id, ranges);
    ranges = merge_ranges(std::move(ranges));
    // The new block goes where the old table first appears, so the table keeps its place in the
    // text.
    std::size_t first = ranges.front().begin;
    // Sub-tables elsewhere in the text go as a removal would take them.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      Span& r = ranges[i];
      // Attached comments go along, but not past the end of the previous range, so the two cannot
      // overlap.
      r.begin = std::max(attached_comments(r.begin), ranges[i - 1].end);
      if (!blank_before(r.begin)) continue;
      while (const auto* t = trivia_starting_at(r.end)) {
        if (t->comment) break;
        r.end = t->end;
      }
    }
    ranges = merge_ranges(std::move(ranges));
    std::string header = dotted_key(path);
    std::string block;
    render_section(header, value, block, true);
    if (block.empty()) block = "[" + header + "]" + nl();
    std::vector<Splice> splices;
    // The loop above leaves the first range's start alone and merging keeps it, so exactly one
    // splice carries the block and the others delete.
    for (const auto& r : ranges) splices.push_back({r.begin, r.end, r.begin == first ? block : std::string()});
    return apply(std::move(splices));
  }
  // The old text may be spread over several places or share a section with other keys, so it is
  // removed completely before the value is inserted anew.
  if (!remove_node(id, true)) return toml_failure(edit_error("cannot replace " + path_text(path)));
  std::uint32_t parent = resolve(parent_path);
  // A parent without text of its own can vanish with its last member. The edit then fails and the
  // document keeps its text, as the removal touched only the editor's copy.
  if (parent == kNoNode) return toml_failure(edit_error("cannot replace " + path_text(path)));
  return insert_new(parent, key, value);
}

TomlResult<void> Editor::set(const TomlKeyPath& path, const TomlValue& value) {
  if (path.empty()) return toml_failure(edit_error("cannot set the document itself"));
  // Goes down through the parents that exist: `t` ends as the deepest table found and `i` as the
  // index of the first key not stepped into.
  std::uint32_t t = 0;
  std::size_t i = 0;
  for (; i + 1 < path.size(); ++i) {
    std::uint32_t c = d_->find_child(t, path[i]);
    if (c == kNoNode) break;
    const Node& n = node(c);
    TomlKeyPath prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    if (n.kind == TomlKind::ArrayOfTables)
      return toml_failure(edit_error(path_text(prefix) + " is an array of tables"));
    if (n.kind != TomlKind::Table) return toml_failure(edit_error(path_text(prefix) + " is not a table"));
    t = c;
  }
  if (i + 1 < path.size()) {
    // Missing parent tables: set the outermost one, holding the rest.
    TomlValue wrapped = value;
    // Wraps the value from the inside out. For `a.b.c` = 1 with no `a`, first a Header table
    // holding `c` is made, then an Implicit one holding `b`; inserted as `a`, this writes `[a.b]`
    // and `c = 1` without a separate `[a]`.
    for (std::size_t j = path.size() - 1; j > i; --j) {
      TomlValue outer = TomlValue::table(is_section_style(wrapped) ? TomlTableStyle::Implicit
                                                                   : TomlTableStyle::Header);
      outer.set(path[j], std::move(wrapped));
      wrapped = std::move(outer);
    }
    return insert_new(t, path[i], wrapped);
  }
  std::uint32_t existing = d_->find_child(t, path.back());
  if (existing == kNoNode) return insert_new(t, path.back(), value);
  return replace(existing, value);
}

TomlResult<void> Editor::ensure_table(const TomlKeyPath& path) {
  if (path.empty()) return {};
  std::uint32_t id = resolve(path);
  if (id != kNoNode) {
    // The written form does not matter: an inline or dotted table is left as it is.
    if (node(id).kind == TomlKind::Table) return {};
    return toml_failure(edit_error(path_text(path) + " is not a table"));
  }
  return set(path, TomlValue::table(TomlTableStyle::Header));
}

TomlResult<void> Editor::rename(const TomlKeyPath& path, std::string_view new_key) {
  if (path.empty()) return toml_failure(edit_error("the document itself has no key"));
  if (resolve(path) == kNoNode) return toml_failure(edit_error("there is no " + path_text(path)));
  if (path.back() == new_key) return {};
  TomlKeyPath target(path.begin(), path.end() - 1);
  target.emplace_back(new_key);
  // A sibling that already has the new key is dropped, as two equal keys would not parse. This
  // parses the text again, so the id is looked up only afterwards.
  if (resolve(target) != kNoNode) remove(target);
  std::uint32_t id = resolve(path);
  if (id == kNoNode) return toml_failure(edit_error("there is no " + path_text(path)));
  std::string key = format_toml_key(new_key);
  std::vector<Splice> splices;
  // A table's key can be written in several places, and all of them have to change together: `[a]`
  // and `[a.b]` become `[z]` and `[z.b]`. Missing one would leave part of the table under the old
  // name.
  for (const auto& s : node(id).key_spans) splices.push_back({s.begin, s.end, key});
  return apply(std::move(splices));
}

TomlResult<void> Editor::make_standard_table(const TomlKeyPath& path) {
  std::uint32_t id = resolve(path);
  if (id == kNoNode || node(id).kind != TomlKind::Table)
    return toml_failure(edit_error(path_text(path) + " is not a table"));
  if (node(id).form != TomlTableForm::Inline) return {};
  // A table within braces cannot have a header of its own.
  if (node(id).in_inline) return toml_failure(edit_error(path_text(path) + " is inside an inline table"));
  // Members keep their written text.
  TomlValue copy = TomlValue::copy_of(DocumentData::item(d_, id));
  // The copy has to be made before the removal, which makes `id` stale. The Header style leads
  // insert_new() to write a section, unless the parent is a dotted table, whose members stay
  // dotted lines.
  copy.set_style(TomlTableStyle::Header);
  TomlKeyPath parent_path(path.begin(), path.end() - 1);
  if (!remove_node(id, false)) return toml_failure(edit_error("cannot convert " + path_text(path)));
  std::uint32_t parent = resolve(parent_path);
  return insert_new(parent, path.back(), copy);
}

TomlResult<void> Editor::merge(const TomlKeyPath& target, const TomlItem& source) {
  if (!source.is_table_like()) return toml_failure(edit_error("only a table can be merged"));
  if (target.empty() && source.path().empty() && !source.is_inline_table() &&
      text().find_first_not_of(" \t\r\n") == std::string::npos) {
    // A whole document merged into a blank one: the copy is its text, with
    // its comments and layout.
    const std::string& whole = DocumentData::text_of(source);
    return apply({{0, text().size(), whole}});
  }
  std::uint32_t t = resolve(target);
  if (t == kNoNode || node(t).kind != TomlKind::Table)
    return toml_failure(edit_error(path_text(target) + " is not a table"));
  for (auto& [k, item] : source.entries()) {
    TomlKeyPath p = target;
    p.emplace_back(k);
    // Resolved in every round, since each key set before has replaced the nodes.
    std::uint32_t existing = resolve(p);
    // Two tables are merged key by key, so keys found only in the target survive; in other cases
    // the source wins. Merging b = 3, c = 4 into a = 1, b = 2 gives a = 1, b = 3, c = 4.
    if (existing != kNoNode && node(existing).kind == TomlKind::Table && item.is_table_like()) {
      if (auto r = merge(p, item); !r) return r;
      continue;
    }
    // An equal item stays as the user wrote it.
    if (existing != kNoNode && toml_values_equal(DocumentData::item(d_, existing), item)) continue;
    // A failure here may leave earlier keys set, but only in the editor's copy, which edit() then
    // drops.
    if (auto r = set(p, TomlValue::copy_of(item)); !r) return r;
  }
  return {};
}

}  // namespace

// ---- TomlDocument -----------------------------------------------------------------

TomlDocument::TomlDocument() : data_(std::make_unique<DocumentData>()) {
  TomlError error;
  // Parsing the empty text sets up the root node, which root() hands out and resolve() starts
  // from.
  detail::parse_document({}, *data_, error);
}
// A deep copy, so later edits of one document do not show in the other. `other` must still hold
// data, which a moved-from document does not.
TomlDocument::TomlDocument(const TomlDocument& other) : data_(std::make_unique<DocumentData>(*other.data_)) {}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(const TomlDocument& other) {
  if (this != &other) data_ = std::make_unique<DocumentData>(*other.data_);
  return *this;
}
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

TomlResult<TomlDocument> TomlDocument::parse(std::string_view text) {
  TomlDocument doc;
  TomlError error;
  if (!detail::parse_document(text, *doc.data_, error)) return toml_failure(std::move(error));
  return doc;
}

const std::string& TomlDocument::text() const { return data_->text; }

// The item is tied to the current data. An edit that changes the text puts new data in its place
// and frees the old, so items have to be fetched again afterwards.
TomlItem TomlDocument::root() const { return TomlItem(data_.get(), 0); }

namespace {
// Runs an edit on a copy and keeps the copy only when the edit succeeded.
template <class Fn>
auto edit(std::unique_ptr<DocumentData>& data, Fn&& fn) {
  Editor editor(*data);
  auto result = fn(editor);
  if (result) {
    // Nothing to take means the edit succeeded without a change, such as ensure_table() on an
    // existing table; the data and the items pointing into it then stay valid.
    if (auto edited = editor.take()) data = std::move(edited);
  }
  return result;
}
}  // namespace

TomlResult<void> TomlDocument::set(const TomlKeyPath& path, const TomlValue& value) {
  return edit(data_, [&](Editor& e) { return e.set(path, value); });
}

bool TomlDocument::remove(const TomlKeyPath& path) {
  return edit(data_, [&](Editor& e) { return e.remove(path); });
}

bool TomlDocument::remove_if_empty(const TomlKeyPath& path) {
  if (path.empty()) return false;
  TomlItem item = get(path);
  // A missing item, a value that is not a table and a table with members are all left alone.
  if (!item || !item.is_table_like() || !item.empty()) return false;
  return remove(path);
}

bool TomlDocument::remove_and_prune(const TomlKeyPath& path) {
  if (!remove(path)) return false;
  TomlKeyPath p = path;
  // Safe to pop, because a successful remove() means the path had at least one key. The loop then
  // climbs: if `a` held only `b` and `b` only `c`, removing `a.b.c` takes all three. It stops at
  // the first table that still has members, or at the root.
  p.pop_back();
  // A parent may already be gone with its last member (an implicit or
  // dotted table has no text of its own).
  while (!p.empty() && (!get(p) || remove_if_empty(p))) p.pop_back();
  return true;
}

TomlResult<void> TomlDocument::ensure_table(const TomlKeyPath& path) {
  return edit(data_, [&](Editor& e) { return e.ensure_table(path); });
}

TomlResult<void> TomlDocument::rename(const TomlKeyPath& path, std::string_view new_key) {
  return edit(data_, [&](Editor& e) { return e.rename(path, new_key); });
}

TomlResult<void> TomlDocument::make_standard_table(const TomlKeyPath& path) {
  return edit(data_, [&](Editor& e) { return e.make_standard_table(path); });
}

bool TomlDocument::remove_array_element(const TomlKeyPath& path, std::size_t index) {
  return edit(data_, [&](Editor& e) { return e.remove_array_element(path, index); });
}

TomlResult<void> TomlDocument::merge(const TomlKeyPath& target, const TomlItem& source) {
  // The edit runs on a copy, so a source from this very document stays
  // valid throughout.
  return edit(data_, [&](Editor& e) { return e.merge(target, source); });
}

}  // namespace velmora::formats
