// The few texts the connector shows itself (the gateway tunnel's failures). They come from
// the client's language library for the connector's language number, loaded when a text is
// first needed and kept loaded; without the library, from the connector's own string table,
// which holds the English texts under the same ids.
#pragma once
#include "win/handles/handles.h"  // brings <winsock2.h> before <windows.h>

#include <string>

namespace znconnector {

class ConnectorTexts {
 public:
  ConnectorTexts(std::wstring program_folder, int language)
      : folder_(std::move(program_folder)), language_(language) {}
  std::wstring text(UINT id) const;

 private:
  std::wstring folder_;
  int language_;
};

}  // namespace znconnector
