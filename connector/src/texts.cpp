#include "texts.h"

#include "app/language.h"

namespace znconnector {

std::wstring ConnectorTexts::text(UINT id) const {
  // A library that does not load leaves the program's own table current; load_text falls
  // back to it for an id the library lacks, too.
  load_language_library(folder_, language_);
  return load_text(id);
}

}  // namespace znconnector
