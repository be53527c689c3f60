// AgentLink's own messages: every message of the library (the portable codecs and parsers
// included, through zncore's message hook) goes to one ZLog target that a program sets. With no
// target nothing is logged.
#pragma once

class ZLog;

namespace znagent {

// Sets the target (not owned) under the log lock; null switches logging off. SetDllLog is this.
void SetLibraryLog(ZLog* log);

// Formats with printf rules, prints the text to standard output and writes it to the target
// with message level 2 and type 2 for this one line (the target's own values are restored).
void LibraryLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace znagent
