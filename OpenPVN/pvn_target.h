// PVN targets: the library's adapters between its MT elements and a drive.
//
//   CTarget        the interface every command goes through: run one at once
//                  (send), hand one to the tester (queue), look whether a queued
//                  one finished (poll), reset, and the tester's adapter queries
//   CQyrDIFTarget  a tester target of the device framework, held as a weak
//                  reference that each call locks; once the tree was rebuilt it
//                  answers as a drive no longer present (code 32)
//   CDummyTarget   stands in when the tester reports no target: every command
//                  fails with a report, and its element ends in error
#pragma once

#include <cstdint>
#include <memory>

#include "QyrDIF/CBridge.h"
#include "QyrDIF/CDevice.h"

struct MTElement;
struct PVNTestInfo;

namespace QyrDIF {
class CScsiVokhalZOV;
}

namespace PVNIntern {

class CTarget {
 public:
  virtual ~CTarget() = default;

  // 0 found, 1 no target list, 2 no match.
  virtual std::uint32_t open(std::uint8_t flag, const char* serial) = 0;
  virtual void close() = 0;
  // The command's result word.
  virtual std::uint16_t send(MTElement& element, PVNTestInfo& info) = 0;
  virtual std::uint16_t queue(MTElement& element, PVNTestInfo& info) = 0;
  // The class of a completed command; 255 while it runs.
  virtual std::uint16_t poll(MTElement& element, PVNTestInfo& info) = 0;
  virtual bool reset() = 0;
  // Whether the tester is a parallel SCSI, Fibre Channel or SAS one.
  virtual bool checkAdapter1() { return false; }
  virtual bool checkAdapter2() { return false; }
  virtual bool checkAdapter3() { return false; }
  virtual bool setLip(std::uint8_t) { return false; }
  // True when the four values were given; the base sets them to 0.
  virtual bool getPprParams(std::uint8_t& offset, std::uint8_t& period, std::uint8_t& width, std::uint8_t& options) {
    offset = period = width = options = 0;
    return false;
  }
  virtual bool setPprParams(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) { return false; }

  // The tester's completion signal, on which a wait for the next completion
  // blocks instead of spinning: the completions so far, and a wait until that
  // count differs from `seen` (true) or the milliseconds passed. A target without
  // one answers 0 and false at once.
  virtual std::uint64_t completionCount() { return 0; }
  virtual bool waitForCompletionSignal(std::uint64_t, std::uint32_t) { return false; }
};

class CQyrDIFTarget : public CTarget {
 public:
  // The device when it is a tester target, else none.
  explicit CQyrDIFTarget(const std::shared_ptr<QyrDIF::CTarget>& device);
  ~CQyrDIFTarget() override;

  std::uint32_t open(std::uint8_t flag, const char* serial) override;
  void close() override;
  std::uint16_t send(MTElement& element, PVNTestInfo& info) override;
  std::uint16_t queue(MTElement& element, PVNTestInfo& info) override;
  std::uint16_t poll(MTElement& element, PVNTestInfo& info) override;
  bool reset() override;
  bool checkAdapter1() override;
  bool checkAdapter2() override;
  bool checkAdapter3() override;
  bool setLip(std::uint8_t code) override;
  bool getPprParams(std::uint8_t& offset, std::uint8_t& period, std::uint8_t& width, std::uint8_t& options) override;
  bool setPprParams(std::uint8_t offset, std::uint8_t period, std::uint8_t width, std::uint8_t options) override;
  std::uint64_t completionCount() override;
  bool waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) override;

  // The tester target while its tree stands; null when there is none or it went.
  std::shared_ptr<QyrDIF::CScsiVokhalZOV> tester() const;

 protected:
  // The thread's root populator (a test gives its own).
  virtual std::shared_ptr<QyrDIF::CBridgePopulator> rootBridge();

 private:
  std::uint32_t search(QyrDIF::CBridgePopulator& root, std::uint8_t flag, const char* serial);

  std::weak_ptr<QyrDIF::CBridgePopulator> m_pRootBridge;  // set by open
  std::weak_ptr<QyrDIF::CTarget> m_pTarget;
};

class CDummyTarget : public CTarget {
 public:
  std::uint32_t open(std::uint8_t, const char*) override { return 1; }
  void close() override {}
  std::uint16_t send(MTElement& element, PVNTestInfo& info) override;
  std::uint16_t queue(MTElement& element, PVNTestInfo& info) override;
  std::uint16_t poll(MTElement& element, PVNTestInfo& info) override;
  bool reset() override;
};

}  // namespace PVNIntern
