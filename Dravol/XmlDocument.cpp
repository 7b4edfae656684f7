#include "Dravol/XmlDocument.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace {

bool isLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isTrailingJunk(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

// Leading white space and trailing white space or control characters removed.
std::string trimName(std::string_view text) {
  while (!text.empty() && isLeadingSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrailingJunk(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The text up to its first quotation mark (all of it without one).
std::string_view beforeQuote(std::string_view text) { return text.substr(0, text.find('"')); }

}  // namespace

XmlElement::XmlElement(std::string_view elementName) : name(trimName(elementName)) {}

const XmlElement* XmlElement::findChild(std::string_view childName) const {
  for (const auto& child : children) {
    if (child->name == childName) return child.get();
  }
  return nullptr;
}

const XmlElement* XmlElement::childAt(std::size_t index) const {
  return index < children.size() ? children[index].get() : nullptr;
}

bool XmlElement::hasChild(std::string_view childName) const { return findChild(childName) != nullptr; }

std::string XmlElement::childText(std::string_view childName) const {
  const XmlElement* child = findChild(childName);
  return child ? child->text : std::string();
}

std::string XmlElement::attribute(std::string_view attributeName) const {
  for (const XmlAttribute& a : attributes) {
    if (a.name == attributeName) return a.value;
  }
  return {};
}

// A refused document keeps no tree; the caller drops the root once the descent has
// unwound.
int XmlDocument::refuse(std::string message) {
  errors_.push_back(std::move(message));
  refused_ = true;
  return 2;
}

int XmlDocument::readText(std::string_view text) {
  root.reset();
  tokens_.clear();
  joinedTexts_.clear();
  errors_.clear();
  position_ = 0;
  refused_ = false;

  // TAB, LF and CR vanish wherever they stand.
  filtered_.clear();
  filtered_.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') filtered_.push_back(c);
  }
  if (filtered_.empty()) return refuse("XML Error: no text");
  if (!tokenize()) {
    return refuse("XML Error: text longer than " + std::to_string(kMaxTextRun) + " characters");
  }
  removeSections(XmlTokenKind::CommentStart, XmlTokenKind::CommentEnd);
  removeSections(XmlTokenKind::CDataStart, XmlTokenKind::CDataEnd);
  wrapLooseTexts();
  mergeTagCloses();

  // Whatever stands before the first begin tag (processing instructions, stray text)
  // is skipped; whatever follows the root's end tag is ignored.
  while (position_ < tokens_.size() && tokens_[position_].kind != XmlTokenKind::BeginTag) ++position_;
  if (position_ == tokens_.size()) {
    errors_.push_back("XML Error: no root element");
    return 2;
  }
  BeginTag tag;
  if (!readBeginTag(tag) || tag.empty) {
    errors_.push_back("XML Error: root node is an empty tag!");
    return 2;
  }
  root = std::make_unique<XmlElement>(tag.name);
  root->attributes = std::move(tag.attributes);
  const bool complete = readContent(*root, 1);
  if (refused_) {
    root.reset();
    return 2;
  }
  return complete ? 0 : 2;
}

bool XmlDocument::tokenize() {
  const std::string_view s = filtered_;
  std::size_t pendingStart = 0;  // the pending text runs from here to the scan position
  std::size_t i = 0;
  auto emit = [&](XmlTokenKind kind) {
    if (i > pendingStart) tokens_.push_back({XmlTokenKind::Text, s.substr(pendingStart, i - pendingStart)});
    tokens_.push_back({kind, {}});
  };
  // The markup sequences in the order they are tested at each position.
  struct Markup {
    std::string_view sequence;
    XmlTokenKind kind;
  };
  static constexpr Markup kMarkup[] = {
      {"<?", XmlTokenKind::ProcessingStart}, {"<!--", XmlTokenKind::CommentStart},
      {"</", XmlTokenKind::EndTag},          {"<", XmlTokenKind::BeginTag},
      {">", XmlTokenKind::TagClose},         {"/>", XmlTokenKind::EmptyTagClose},
      {"?>", XmlTokenKind::ProcessingEnd},   {"-->", XmlTokenKind::CommentEnd},
      {"=\"", XmlTokenKind::AttributeValue}, {"![CDATA[", XmlTokenKind::CDataStart},
      {"]]", XmlTokenKind::CDataEnd},
  };
  while (i < s.size()) {
    // starts_with never looks past the end of the text.
    const std::string_view rest = s.substr(i);
    const Markup* found = nullptr;
    for (const Markup& markup : kMarkup) {
      if (markup.sequence[0] != rest[0]) continue;
      if (rest.starts_with(markup.sequence)) {
        found = &markup;
        break;
      }
    }
    if (found) {
      emit(found->kind);
      i += found->sequence.size();
      pendingStart = i;
      continue;
    }
    if (i - pendingStart == kMaxTextRun) return false;
    ++i;
  }
  // Text after the last markup sequence is dropped.
  return true;
}

// Removes every section from a `start` token through the next `end` token (through
// the end of the tokens when there is none).
void XmlDocument::removeSections(XmlTokenKind start, XmlTokenKind end) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (tokens_[i].kind == start) {
      while (i < tokens_.size() && tokens_[i].kind != end) ++i;
      continue;
    }
    tokens_[kept++] = tokens_[i];
  }
  tokens_.resize(kept);
}

bool XmlDocument::kindAt(std::size_t index, XmlTokenKind kind) const {
  return index < tokens_.size() && tokens_[index].kind == kind;
}

// Text standing between elements (after '>' or "/>" and before '<', after "/>" or an
// end tag and before "</") becomes an element of its own named "Abc_Text", so that
// an element never holds text and children at once.
void XmlDocument::wrapLooseTexts() {
  using K = XmlTokenKind;
  constexpr std::string_view kWrapper = "Abc_Text";
  std::vector<XmlToken> out;
  out.reserve(tokens_.size());
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    bool wrap = false;
    if (tokens_[i].kind == K::Text && i > 0) {
      const K before = tokens_[i - 1].kind;
      const bool nextBegin = kindAt(i + 1, K::BeginTag);
      const bool nextEnd = kindAt(i + 1, K::EndTag);
      const bool afterEndTag =
          before == K::TagClose && i >= 3 && tokens_[i - 3].kind == K::EndTag && tokens_[i - 2].kind == K::Text;
      wrap = (before == K::TagClose && nextBegin) || (before == K::EmptyTagClose && (nextBegin || nextEnd)) ||
             (afterEndTag && nextEnd);
    }
    if (!wrap) {
      out.push_back(tokens_[i]);
      continue;
    }
    out.push_back({K::BeginTag, {}});
    out.push_back({K::Text, kWrapper});
    out.push_back({K::TagClose, {}});
    out.push_back(tokens_[i]);
    out.push_back({K::EndTag, {}});
    out.push_back({K::Text, kWrapper});
    out.push_back({K::TagClose, {}});
  }
  tokens_ = std::move(out);
}

// Where a token text starts in the filtered text; none for a text kept elsewhere.
std::optional<std::size_t> XmlDocument::filteredOffset(std::string_view text) const {
  const auto base = reinterpret_cast<std::uintptr_t>(filtered_.data());
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  if (start < base || start - base > filtered_.size() || text.size() > filtered_.size() - (start - base)) {
    return std::nullopt;
  }
  return start - base;
}

// "<" name ">" X ">" Y with X and Y texts reads as "<" name ">" X+">"+Y, repeatedly,
// so a '>' in the text of an element without attributes survives.
void XmlDocument::mergeTagCloses() {
  using K = XmlTokenKind;
  // Compacts in place: the tokens before `n` are the merged list so far.
  std::size_t n = 0;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    tokens_[n++] = tokens_[i];
    if (n >= 6 && tokens_[n - 6].kind == K::BeginTag && tokens_[n - 5].kind == K::Text &&
        tokens_[n - 4].kind == K::TagClose && tokens_[n - 3].kind == K::Text && tokens_[n - 2].kind == K::TagClose &&
        tokens_[n - 1].kind == K::Text) {
      const std::string_view x = tokens_[n - 3].text;
      const std::string_view y = tokens_[n - 1].text;
      if (const std::optional<std::size_t> at = filteredOffset(x); at && filteredOffset(y) == *at + x.size() + 1) {
        // Still one run of the text: the '>' stands between them.
        tokens_[n - 3].text = std::string_view(x.data(), x.size() + 1 + y.size());
      } else {
        tokens_[n - 3].text = joinedTexts_.emplace_back(std::string(x) + '>' + std::string(y));
      }
      n -= 2;
    }
  }
  tokens_.resize(n);
}

// Reads the begin tag whose '<' is the current token. On success the position is
// past its closing token; a tag without a name leaves the position at its '<'.
bool XmlDocument::readBeginTag(BeginTag& tag) {
  using K = XmlTokenKind;
  const std::size_t nameIndex = position_ + 1;
  if (!kindAt(nameIndex, K::Text)) return false;
  const std::string_view tagText = tokens_[nameIndex].text;
  const std::size_t space = tagText.find(' ');

  std::size_t close = nameIndex + 1;
  std::vector<XmlAttribute> attributes;
  if (space != std::string_view::npos) {
    while (close < tokens_.size() && (tokens_[close].kind == K::AttributeValue || tokens_[close].kind == K::Text)) {
      ++close;
    }
    std::vector<std::size_t> valueStarts;
    for (std::size_t i = nameIndex + 1; i < close; ++i) {
      if (tokens_[i].kind == K::AttributeValue) valueStarts.push_back(i);
    }
    std::string attributeName = trimName(tagText.substr(space + 1));
    for (std::size_t k = 0; k < valueStarts.size(); ++k) {
      const std::size_t valueIndex = valueStarts[k] + 1;
      const std::string_view valueText = valueIndex < close && tokens_[valueIndex].kind == K::Text
                                             ? std::string_view(tokens_[valueIndex].text)
                                             : std::string_view();
      std::string_view value = valueText;
      std::string nextName;
      if (k + 1 == valueStarts.size()) {
        value = beforeQuote(valueText);
      } else {
        // The value, a quotation mark and a space, then the next attribute's name.
        std::size_t split = valueText.find("\" ");
        std::size_t skip = 2;
        if (split == std::string_view::npos) split = valueText.find('"'), skip = 1;
        if (split != std::string_view::npos) {
          value = valueText.substr(0, split);
          nextName = trimName(valueText.substr(split + skip));
        }
      }
      attributes.push_back({std::move(attributeName), std::string(value)});
      attributeName = std::move(nextName);
    }
  }
  if (!kindAt(close, K::EmptyTagClose) && !kindAt(close, K::TagClose)) return false;
  std::string name = trimName(tagText.substr(0, space));
  if (name.empty()) return false;

  tag.name = std::move(name);
  tag.attributes = std::move(attributes);
  tag.empty = tokens_[close].kind == K::EmptyTagClose;
  position_ = close + 1;
  return true;
}

// Reads the content of `element` and its end tag. False when the element did not
// close (a failure below it does not count); a refused document unwinds at once.
bool XmlDocument::readContent(XmlElement& element, int depth) {
  using K = XmlTokenKind;
  if (depth > kMaxDepth) {
    refuse("XML Error: elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
    return false;
  }
  if (kindAt(position_, K::Text)) {
    element.text = tokens_[position_].text;
    ++position_;
  } else {
    while (kindAt(position_, K::BeginTag)) {
      BeginTag tag;
      if (!readBeginTag(tag)) {
        errors_.push_back("Parsing Error: begin element");
        break;
      }
      auto child = std::make_unique<XmlElement>(tag.name);
      child->attributes = std::move(tag.attributes);
      // A child that fails stays as far as it was read; this element goes on at
      // whatever token the child stopped at.
      if (!tag.empty) readContent(*child, depth + 1);
      if (refused_) return false;
      element.children.push_back(std::move(child));
    }
  }
  std::string endName;
  if (kindAt(position_, K::EndTag) && kindAt(position_ + 1, K::Text) && kindAt(position_ + 2, K::TagClose)) {
    endName = tokens_[position_ + 1].text;  // compared untrimmed
    position_ += 3;
  }
  if (!endName.empty() && endName == element.name) return true;
  errors_.push_back("ERROR: could not close <" + element.name + ">");
  return false;
}
