// The small XML reader of the data specification carried in a Dravol blob.
//
// Not a general XML parser: the text is cut into a flat list of markup and text
// tokens, a few token patterns are repaired (comments and CDATA sections removed,
// text between elements wrapped into "Abc_Text" elements, a '>' inside a plain
// element's text merged back) and the elements are built by recursive descent. It
// knows no entities, namespaces or encodings: bytes are taken as they are.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Token kinds, with the character sequences that produce them.
enum class XmlTokenKind : int {
  ProcessingStart = 0,  // "<?"
  ProcessingEnd = 1,    // "?>"
  CommentStart = 2,     // "<!--"
  CommentEnd = 3,       // "-->"
  BeginTag = 4,         // "<" not followed by "?", "!--" or "/"
  EndTag = 5,           // "</"
  EmptyTagClose = 6,    // "/>"
  TagClose = 7,         // ">"
  AttributeValue = 8,   // '=' followed by '"'
  CDataStart = 10,      // "![CDATA["
  CDataEnd = 11,        // "]]"
  Text = 12,            // any run of other characters
};

// A token's text views the document's filtered text (or a text the document keeps
// for it) and is valid while the document lives and reads no other text.
struct XmlToken {
  XmlTokenKind kind = XmlTokenKind::Text;
  std::string_view text;  // empty for every kind but Text
};

struct XmlAttribute {
  std::string name;
  std::string value;
};

class XmlElement {
 public:
  // The name is trimmed: leading white space and trailing white space or control
  // characters are removed.
  explicit XmlElement(std::string_view elementName);

  // The first child named exactly `childName` (case-sensitive), or null.
  const XmlElement* findChild(std::string_view childName) const;
  // The child at `index`, or null at or past the end.
  const XmlElement* childAt(std::size_t index) const;
  bool hasChild(std::string_view childName) const;
  // The text of the first child named `childName`, "" when there is none.
  std::string childText(std::string_view childName) const;
  // The value of the attribute named exactly `attributeName`, "" when there is none.
  std::string attribute(std::string_view attributeName) const;

  std::string name;
  std::string text;  // empty when the element has children
  std::vector<std::unique_ptr<XmlElement>> children;
  std::vector<XmlAttribute> attributes;
};

class XmlDocument {
 public:
  // Longest run of text between two markup sequences, and deepest nesting (the root
  // is level 1); a document beyond either is refused.
  static constexpr std::size_t kMaxTextRun = 16383;
  static constexpr int kMaxDepth = 256;

  // 0 when a root element was read; 2 when nothing is left after the character
  // filter or the parse failed. On failure `root` may hold a partial tree; a refused
  // document (text run or nesting beyond the limits) leaves no root.
  int readText(std::string_view text);

  std::unique_ptr<XmlElement> root;

  // The token list of the last parse, after its repairs.
  const std::vector<XmlToken>& tokens() const { return tokens_; }
  // What went wrong in the last parse, in order.
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  struct BeginTag {
    std::string name;
    std::vector<XmlAttribute> attributes;
    bool empty = false;
  };

  bool tokenize();
  void removeSections(XmlTokenKind start, XmlTokenKind end);
  void wrapLooseTexts();
  void mergeTagCloses();
  bool readBeginTag(BeginTag& tag);
  bool readContent(XmlElement& element, int depth);
  bool kindAt(std::size_t index, XmlTokenKind kind) const;
  std::optional<std::size_t> filteredOffset(std::string_view text) const;
  int refuse(std::string message);

  std::string filtered_;
  std::deque<std::string> joinedTexts_;  // merged texts that are not one run of filtered_
  std::vector<XmlToken> tokens_;
  std::vector<std::string> errors_;
  std::size_t position_ = 0;
  bool refused_ = false;
};
