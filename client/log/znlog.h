// Diagnostic log of the client and the connector: one text file in the program folder
// ("znclient.log" / "znconnector.log"), one line per call, for support staff.
//
//   [<n>:<MM_DD hh_mm_ss_mmm>][thread: <id>]<message>
//   [<n>:<MM_DD hh_mm_ss_mmm>][thread: <id>]<message> ###### <code> - <system text>
//
// Messages read "operation|condition|details". Nothing is written (and the caller's last
// error is left alone) while the "Debug" level is 0. Otherwise every call clears the
// calling thread's last error. Each entry point numbers its own lines. The file is opened,
// appended to and closed for every line; once it grows beyond 2 MiB it is moved aside to
// "<name><yyyy_MM_dd hh_mm_ss_mmm>.log" and the next line starts a new file.
//
// Any thread may log: one process-wide lock serialises whole lines.
#pragma once
#include <cstdint>
#include <string>

namespace znlog {

inline constexpr std::uint32_t kRotateAbove = 2097152;
inline constexpr int kMessageChars = 1023;  // longer messages are cut

// The file every line goes to. Set once at start-up, before other threads log.
void set_path(const std::wstring& path);
// Program folder + "\" + file_name.
void set_file_in_program_folder(const wchar_t* file_name);
std::wstring path();

// The "Debug" key of Config.ini; 0 turns logging off (the default).
void set_debug(int level);
int debug_level();

// Copy each line to standard output too (the default; seen only with a console).
void set_echo(bool on);

// printf-style, ANSI code page.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style, UTF-16 (%s and %ls take wide strings, %hs narrow ones). Adds the calling
// thread's last error code and its system text when that code is not 0.
void log_syserr(const wchar_t* format, ...);

// Routes the portable core's reports into this log.
void install_core_sink();

}  // namespace znlog
