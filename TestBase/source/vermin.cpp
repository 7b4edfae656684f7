/*
 * Keeps one process-wide list of version records, sorted by each name's place in kVerminOrder, and
 * prints it to the test log or to standard error. A CVermin enters its own address at the end of
 * its constructor and takes it out in its destructor. Registry functions reach the list under the
 * one lock in Process; initLocked() expects that lock to be held already, since a std::mutex
 * cannot be locked twice by one thread.
 */
#include "TestBase/source/vermin.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr const char* kAddSignature = "VerminRegistry::add(CVermin const *vermin)";

// The registry and the flag that lets one failed creation be reported. Built on
// first use, so it outlives every record that registers with it; the lock guards
// records made and listed on different threads at run time.
struct Process {
  std::mutex lock;
  std::optional<VerminRegistry::VerminVec> registry;
  bool reportCreation = true;
};

Process& process() {
  static Process p;
  return p;
}

// init() under the lock.
bool initLocked(Process& p) {
  if (p.registry) return true;
  try {
    p.registry.emplace();
    return true;
  } catch (const std::exception&) {
    if (p.reportCreation) std::fputs("Error initializing Vermin registry", stderr);
    p.reportCreation = false;
    return false;
  }
}

}  // namespace

std::size_t verminRank(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // Only a dot after the last slash starts an extension: "TestBase/source/zap.cpp" is looked up as
  // "TestBase/source/zap" and gives 6, while "a.b/c" stays whole.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) name = name.substr(0, dot);
  return static_cast<std::size_t>(std::find(kVerminOrder.begin(), kVerminOrder.end(), name) - kVerminOrder.begin());
}

CVermin::CVermin(const char* file, const char* revision) {
  try {
    if (file != nullptr) name_.emplace(file);
    if (revision != nullptr) version_.emplace(revision);
  } catch (const std::bad_alloc&) {
    // A failure on the second text discards the first too, and returning here skips add(); the
    // destructor's removeEntry() then finds nothing to erase.
    name_.reset();
    version_.reset();
    std::fputs("Vermin encountered memory allocation error\n", stderr);
    if (file != nullptr) std::fprintf(stderr, "+++File=%s\n", file);
    std::fputs("+++File not registered\n", stderr);
    return;
  }
  // Last, because add() ranks the record by name().
  VerminRegistry::add(this);
}

CVermin::~CVermin() {
  name_.reset();
  version_.reset();
  VerminRegistry::removeEntry(this);
}

const char* CVermin::name() const { return name_ ? name_->c_str() : "UndefinedName"; }
const char* CVermin::version() const { return version_ ? version_->c_str() : "UndefinedVersion"; }

void VerminRegistry::add(const CVermin* vermin) {
  if (vermin == nullptr) {
    std::fprintf(stderr, "%s: Received NULL PTR", kAddSignature);
    return;
  }
  Process& p = process();
  const std::lock_guard guard(p.lock);
  if (!initLocked(p)) return;
  try {
    // After every record of the same or an earlier rank.
    const std::size_t rank = verminRank(vermin->name());
    VerminVec& records = *p.registry;
    // With ranks 2, 6 and 109 present, a new 6 goes in before the 109; without a higher rank it
    // goes to the end.
    const auto at = std::find_if(records.begin(), records.end(),
                                 [rank](const CVermin* r) { return verminRank(r->name()) > rank; });
    records.insert(at, vermin);
  } catch (const std::exception&) {
    std::fprintf(stderr, "%s: Error adding vermin", kAddSignature);
  }
}

void VerminRegistry::log(int indent) {
  Process& p = process();
  const std::lock_guard guard(p.lock);
  if (!p.registry) return;
  try {
    // The lock is held throughout, so nothing called in this loop may create or destroy a CVermin:
    // that would wait for the same lock.
    for (const CVermin* record : *p.registry) {
      logIndent(indent);
      logn("%s, %s", record->version(), record->name());
    }
  } catch (const std::exception&) {
    fail("%s: Error accessing VerminVec", "VerminRegistry::log(int indent=0)");
  }
}

void VerminRegistry::fprintf() {
  Process& p = process();
  const std::lock_guard guard(p.lock);
  if (!p.registry) return;
  try {
    for (const CVermin* record : *p.registry) std::fprintf(stderr, "%s, %s\n", record->version(), record->name());
  } catch (const std::exception&) {
    std::fprintf(stderr, "%s: Error accessing VerminVec", "VerminRegistry::fprintf(void)");
  }
}

void VerminRegistry::removeEntry(const CVermin* vermin) {
  Process& p = process();
  const std::lock_guard guard(p.lock);
  if (!p.registry) return;
  VerminVec& records = *p.registry;
  const auto it = std::find(records.begin(), records.end(), vermin);
  if (it != records.end()) records.erase(it);
  // Also reached when `vermin` was not found, so a list made by init() and still empty goes too.
  if (records.empty()) p.registry.reset();
}

bool VerminRegistry::init() {
  Process& p = process();
  const std::lock_guard guard(p.lock);
  return initLocked(p);
}

bool VerminRegistry::exists() {
  Process& p = process();
  const std::lock_guard guard(p.lock);
  return p.registry.has_value();
}

VerminRegistry::VerminVec VerminRegistry::entries() {
  Process& p = process();
  const std::lock_guard guard(p.lock);
  // Copied under the lock, but the pointers are good only while their records live.
  return p.registry ? *p.registry : VerminVec{};
}
