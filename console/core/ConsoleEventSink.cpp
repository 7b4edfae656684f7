#include "console/core/ConsoleEventSink.h"

#include <utility>

ConsoleEventSink::~ConsoleEventSink() = default;

void ConsoleEventSink::postAll(std::vector<ConsoleEvent> events) {
  for (ConsoleEvent& event : events) post(std::move(event));
}

void ConsoleEventSink::showErrorBox(std::string, std::string) {}
