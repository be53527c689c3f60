// The local side of printing: profile values, the default printer and its per-user settings,
// the user form table file, finding and starting the PDF reader.
#pragma once
#include "win/handles/handles.h"

#include <string>
#include <vector>

#include "features/printing/print_worker.h"

namespace znclient::printing {

std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& w);

int profile_int(const print_setup& s, const wchar_t* key, int fallback);
void write_profile_int(const print_setup& s, const wchar_t* key, int value);

// The system default printer; empty when there is none.
std::wstring default_printer();
bool set_default_printer(const std::wstring& name);
// Local and connected printers.
std::vector<std::wstring> printer_names();
inline bool is_platform_printer(const std::wstring& name) { return name.find(L"Inkbridge@") != std::wstring::npos; }

// "userform.ini" of the program folder.
std::vector<zncore::printing::user_form> read_user_forms(const print_setup& s);
bool append_user_form(const print_setup& s, const zncore::printing::user_form& f);

// The paper number of the printer's current settings (per-user, else the driver's); 0 when
// unreadable.
int current_paper(const std::wstring& printer);

struct print_request {
  std::uint32_t paper_mode = 0;
  std::string form_name;  // narrow, as in the table
  std::int16_t paper_size = 0, orientation = 0, copies = 0;
  form_geometry geometry;
};
// Paper, orientation and copies of the default printer's per-user settings as the job asks;
// asks the browser for CDlgPms when the form is unknown. False when the user cancelled it:
// the job ends there.
bool prepare_default_printer(const print_setup& s, const print_request& r, HWND browser);

struct reader {
  std::wstring path;  // empty: none installed
  int kind = 0;       // 0 Foxit-type, 1 Adobe-type
};
reader find_reader(const print_setup& s);

// Starts the reader; `silent` prints on the default printer, otherwise opens the document.
// Fills `process` with the started process (not waited for).
bool start_reader(const reader& r, const std::wstring& document, bool silent, znwin::unique_handle& process,
                  DWORD& process_id);

}  // namespace znclient::printing
