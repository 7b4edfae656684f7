/*
 * Each call puts its question to the borrowed handle again; only the latest reason text is kept.
 */
#include "QyrDIF/COSDiskUtility.h"

std::uint32_t COSDiskUtility::getBusType() { return handle_.busType(); }

bool COSDiskUtility::hasPartitions() {
  platform::DiskUse use = handle_.diskUse();
  reason_ = std::move(use.reason);
  return use.inUse;
}
