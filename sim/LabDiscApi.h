// The lab's usb adapters as the external-drive listing library lists them: each
// adapter with its interface text ("USB" or "1394"), its drives as the paths
// "sim:usb/<A>/<D>" they open by, in file order.
#pragma once

#include <memory>

#include "platform/DiscApi.h"
#include "sim/LabModel.h"

namespace sim {

class LabDiscApi final : public platform::ListedDiscApi {
 public:
  explicit LabDiscApi(std::shared_ptr<const LabModel> lab) : lab_(std::move(lab)) {}

 protected:
  std::vector<platform::DiscApiAdapter> enumerate() override;

 private:
  std::shared_ptr<const LabModel> lab_;
};

}  // namespace sim
