// The object factory: turns discovered descriptors into bridge and target objects.
//
// What it builds comes from two tables of rows {code, maker}: bridges by their
// kind (and, for vendor-API channels, their target type), targets by their target
// type (and, for native targets, their first command set). A row whose class is
// not built yet has no maker and answers 5, as a code without a row does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "QyrDIF/CBridge.h"
#include "QyrDIF/CDeviceDescriptor.h"

namespace QyrDIF {

using BridgeMaker = std::shared_ptr<CBridge> (*)(CDeviceDescriptor& descriptor);
using TargetMaker = std::shared_ptr<CTarget> (*)(CDeviceDescriptor& descriptor);

struct BridgeFactoryRow {
  std::int32_t bridgeApi;
  std::int32_t targetType;  // 0: any
  BridgeMaker make;         // null: not built yet
};

struct TargetFactoryRow {
  std::int32_t targetType;
  std::int32_t commandSet;  // the descriptor's first command set; 0: any
  TargetMaker make;         // null: not built yet
};

struct FactoryRows {
  std::span<const BridgeFactoryRow> bridges;
  std::span<const TargetFactoryRow> targets;
};

// The program's rows.
const FactoryRows& defaultFactoryRows();

// Makes the calling thread's factories use other rows while it lives (tests give
// the factory test classes this way).
class ScopedFactoryRows {
 public:
  explicit ScopedFactoryRows(const FactoryRows& rows);
  ~ScopedFactoryRows();
  ScopedFactoryRows(const ScopedFactoryRows&) = delete;
  ScopedFactoryRows& operator=(const ScopedFactoryRows&) = delete;

 private:
  const FactoryRows* previous_;
};

class CDevObjectFactory {
 public:
  // The calling thread's rows.
  CDevObjectFactory();
  explicit CDevObjectFactory(const FactoryRows& rows) : rows_(&rows) {}
  CDevObjectFactory(const CDevObjectFactory&) = delete;
  CDevObjectFactory& operator=(const CDevObjectFactory&) = delete;

  virtual std::uint32_t buildBridge(CDeviceDescriptor& descriptor);
  virtual std::uint32_t buildTarget(CDeviceDescriptor& descriptor);
  // Numbers the child descriptors and builds each; 1 when there are none, 0 when
  // at least one built, else 8.
  virtual std::uint32_t buildChildren(CDeviceDescriptor& descriptor);
  virtual ~CDevObjectFactory() = default;
  // No descriptor: 6; a target: buildTarget; a bridge: buildBridge; otherwise 4.
  virtual std::uint32_t buildFromDescriptor(CDeviceDescriptor* descriptor);

 private:
  const FactoryRows* rows_;
};

}  // namespace QyrDIF
