/*
 * Holds the defaults of the optional operations, so a sink has to implement only post(); the
 * default postAll moves the events into it in order.
 */
#include "console/core/ConsoleEventSink.h"

#include <utility>

ConsoleEventSink::~ConsoleEventSink() = default;

void ConsoleEventSink::postAll(std::vector<ConsoleEvent> events) {
  for (ConsoleEvent& event : events) post(std::move(event));
}

void ConsoleEventSink::showErrorBox(std::string, std::string) {}

bool ConsoleEventSink::takeSessionLines(int, MessageLineBuffer&, std::size_t) { return false; }

bool ConsoleEventSink::clearSessionLines(int) { return false; }
