// The client's language libraries (languages/znresource_en.dll, _cn.dll, _hk.dll) and the
// process-wide "current resource module" that string loads, dialogs and menus come from.
// We have no framework to keep that handle, so this library keeps it; the connector reuses it.
#pragma once

#include "win/handles/handles.h"

#include <string>

// Loads the library for the index (1 simplified Chinese, 2 traditional Chinese, anything
// else English) from programFolder\languages and makes it the current resource module.
// One library stays loaded per process: a change of language frees the previous one.
// Answers the library, or null when it cannot be loaded; then nothing changes, so before
// any successful load the program module stays current.
HMODULE load_language_library(const std::wstring& programFolder, int languageIndex);

// The loaded language library, or the program module when none is loaded.
HINSTANCE resource_module();

// Frees the language library; the program module becomes current again.
void unload_language_library();

// The text of a string id from the current resource module; an id missing (or empty) there
// comes from the program module's own table, which holds the English texts.
std::wstring load_text(UINT id);

// The text of a string id from one module; empty when the module has no such string.
std::wstring load_text_from(HINSTANCE module, UINT id);

// File name of the library for an index, relative to the program folder.
std::wstring language_library_path(int languageIndex);
