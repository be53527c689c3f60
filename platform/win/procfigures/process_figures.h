// What the running process holds of the system's resources, for the long-run checks: its
// kernel handles, GDI and USER objects and private bytes. Each figure says whether the system
// told it (Wine answers some of these calls with nothing), so a report never shows a guess
// as a measurement.
#pragma once
#include <cstdint>
#include <string>

namespace znwin {

struct process_figures {
  std::uint32_t handles = 0;
  std::uint32_t gdi_objects = 0;
  std::uint32_t user_objects = 0;
  std::uint64_t private_bytes = 0;
  bool handles_known = false;
  bool private_known = false;
};

process_figures current_process_figures() noexcept;

// "handles:N|gdi:N|user:N|private:N" ("-" for a figure the system did not give; GDI and
// USER objects of 0 are taken as not counted).
std::string figures_text(const process_figures& f);

}  // namespace znwin
