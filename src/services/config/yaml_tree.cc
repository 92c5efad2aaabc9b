#include "services/config/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"

namespace velmarine::config {
namespace {

int LineOf(const YAML::Mark& mark) {
  return mark.line < 0 ? 0 : mark.line + 1;
}

// Control characters (C0 other than tab and line breaks, C1 other than NEL) are refused:
// YAML does not allow them unescaped, and yaml-cpp does not check but mangles some (a NUL
// byte becomes an invalid UTF-8 byte). DEL and the non-characters U+FFFE/U+FFFF pass,
// as yaml-cpp's own writer leaves them unescaped. Returns the 1-based line of the first
// offending character, or 0.
int FirstUnprintableLine(std::string_view text) {
  int line = 1;
  for (size_t i = 0; i < text.size();) {
    DecodedRune rune = DecodeUtf8(text.substr(i));
    char32_t c = rune.code_point;
    bool printable =
        rune.valid && (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7F) || c == 0x85 || c >= 0xA0);
    if (!printable) return line;
    if (c == '\n') ++line;
    i += rune.length;
  }
  return 0;
}

bool IsPrintable(std::string_view text) {
  return FirstUnprintableLine(text) == 0;
}

int Height(const YamlNode& node) {
  int below = 0;
  for (const YamlNode& item : node.items) below = std::max(below, Height(item));
  for (const YamlEntry& entry : node.entries) {
    below = std::max({below, Height(entry.key), Height(entry.value)});
  }
  return node.IsSequence() || node.IsMapping() ? below + 1 : 0;
}

// Builds a YamlNode tree from the parser's events. After the first limit violation it
// records the error and ignores the rest of the events (the parser cannot be stopped
// from a handler without an exception, and the text is already bounded in size).
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(const YamlLimits& limits) : limits_(limits) {}

  bool failed() const { return error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }
  YamlNode TakeRoot() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode node;
    node.line = LineOf(mark);
    Leaf(std::move(node), anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode node;
    node.kind = YamlNode::Kind::kScalar;
    node.value = value;
    node.tag = tag;
    node.line = LineOf(mark);
    Leaf(std::move(node), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (failed()) return;
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      // The anchored node is still open: the alias would make the document contain itself.
      Fail(Sprintf("yaml: line %d: alias refers to a node that contains it", LineOf(mark)));
      return;
    }
    const Anchored& target = it->second;
    if (static_cast<int>(stack_.size()) + target.height > limits_.max_depth) {
      Fail(Sprintf("yaml: document nested deeper than %d levels", limits_.max_depth));
      return;
    }
    // Counted before the copy is made, so a bomb of aliases stops at the limit.
    if (!Count(target.size)) return;
    Attach(target.node);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kSequence, mark, tag, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kMapping, mark, tag, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    YamlNode node;
    YAML::anchor_t anchor = YAML::NullAnchor;
    size_t nodes_at_start = 0;
    bool has_key = false;
    YamlNode key;
  };
  struct Anchored {
    YamlNode node;
    size_t size = 0;
    int height = 0;
  };

  void Fail(std::string message) {
    if (!error_) error_ = Error(std::move(message));
  }

  // Counts size more nodes in the tree; false (and the error recorded) past the limit.
  bool Count(size_t size) {
    tree_nodes_ += size;
    return Spend(size);
  }

  // Charges size nodes against the limit (tree nodes and kept anchor copies alike).
  bool Spend(size_t size) {
    nodes_ += size;
    if (nodes_ > limits_.max_nodes) {
      Fail(Sprintf("yaml: document has more than %d nodes", limits_.max_nodes));
      return false;
    }
    return true;
  }

  void Remember(YAML::anchor_t anchor, const YamlNode& node, size_t size) {
    if (anchor == YAML::NullAnchor) return;
    // The copy kept for later aliases costs as much as the node itself.
    if (!Spend(size)) return;
    anchors_[anchor] = Anchored{node, size, Height(node)};
  }

  void Leaf(YamlNode node, YAML::anchor_t anchor) {
    if (failed() || !Count(1)) return;
    Remember(anchor, node, 1);
    Attach(std::move(node));
  }

  void Open(YamlNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    if (failed() || !Count(1)) return;
    if (static_cast<int>(stack_.size()) >= limits_.max_depth) {
      Fail(Sprintf("yaml: document nested deeper than %d levels", limits_.max_depth));
      return;
    }
    Frame frame;
    frame.node.kind = kind;
    frame.node.tag = tag;
    frame.node.line = LineOf(mark);
    frame.anchor = anchor;
    frame.nodes_at_start = tree_nodes_;
    stack_.push_back(std::move(frame));
  }

  void Close() {
    if (failed()) return;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Remember(frame.anchor, frame.node, tree_nodes_ - frame.nodes_at_start + 1);
    if (failed()) return;
    Attach(std::move(frame.node));
  }

  void Attach(YamlNode node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& top = stack_.back();
    if (top.node.IsSequence()) {
      top.node.items.push_back(std::move(node));
    } else if (!top.has_key) {
      top.key = std::move(node);
      top.has_key = true;
    } else {
      top.node.entries.push_back(YamlEntry{std::move(top.key), std::move(node)});
      top.key = YamlNode();
      top.has_key = false;
    }
  }

  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  size_t tree_nodes_ = 0;  // nodes in the tree built so far
  size_t nodes_ = 0;       // tree nodes plus kept anchor copies
  YamlNode root_;
  std::optional<Error> error_;
};

// Escapes can make a key four times longer than its text.
constexpr size_t kMaxImplicitKeyBytes = 200;

void EmitTag(YAML::Emitter& out, const std::string& tag) {
  if (!tag.empty() && tag != "?" && tag != "!") out << YAML::VerbatimTag(tag);
}

void EmitNode(YAML::Emitter& out, const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::kNull: out << YAML::Null; return;
    case YamlNode::Kind::kScalar:
      EmitTag(out, node.tag);
      if (node.tag == "?" && IsPrintable(node.value)) {
        out << node.value;
      } else {
        out << YAML::DoubleQuoted << node.value;
      }
      return;
    case YamlNode::Kind::kSequence:
      EmitTag(out, node.tag);
      out << YAML::BeginSeq;
      for (const YamlNode& item : node.items) EmitNode(out, item);
      out << YAML::EndSeq;
      return;
    case YamlNode::Kind::kMapping:
      EmitTag(out, node.tag);
      out << YAML::BeginMap;
      for (const YamlEntry& entry : node.entries) {
        // Implicit keys may not exceed 1024 characters; long and complex keys are written
        // in the explicit "? key" form.
        if (!entry.key.IsScalar() || entry.key.value.size() > kMaxImplicitKeyBytes) out << YAML::LongKey;
        out << YAML::Key;
        EmitNode(out, entry.key);
        out << YAML::Value;
        EmitNode(out, entry.value);
      }
      out << YAML::EndMap;
      return;
  }
}

}  // namespace

YamlNode YamlNode::Text(std::string text) {
  YamlNode node;
  node.kind = Kind::kScalar;
  node.value = std::move(text);
  node.tag = "!";
  return node;
}

YamlNode YamlNode::Plain(std::string text) {
  YamlNode node;
  node.kind = Kind::kScalar;
  node.value = std::move(text);
  return node;
}

YamlNode YamlNode::Sequence() {
  YamlNode node;
  node.kind = Kind::kSequence;
  return node;
}

YamlNode YamlNode::Mapping() {
  YamlNode node;
  node.kind = Kind::kMapping;
  return node;
}

const YamlNode* YamlNode::Find(std::string_view key) const {
  const YamlNode* found = nullptr;
  for (const YamlEntry& entry : entries) {
    if (entry.key.IsScalar() && entry.key.value == key) found = &entry.value;
  }
  return found;
}

void YamlNode::Set(std::string_view key, YamlNode node) {
  for (YamlEntry& entry : entries) {
    if (entry.key.IsScalar() && entry.key.value == key) {
      entry.value = std::move(node);
      return;
    }
  }
  entries.push_back(YamlEntry{Plain(std::string(key)), std::move(node)});
}

Result<YamlNode> ParseYaml(std::string_view text, const YamlLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return Fail(Sprintf("yaml: document larger than %d bytes", limits.max_bytes));
  }
  if (!IsValidUtf8(text)) return Fail("yaml: invalid UTF-8");
  if (int line = FirstUnprintableLine(text); line != 0) {
    return Fail(Sprintf("yaml: line %d: control characters are not allowed", line));
  }
  TreeBuilder builder(limits);
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
  } catch (const YAML::Exception& e) {
    return Fail(Sprintf("yaml: line %d: %s", LineOf(e.mark), e.msg));
  } catch (const std::exception& e) {
    return Fail(Sprintf("yaml: %s", e.what()));
  }
  if (const std::optional<Error>& error = builder.error()) return Fail(*error);
  return builder.TakeRoot();
}

Result<std::string> EmitYaml(const YamlNode& root) {
  try {
    YAML::Emitter out;
    out.SetIndent(2);
    EmitNode(out, root);
    if (!out.good()) return Fail(Sprintf("yaml: cannot write document: %s", out.GetLastError()));
    std::string text(out.c_str(), out.size());
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return Fail(Sprintf("yaml: cannot write document: %s", e.what()));
  }
}

void FoldKeys(YamlNode& root, bool fold_nested) {
  for (YamlNode& item : root.items) {
    if (fold_nested) FoldKeys(item);
  }
  if (!root.IsMapping()) return;
  std::vector<YamlEntry> folded;
  folded.reserve(root.entries.size());
  std::unordered_map<std::string, size_t> index;
  for (YamlEntry& entry : root.entries) {
    if (fold_nested) {
      FoldKeys(entry.key);
      FoldKeys(entry.value);
    }
    if (!entry.key.IsScalar()) {
      folded.push_back(std::move(entry));
      continue;
    }
    entry.key.value = AsciiLower(entry.key.value);
    auto [it, inserted] = index.emplace(entry.key.value, folded.size());
    if (inserted) {
      folded.push_back(std::move(entry));
    } else {
      folded[it->second].value = std::move(entry.value);
    }
  }
  root.entries = std::move(folded);
}

}  // namespace velmarine::config
