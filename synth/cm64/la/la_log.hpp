#pragma once
// Log lines of the LA part. The host may route them; without a sink they go to the standard error stream.

using LaLogSink = void (*)(const char* line);

void la_set_log_sink(LaLogSink sink);
void la_log(const char* line);
