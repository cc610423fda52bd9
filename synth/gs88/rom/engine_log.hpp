#pragma once
// Log lines of the SC-88Pro engine. The host may route them; without a sink they go to the standard error stream.

namespace gs88 {

using LogSink = void (*)(const char* line);

void setLogSink(LogSink sink);
void logLine(const char* line);

}  // namespace gs88
