// ZConfig reads its file in text mode, 1023 bytes at most per read as the parser expects;
// messages go through the library log.
#include "ZConfig.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ProgramDir.h"
#include "agentpayload/agent_log.h"

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

// If ProgramDir leaves m_szDir empty, the file name alone is opened, relative to the current
// directory.
ZConfig::ZConfig() : m_bLoaded(0), m_pConf(nullptr) {
  znagent::ProgramDir(m_szDir, sizeof m_szDir);
  znagent::CopyTruncated(m_szFile, sizeof m_szFile, "Config.ini");
}

ZConfig::~ZConfig() { FreeConf(); }

void ZConfig::SetConfigFile(const std::string& name, std::string* previous) {
  // The cut copy is what gets compared, so setting the same overlong name twice does not drop the
  // entries. It is also taken before `previous` is written, so one string may serve as both
  // arguments.
  char stored[sizeof m_szFile];
  znagent::CopyTruncated(stored, sizeof stored, name.c_str());
  if (previous) *previous = m_szFile;
  if (std::strcmp(stored, m_szFile) == 0) return;
  m_bLoaded = 0;
  FreeConf();
  std::memcpy(m_szFile, stored, sizeof m_szFile);
}

bool ZConfig::ReadKeyValue(const std::string& section, const std::string& key, std::string& value) {
  if (!m_bLoaded && !ReadConfig()) return false;
  return m_pConf && m_pConf->Lookup(section, key, value);
}

bool ZConfig::ReadConfig() {
  // A read that found no entries leaves an empty object behind with m_bLoaded still 0; it is
  // released here before the next try.
  FreeConf();
  const std::string path = std::string(m_szDir) + m_szFile;
  if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    zncore::AgentLog("File [%s] Not Exit", path.c_str());
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
  if (!file) {
    zncore::AgentLog("fopen [%s] failed", path.c_str());
    return false;
  }
  m_pConf = new (std::nothrow) zncore::ConfEntries;
  if (!m_pConf) {
    zncore::AgentLog("ReadConfig : new CONF_T bytes failed");
    return false;
  }
  char line[zncore::kConfLineBuffer];
  while (std::fgets(line, sizeof line, file.get())) m_pConf->FeedLine(line);
  // A file without entries counts as not loaded: the lookup fails and the next one reads the file
  // again.
  m_bLoaded = m_pConf->empty() ? 0 : 1;
  return m_bLoaded != 0;
}

void ZConfig::FreeConf() {
  delete m_pConf;
  m_pConf = nullptr;
}
