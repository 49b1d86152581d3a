#include "kube/kube.h"

#include <sys/stat.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "logger/logger.h"
#include "util/fs.h"
#include "util/text.h"

namespace kube {

namespace {

// The three lists of named entries, each entry holding its settings under `body`.
struct Section {
  const char* list;
  const char* body;
};
constexpr Section kClusters{"clusters", "cluster"};
constexpr Section kUsers{"users", "user"};
constexpr Section kContexts{"contexts", "context"};
constexpr Section kSections[] = {kClusters, kUsers, kContexts};

// Keys the writer puts first, in this order; any other top-level key of the
// local file follows them unchanged.
constexpr std::string_view kKnownKeys[] = {"apiVersion",  "kind",      "clusters",
                                           "users",       "contexts",  "current-context",
                                           "preferences", "extensions"};

// The value under `key` of a mapping, or an undefined node. Unlike operator[],
// it can be chained and inspected safely when the key is missing.
YAML::Node field(const YAML::Node& node, const char* key) {
  if (node.IsDefined() && node.IsMap()) {
    if (const YAML::Node value = node[key]; value.IsDefined()) return value;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

bool present(const YAML::Node& node) { return node.IsDefined() && !node.IsNull(); }

// The text of a scalar, empty for anything else (a missing field reads as empty).
std::string text(const YAML::Node& node) {
  return node.IsDefined() && node.IsScalar() ? node.Scalar() : "";
}

std::string entryName(const YAML::Node& entry) { return text(field(entry, "name")); }

std::string shown(const std::string& s) { return util::safeText(s); }

// A local kubeconfig far larger than any real one is refused before it is parsed.
constexpr size_t kKubeconfigFileLimit = 16 << 20;

// Aliases share their anchor's node when loaded, but writing the document (and
// any walk over it) expands them: a few hundred bytes of nested aliases expand
// to billions of nodes, and an alias inside its own anchor never ends. Real
// kubeconfigs use few aliases, if any.
constexpr size_t kMaxAliasedNodes = 100'000;
constexpr size_t kMaxDepth = 100;

struct StructureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string at(const YAML::Mark& mark) {
  return "yaml: line " + std::to_string(mark.line + 1) + ", column " +
         std::to_string(mark.column + 1) + ": ";
}

// Follows the parser's events to refuse, before any node is built, what would
// make the document unbounded: an alias inside its own anchor, aliases that
// expand too far or too deep, and a second document (which a merge would drop).
class StructureCheck : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    ++documents_;
    documentStart_ = mark;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // A trailing "---" opens an empty document, which loses nothing.
    if (!open_.empty() || anchor != YAML::NullAnchor) secondDocument();
    leaf(mark, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    secondDocument();
    for (const Open& o : open_) {
      if (o.anchor == anchor)
        throw StructureError(at(mark) + "alias *" + names_[anchor] +
                             " refers to a node that contains it");
    }
    auto found = done_.find(anchor);
    if (found == done_.end()) throw StructureError(at(mark) + "unknown anchor");
    aliased_ += found->second.nodes;
    if (aliased_ > kMaxAliasedNodes)
      throw StructureError(at(mark) + "aliases expand to more than " +
                           std::to_string(kMaxAliasedNodes) + " nodes");
    add(mark, found->second);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string&) override {
    secondDocument();
    leaf(mark, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    start(mark, anchor);
  }
  void OnSequenceEnd() override { end(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    start(mark, anchor);
  }
  void OnMapEnd() override { end(); }
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingName_ = name; }

 private:
  // A node as written out: how many nodes, and how many levels.
  struct Extent {
    size_t nodes = 1;
    size_t height = 1;
  };
  struct Open {
    YAML::anchor_t anchor;
    YAML::Mark mark;
    Extent extent;
  };

  void secondDocument() const {
    if (documents_ > 1)
      throw StructureError(at(documentStart_) + "a second document; a kubeconfig is one document");
  }
  void name(YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) names_[anchor] = pendingName_;
  }
  void leaf(const YAML::Mark& mark, YAML::anchor_t anchor) {
    name(anchor);
    if (anchor != YAML::NullAnchor) done_[anchor] = Extent{};
    add(mark, Extent{});
  }
  void start(const YAML::Mark& mark, YAML::anchor_t anchor) {
    secondDocument();
    name(anchor);
    if (open_.size() + 1 > kMaxDepth) throw StructureError(at(mark) + depthText());
    open_.push_back({anchor, mark, Extent{}});
  }
  void end() {
    Open closed = open_.back();
    open_.pop_back();
    if (closed.anchor != YAML::NullAnchor) done_[closed.anchor] = closed.extent;
    add(closed.mark, closed.extent);
  }
  // Counts `child` into the collection that holds it.
  void add(const YAML::Mark& mark, const Extent& child) {
    if (open_.size() + child.height > kMaxDepth) throw StructureError(at(mark) + depthText());
    if (open_.empty()) return;
    Extent& parent = open_.back().extent;
    parent.nodes += child.nodes;
    parent.height = std::max(parent.height, child.height + 1);
  }
  static std::string depthText() {
    return "nested more than " + std::to_string(kMaxDepth) + " levels deep";
  }

  int documents_ = 0;
  YAML::Mark documentStart_;
  std::vector<Open> open_;
  std::map<YAML::anchor_t, Extent> done_;
  std::map<YAML::anchor_t, std::string> names_;
  std::string pendingName_;
  size_t aliased_ = 0;
};

util::Result<void> checkSection(const YAML::Node& doc, const Section& section) {
  const YAML::Node list = field(doc, section.list);
  if (!present(list)) return {};
  const std::string where = section.list;
  if (!list.IsSequence()) return util::fail(where + ": expected a list of named entries");
  std::set<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) {
    const YAML::Node entry = list[i];
    const std::string at = where + "[" + std::to_string(i) + "]";
    if (!entry.IsMap()) return util::fail(at + ": expected a mapping");
    if (present(field(entry, "name")) && !field(entry, "name").IsScalar())
      return util::fail(at + ".name: expected a string");
    if (present(field(entry, section.body)) && !field(entry, section.body).IsMap())
      return util::fail(at + "." + section.body + ": expected a mapping");
    if (!names.insert(entryName(entry)).second)
      return util::fail("duplicate name " + util::goQuote(entryName(entry)) + " in " + where);
  }
  return {};
}

// A kubeconfig document as a YAML mapping whose named lists are always present.
// Whole entries are kept as read, so fields this program does not know travel
// with their entry.
util::Result<YAML::Node> parse(const std::string& data) {
  YAML::Node doc;
  try {
    std::istringstream in(data);
    YAML::Parser parser(in);
    StructureCheck check;
    while (parser.HandleNextDocument(check)) {
    }
    doc = YAML::Load(data);
  } catch (const StructureError& e) {
    return util::fail(e.what());
  } catch (const YAML::Exception& e) {
    return util::fail(at(e.mark) + e.msg);
  }
  if (!present(doc)) doc = YAML::Node(YAML::NodeType::Map);
  if (!doc.IsMap()) return util::fail("not a kubeconfig: the document is not a mapping");
  const YAML::Node apiVersion = field(doc, "apiVersion"), kind = field(doc, "kind");
  if (present(apiVersion) && text(apiVersion) != "v1")
    return util::fail("not a kubeconfig: apiVersion " + util::goQuote(text(apiVersion)) +
                      " is not \"v1\"");
  if (present(kind) && text(kind) != "Config")
    return util::fail("not a kubeconfig: kind " + util::goQuote(text(kind)) + " is not \"Config\"");
  for (const Section& section : kSections) {
    if (auto checked = checkSection(doc, section); !checked)
      return std::unexpected(checked.error());
  }
  if (present(field(doc, "current-context")) && !field(doc, "current-context").IsScalar())
    return util::fail("current-context: expected a string");
  if (present(field(doc, "preferences")) && !field(doc, "preferences").IsMap())
    return util::fail("preferences: expected a mapping");
  if (present(field(doc, "extensions")) && !field(doc, "extensions").IsSequence())
    return util::fail("extensions: expected a list");
  for (const Section& section : kSections) {
    if (!present(field(doc, section.list)))
      doc[section.list] = YAML::Node(YAML::NodeType::Sequence);
  }
  return doc;
}

size_t count(const YAML::Node& doc, const Section& section) {
  return field(doc, section.list).size();
}

// Puts each supplied entry in place of the local entry of its name, or after
// the local entries when there is none.
YAML::Node mergeSection(const YAML::Node& local, const YAML::Node& supplied) {
  std::set<std::string> placed;
  YAML::Node merged(YAML::NodeType::Sequence);
  for (const auto& entry : local) {
    const std::string name = entryName(entry);
    std::optional<YAML::Node> replacement;
    for (const auto& candidate : supplied) {
      // emplace: assigning to a held Node would rewrite the node it refers to.
      if (entryName(candidate) == name) {
        replacement.emplace(static_cast<const YAML::Node&>(candidate));
        break;
      }
    }
    if (replacement) {
      merged.push_back(*replacement);
      placed.insert(name);
    } else {
      merged.push_back(entry);
    }
  }
  for (const auto& entry : supplied) {
    if (!placed.contains(entryName(entry))) merged.push_back(entry);
  }
  return merged;
}

// Writes a node so that every scalar reads back as the same type: scalars that
// were quoted stay quoted (a context named "true" stays a string), plain ones
// stay plain and explicit tags are kept.
void emit(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      if (node.Tag() == "!") {
        out << YAML::DoubleQuoted << node.Scalar();
      } else {
        if (!node.Tag().empty() && node.Tag() != "?") out << YAML::VerbatimTag(node.Tag());
        out << node.Scalar();
      }
      break;
    case YAML::NodeType::Sequence:
      out << YAML::BeginSeq;
      for (const auto& item : node) emit(out, item);
      out << YAML::EndSeq;
      break;
    case YAML::NodeType::Map:
      out << YAML::BeginMap;
      for (const auto& item : node) {
        out << YAML::Key;
        emit(out, item.first);
        out << YAML::Value;
        emit(out, item.second);
      }
      out << YAML::EndMap;
      break;
    default:
      out << YAML::Null;
  }
}

util::Result<std::string> serialise(const YAML::Node& doc, const YAML::Node& currentContext) {
  YAML::Emitter out;
  out.SetIndent(2);
  out << YAML::BeginMap;
  out << YAML::Key << "apiVersion" << YAML::Value << "v1";
  out << YAML::Key << "kind" << YAML::Value << "Config";
  for (const Section& section : kSections) {
    out << YAML::Key << section.list << YAML::Value;
    emit(out, field(doc, section.list));
  }
  out << YAML::Key << "current-context" << YAML::Value;
  if (currentContext.IsScalar()) {
    emit(out, currentContext);
  } else {
    out << YAML::DoubleQuoted << "";
  }
  out << YAML::Key << "preferences" << YAML::Value;
  if (const YAML::Node preferences = field(doc, "preferences"); present(preferences)) {
    emit(out, preferences);
  } else {
    out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
  }
  if (const YAML::Node extensions = field(doc, "extensions"); present(extensions)) {
    out << YAML::Key << "extensions" << YAML::Value;
    emit(out, extensions);
  }
  for (const auto& item : doc) {
    const std::string key = text(item.first);
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) != std::end(kKnownKeys))
      continue;
    out << YAML::Key;
    emit(out, item.first);
    out << YAML::Value;
    emit(out, item.second);
  }
  out << YAML::EndMap;
  if (!out.good()) return util::fail(out.GetLastError());
  return std::string(out.c_str()) + "\n";
}

std::string dirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string counts(const YAML::Node& doc) {
  return "clusters: " + std::to_string(count(doc, kClusters)) +
         ", contexts: " + std::to_string(count(doc, kContexts)) +
         ", auth infos: " + std::to_string(count(doc, kUsers));
}

}  // namespace

std::string GetKubeconfigPath(const util::Settings& settings) {
  // Empty entries are skipped, as kubectl does (":/path" names /path); a value
  // of nothing but separators counts as unset.
  std::string_view list = settings.kubeconfig;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    if (colon != 0) return std::string(list.substr(0, colon));
    list.remove_prefix(1);
  }
  if (settings.home.empty()) return "";
  return util::joinPath(util::joinPath(settings.home, ".kube"), "config");
}

util::Result<void> MergeKubeconfig(const util::Settings& settings,
                                   const std::string& newKubeconfig) {
  const std::string path = GetKubeconfigPath(settings);
  Debug("Starting kubeconfig merge, target path: " + path);

  if (auto made = util::makeDirs(dirName(path), 0755); !made)
    return util::wrap("failed to create .kube directory", made.error());

  auto supplied = parse(newKubeconfig);
  if (!supplied) return util::wrap("failed to parse new kubeconfig", supplied.error());
  Debug("Parsed new kubeconfig - " + counts(*supplied));

  YAML::Node local;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    Debug("No existing kubeconfig found, creating new one");
    local = *parse("");
  } else {
    auto data = util::readOwnFile(path, kKubeconfigFileLimit);
    if (!data) return util::wrap("failed to load existing kubeconfig", data.error());
    auto loaded = parse(*data);
    if (!loaded) return util::wrap("failed to load existing kubeconfig: " + path, loaded.error());
    local = *loaded;
    Debug("Loaded existing kubeconfig - " + counts(local));
    for (const auto& c : local[kClusters.list]) Debug("  Existing cluster: " + shown(entryName(c)));
    for (const auto& c : local[kContexts.list]) Debug("  Existing context: " + shown(entryName(c)));
  }

  for (const auto& c : (*supplied)[kClusters.list])
    Debug("Merging cluster: " + shown(entryName(c)) +
          " (server: " + shown(text(field(field(c, kClusters.body), "server"))) + ")");
  for (const auto& u : (*supplied)[kUsers.list]) Debug("Merging auth info: " + shown(entryName(u)));
  for (const auto& c : (*supplied)[kContexts.list])
    Debug("Merging context: " + shown(entryName(c)) +
          " (cluster: " + shown(text(field(field(c, kContexts.body), "cluster"))) +
          ", user: " + shown(text(field(field(c, kContexts.body), "user"))) + ")");
  for (const Section& section : kSections)
    local[section.list] = mergeSection(local[section.list], (*supplied)[section.list]);

  Debug("After merge, all clusters:");
  for (const auto& c : local[kClusters.list]) Debug("  Cluster: " + shown(entryName(c)));
  Debug("After merge, all contexts:");
  for (const auto& c : local[kContexts.list]) Debug("  Context: " + shown(entryName(c)));

  const YAML::Node currentContext = field(*supplied, "current-context");
  Debug("Setting current context to: " + shown(text(currentContext)));

  Debug("Writing merged config to: " + path);
  auto document = serialise(local, currentContext);
  if (!document) return util::wrap("failed to write merged kubeconfig", document.error());
  if (auto written = util::writeFileAtomic(path, *document, 0600); !written)
    return util::wrap("failed to write merged kubeconfig", written.error());

  Debug("Successfully merged kubeconfig - total " + counts(local));
  return {};
}

}  // namespace kube
