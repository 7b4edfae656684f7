// The "pvn" plug-in: the test library's commands for scripts. It owns the session
// thread's test information (over the session's read, write, sense and last-CDB
// buffers) and one PVN target per tester target of the "zov" plug-in, keeps the
// current target in step with that plug-in's device, finishes outstanding queued
// commands on clear-all and before a rescan, and takes everything down again when
// the session's plug-ins go.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/VarBuffer.h"
#include "engine/VariableEntry.h"

class PVNPlugIn : public PlugInBase {
 public:
  // The loop initialisation types of set_LIP_type and the functions of task_mgmt.
  enum LipType : std::uint32_t { LIP_F7_F7, LIP_F8_F7, LIP_F7_ALPS, LIP_F8_ALPS, LIP_FF_ALPS, LIP_ALPD_ALPS };
  enum TaskManagement : std::uint32_t { TM_ABORT_TASK_SET, TM_CLEAR_TASK_SET, TM_RESET_TARGET };
  // The byte size of the last-CDB buffer.
  static constexpr std::uint32_t PVN_MAX_LAST_CDB_SIZE = 32;

  PVNPlugIn();
  ~PVNPlugIn() override;

  bool init(const PlugInInitRecord& record) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;
  ePlugInError execute(const PlugInCallRecord& record) override;

  using Reference = ::Reference;
  using Variadic = CommandTable::Variadic;
  template <class T>
  using Result = CommandTable::Result<T>;

  // ---- the commands, in id order --------------------------------------------------
  std::uint32_t blkSize(std::uint32_t size);
  std::int16_t bufferSeg(std::int16_t segs);
  std::int16_t bufferSel(std::int16_t selSeg);
  std::int16_t bufferSel2(std::uint16_t phase, std::int16_t selSeg);
  void debugLevel(std::int16_t level);
  Result<std::int16_t> dmarstCommand(const Reference& rwa);
  Result<std::int16_t> dmasetCommand(const Reference& rwa, std::uint32_t address);
  void expStatus(std::uint8_t value);
  void statMask(std::uint8_t value);
  Result<std::uint32_t> getFStats(const Reference& counterId);
  Result<std::uint32_t> getFStatus(const Reference& statusId);
  Result<std::uint32_t> getGInfo(const Reference& infoType);
  Result<std::uint32_t> getGStats(const Reference& counterId);
  std::uint32_t getErrorCount();
  Result<std::int16_t> getSync(const Reference& opwr);
  void pprMode(std::uint8_t offset, std::uint8_t period, std::uint8_t width, std::uint8_t pprParms);
  void iotoCommand(std::uint16_t value);
  std::uint16_t io6Command(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t);
  std::uint16_t io10Command(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t);
  std::uint16_t io12Command(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t);
  std::uint16_t io16Command(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t);
  std::uint16_t io32Command(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint8_t);
  template <void (*Action)(const char*)>
  ePlugInError errorAction(const Reference& action);
  Result<std::uint8_t> getByte(const Reference& rws, std::uint32_t addr);
  Result<std::uint16_t> getInt(const Reference& rws, std::uint32_t addr);
  Result<std::uint32_t> getLong(const Reference& rws, std::uint32_t addr);
  Result<std::int16_t> getObbBlock(std::uint32_t obbAddr, std::uint32_t count, const Reference& buffer);
  std::int16_t compwrCommand(std::uint32_t stAddr, std::uint32_t length);
  ePlugInError copybufCommand(const Reference& buf, std::uint32_t start, std::uint32_t len);
  void fill8bCommand(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                     std::uint8_t, std::uint8_t);
  std::int16_t fillbyteCommand(std::uint8_t ch, std::uint32_t stAdd, std::uint32_t length);
  std::int16_t filldCommand(std::uint16_t ch, std::uint32_t stAdd, std::uint32_t length);
  std::int16_t filliCommand(std::uint16_t ch, std::uint32_t stAdd, std::uint32_t length);
  Result<std::int16_t> fillkCommand(const Reference& pattern, std::uint32_t stAdd, std::uint32_t length);
  Result<std::int16_t> putByte(const Reference& rws, std::uint32_t addr, std::uint8_t value);
  Result<std::int16_t> putInt(const Reference& rws, std::uint32_t addr, std::uint16_t value);
  Result<std::int16_t> putLong(const Reference& rws, std::uint32_t addr, std::uint32_t value);
  Result<std::int16_t> putObbBlock(std::uint32_t obbAddr, std::uint32_t count, const Reference& buffer);
  Result<std::int32_t> loadbinbufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length,
                                         std::uint32_t fileOf);
  Result<std::uint32_t> loadbufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length);
  Result<std::int32_t> savebinbufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length,
                                         std::uint32_t fileOf);
  Result<std::uint32_t> savebufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length);
  Result<std::int16_t> setfillBuf(const Reference& rws);
  void setErrorCount(std::uint16_t count);
  void setErLimits(std::uint16_t limit);
  void setMaxMis(std::uint16_t maxCount);
  void delaymsCommand(std::int16_t msDelay);
  void delaysCommand(std::int16_t secDelay);
  void setRwDl(std::uint8_t wrtRdFlg, std::uint32_t dl);
  template <void (*Log)(const char*, ...)>
  ePlugInError logCommand(const Reference& format, Variadic arguments);
  ePlugInError rptbufCommand(const Reference& rws, std::uint32_t sAdd, std::uint32_t length);
  ePlugInError subparCommand(const Reference& spTxt, const Reference& refStr);
  std::uint16_t scsiReset();
  std::uint8_t setLipType(std::uint8_t lipType);
  std::uint32_t testTerm();
  Result<std::int16_t> xfermodeCommand(const Reference& xmode, std::uint32_t parm);
  Result<std::int16_t> xfermode2Command(std::uint16_t phase, const Reference& xmode, std::uint32_t parm);
  Result<std::int16_t> statsReset(const Reference& counterId);
  Reference getLastCdb();
  void mtAuto();
  void mtDisp(std::int16_t start, std::int16_t end);
  std::int16_t mtFindFreeSeg(std::int16_t minSeg, std::int16_t maxSeg);
  template <class T, auto Field>
  T mtThreadField(std::int16_t threadId);
  ePlugInError mtThreadCmd(std::int16_t threadId, const Reference& cdb);
  ePlugInError mtThreadSenseData(std::int16_t threadId, const Reference& sense);
  std::uint16_t mtPoll();
  std::int16_t mtQueued(std::uint32_t id);
  std::uint16_t mtRelieve();
  std::uint16_t mtResize(std::uint16_t tableSize);
  void mtStack();
  std::uint16_t mtTerm();
  template <void (*Queue)(std::uint16_t)>
  void queueCommand();
  void queueTerm();
  void taskMgmt(std::uint32_t taskType);
  void taskAbort(std::int16_t threadId);

  // What tests look at.
  PVNTestInfo* testInfo() const { return testInfo_.get(); }
  const std::vector<std::unique_ptr<PVNIntern::CTarget>>& targets() const { return targets_; }

 private:
  struct Rows;

  // A buffer of another plug-in's script variable.
  struct View {
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
  };

  bool bindBuffers();
  bool getVariableView(PlugInBase* owner, std::uint32_t id, View& out);
  void createTestInfo();
  bool rescanTargets();
  bool selectCurrentTarget();
  std::uint32_t getDeviceIndex();
  // Drains the MT table: mt_term until nothing is outstanding; commands still out
  // past their time-out, or when the session stops, end through a reset.
  void finishOutstandingCommands();
  // Replaced targets that the current target or an outstanding element still names
  // stay until nothing does.
  void retireTargets();
  void releaseRetiredTargets();

  View readBuffer_, writeBuffer_, senseBuffer_, cdbBuffer_;
  std::vector<std::unique_ptr<PVNIntern::CTarget>> targets_;
  std::vector<std::unique_ptr<PVNIntern::CTarget>> retired_;
  std::unique_ptr<PVNTestInfo> testInfo_;
  Threadleton* registeredKey_ = nullptr;  // the thread the records are registered for
  // GetLastCDB's result: a copy of the last CDB in the plug-in's own bytes, made
  // anew by every call.
  std::array<unsigned char, PVN_MAX_LAST_CDB_SIZE> lastCdbBytes_{};
  VarBuffer<unsigned char> lastCdb_;
  VariableEntry lastCdbEntry_;
};
