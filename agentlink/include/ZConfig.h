// ZConfig: reader of a sectioned key=value file (by default "Config.ini" in the program's
// folder). The file is read once, at the first lookup after construction or after the name
// changed; the parsing and lookup rules are those of zncore::ConfEntries.
#pragma once
#include <string>

#include "AgentLinkExport.h"
#include "agentconfig/config_parser.h"

class AGENTLINK_API ZConfig {
 public:
  ZConfig();
  ~ZConfig();
  ZConfig(const ZConfig&) = delete;
  ZConfig& operator=(const ZConfig&) = delete;

  // A name that differs (case-sensitive) from the current one drops what was read; the old
  // name goes to `previous` when given. At most 255 characters are kept.
  void SetConfigFile(const std::string& name, std::string* previous);
  // True when a line with the key was found (see zncore::ConfEntries::Lookup).
  bool ReadKeyValue(const std::string& section, const std::string& key, std::string& value);

 private:
  bool ReadConfig();
  void FreeConf();

  int m_bLoaded;
  char m_szDir[256];   // program folder with its trailing backslash
  char m_szFile[256];  // file name, relative to m_szDir
  // One owned pointer, so the object has the size programs built against the published
  // layout expect; null until the file is read.
  zncore::ConfEntries* m_pConf;
};
