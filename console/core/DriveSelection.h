// What the drive and firmware selection dialog shows and gives back. The drive text
// is title,item,item,...; the file text is label,initial path. Mode 0 shows the list
// only; mode 1 adds the label, the path field and the "Select File" button; mode 2
// the label and the path field without the button.
#pragma once

#include <string>
#include <vector>

class DriveSelection {
 public:
  DriveSelection(const std::string& driveText, const std::string& fileText, int mode);

  const std::string& title() const { return title_; }
  const std::vector<std::string>& items() const { return items_; }
  const std::string& fileLabel() const { return fileLabel_; }
  const std::string& filePath() const { return filePath_; }

  bool showsFileField() const { return mode_ != 0; }
  bool showsFileButton() const { return mode_ != 0 && mode_ != 2; }

  // The drive text after Ok: the selected positions (ascending) joined by ",".
  static std::string selectionText(std::vector<int> selected);

 private:
  int mode_;
  std::string title_;
  std::vector<std::string> items_;
  std::string fileLabel_;
  std::string filePath_;
};
