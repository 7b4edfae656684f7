/*
 * Writes the trace line of one call in pieces: the name, a bracket, each argument in the form its
 * kind asks for, and the closing bracket. The switch is one process-wide atomic, tested by the
 * inline trace() before it calls write_trace, which does not look at it again.
 */
#include "OpenPVN/pvn_trace.h"

#include <atomic>

#include "OpenPVN/pvn_log.h"

namespace OpenPVN {
namespace {

std::atomic<bool> g_apiTrace{false};

}  // namespace

bool api_trace_enabled() noexcept { return g_apiTrace.load(std::memory_order_relaxed); }

// The exchange swaps and reads in one step, so two threads that set the flag together each get the
// value they replaced.
bool set_api_trace(bool on) noexcept { return g_apiTrace.exchange(on); }

void write_trace(const char* name, std::span<const TraceArg> args) {
  logp_notime("%s", name);
  if (args.empty()) {
    logn("%s", "()");
    return;
  }
  const char* lead = "(";
  for (const TraceArg& arg : args) {
    const char* label = arg.label();
    switch (arg.kind()) {
      case TraceArg::Kind::Byte:
        logn("%s%s=0x%x", lead, label, arg.number() & 0xFFu);
        break;
      case TraceArg::Kind::UInt16:
        logn("%s%s=0x%x", lead, label, arg.number() & 0xFFFFu);
        break;
      case TraceArg::Kind::Int16:
        // The constructor stored the value zero-extended; the cast to 16 bits brings the sign
        // back, so -1, held as 0xFFFF, prints as -1.
        logn("%s%s=%d", lead, label, static_cast<int>(static_cast<std::int16_t>(arg.number())));
        break;
      case TraceArg::Kind::Word32:
        logn("%s%s=0x%lx", lead, label, static_cast<unsigned long>(arg.number()));
        break;
      case TraceArg::Kind::Pointer:
        logn("%s%s=%p", lead, label, arg.pointer());
        break;
      case TraceArg::Kind::Text:
        if (arg.pointer() == nullptr)
          logn("%s%s=%s", lead, label, "<NULL PTR>");
        else
          logn("%s%s=\"%s\"", lead, label, static_cast<const char*>(arg.pointer()));
        break;
    }
    lead = ", ";
  }
  logn("%s", ")");
}

}  // namespace OpenPVN
