/*
 * Builds the listing afresh from the model on each call; it needs a non-null lab, which installLab
 * ensures by creating it only with one.
 */
#include "sim/LabDiscApi.h"

namespace sim {

std::vector<platform::DiscApiAdapter> LabDiscApi::enumerate() {
  std::vector<platform::DiscApiAdapter> adapters;
  for (const LabAdapter& adapter : lab_->adapters) {
    if (adapter.kind != AdapterKind::Usb) continue;
    platform::DiscApiAdapter listed{adapter.usbInterface, {}};
    for (const LabDrive& drive : adapter.drives) listed.drives.push_back("sim:" + drive.key);
    adapters.push_back(std::move(listed));
  }
  return adapters;
}

}  // namespace sim
