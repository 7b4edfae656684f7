// One IBM change-definition configuration: its selector and the typed fields it
// sets, in file order. The field storage is created on demand; copies are deep.
// Memory exhaustion while it is allocated or copied leaves as std::bad_alloc, any
// other failure there as a BadAllocation.
#pragma once

#include <memory>
#include <vector>

#include "TestBase/source/chgdef/CChgDefField.h"
#include "TestBase/source/chgdef/ChgDefParms_s.h"

class CChgDefConfig {
 public:
  CChgDefConfig() = default;  // zero parameters, no field storage
  explicit CChgDefConfig(const ChgDefParms_s& parms);
  CChgDefConfig(const CChgDefConfig& other);
  CChgDefConfig& operator=(const CChgDefConfig& other);
  virtual ~CChgDefConfig();

  void addField(const CChgDefField& field);
  // These never throw: a failure inside answers 0 or null.
  ui32 fieldCount() const noexcept;
  const CChgDefField* field(ui32 index) const noexcept;
  CChgDefField* field(ui32 index) noexcept;
  const CChgDefField* fieldByType(ChgDefFieldType_e type) const noexcept;
  ChgDefParms_s parms() const { return parms_; }

 private:
  ChgDefParms_s parms_;
  std::unique_ptr<std::vector<CChgDefField>> fields_;
};
