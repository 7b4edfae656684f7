#include "console/core/ConsoleEventSink.h"

ConsoleEventSink::~ConsoleEventSink() = default;

void ConsoleEventSink::showErrorBox(std::string, std::string) {}
