// A PVN session of this thread on the first drive of a lab's tester, for the
// benchmarks: the lab installed, the tester library loaded, its target opened and
// registered with read and write buffers of `bufferBytes` and a log that discards
// its lines; all undone in reverse order.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace bench {

class PvnLabTester {
 public:
  PvnLabTester(const char* labText, std::uint32_t bufferBytes)
      : rbuf(bufferBytes), wbuf(bufferBytes), sbuf(252), cdb(32) {
    sim::LabReadResult read = sim::readLabText(labText, "lab.json", std::filesystem::temp_directory_path());
    if (!read.lab) {
      error_ = "lab: " + read.error.problem;
      return;
    }
    sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
    if (!QyrDIF::loadTesterLibrary()) {
      error_ = "no tester library";
      return;
    }
    libraryLoaded_ = true;
    QyrDIF::CDevDescModifier descriptor;
    descriptor.setNodeKind(QyrDIF::NODE_KIND_TARGET);
    descriptor.isProtected = false;
    tester = std::make_shared<COSScsiVokhalSAS>(descriptor, 0x1000);
    tester->open(0);

    info.rbuf = rbuf.data();
    info.wbuf = wbuf.data();
    info.sbuf = sbuf.data();
    info.cdb_buf = cdb.data();
    info.bufsz = bufferBytes;
    info.sen_bufsz = static_cast<std::uint32_t>(sbuf.size());
    info.cdb_bufsz = static_cast<std::uint32_t>(cdb.size());
    info.logger = std::make_unique<NullLogger>();
    info.fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
    register_t_info(key_, &info);
    target_ = std::make_unique<PVNIntern::CQyrDIFTarget>(tester);
    register_target(key_, target_.get());
  }
  ~PvnLabTester() {
    if (target_) {
      register_target(key_, nullptr);
      register_t_info(key_, nullptr);
      info.release();
      target_.reset();
    }
    tester.reset();
    if (libraryLoaded_) QyrDIF::unloadTesterLibrary();
    sim::installLab(nullptr);
  }
  PvnLabTester(const PvnLabTester&) = delete;
  PvnLabTester& operator=(const PvnLabTester&) = delete;

  // Empty when the session is ready, else what failed.
  const std::string& error() const { return error_; }

  std::vector<std::uint8_t> rbuf, wbuf, sbuf, cdb;
  PVNTestInfo info;
  std::shared_ptr<COSScsiVokhalSAS> tester;

 private:
  class NullLogger final : public PVNIntern::CStringLogger {
   public:
    void write(const char*) override {}
  };

  Threadleton* key_ = RefCountPtr<Threadleton>().get();
  std::unique_ptr<PVNIntern::CQyrDIFTarget> target_;
  bool libraryLoaded_ = false;
  std::string error_;
};

}  // namespace bench
