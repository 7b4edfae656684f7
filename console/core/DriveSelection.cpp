/*
 * Splits both comma texts once, at construction, and turns the selected positions back into text;
 * absent parts leave their fields empty.
 */
#include "console/core/DriveSelection.h"

#include <algorithm>

#include "console/core/CommaList.h"

DriveSelection::DriveSelection(const std::string& driveText, const std::string& fileText, int mode) : mode_(mode) {
  std::vector<std::string> drives = splitCommaList(driveText);
  if (!drives.empty()) {
    title_ = drives.front();
    items_.assign(drives.begin() + 1, drives.end());
  }
  const std::vector<std::string> file = splitCommaList(fileText);
  if (!file.empty()) fileLabel_ = file[0];
  if (file.size() > 1) filePath_ = file[1];
}

std::string DriveSelection::selectionText(std::vector<int> selected) {
  // Sorting puts equal positions side by side, as unique needs: 3,1,3 becomes 1,3.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  return joinIndices(selected);
}
