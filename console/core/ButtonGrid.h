// The layout of a button dialog built from title,label,label,...: the first item is
// the title, each further item a button, and a last button "Exit". Columns are added
// until the dialog is at least as wide as it is high.
#pragma once

#include <string>
#include <vector>

class ButtonGrid {
 public:
  static constexpr int kFirstButtonId = 1031;

  struct Button {
    int x = 0;
    int y = 0;
    int width = 175;
    int height = 30;
    int id = kFirstButtonId;  // window id; the answer is id - kFirstButtonId
    std::string label;
  };

  explicit ButtonGrid(const std::string& labelText);

  const std::string& title() const { return title_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<Button>& buttons() const { return buttons_; }

 private:
  std::string title_;
  int columns_ = 0;
  int rows_ = 0;
  int width_ = 10;
  int height_ = 0;
  std::vector<Button> buttons_;
};
