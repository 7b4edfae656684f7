/*
 * Sends each message to one process-wide hook, kept in an atomic so that it can be replaced while
 * other threads show alerts. Null is stored as the standard-error printer, so a hook is always
 * there to call.
 */
#include "platform/Alert.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

void toStandardError(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

std::atomic<AlertHook> installedHook{&toStandardError};

}  // namespace

AlertHook setAlertHook(AlertHook hook) { return installedHook.exchange(hook != nullptr ? hook : &toStandardError); }

void showAlert(const std::string& title, const std::string& text) { installedHook.load()(title, text); }

}  // namespace platform
