// Internal helpers of the ZAgent members: one task over the agent, and the failure of work this
// build does not carry out in-process.
#pragma once
#include <memory>
#include <string>

#include "AgentTypes.h"

class ZAgent;

namespace znagent {

// A payload block from the task codecs (array new), given back with ZTask::FreeResult.
struct BlockDeleter {
  void operator()(unsigned char* p) const;
};
using OwnedBlock = std::unique_ptr<unsigned char, BlockDeleter>;

// The settings a task request carries, taken from a ZAgent.
struct AgentSite {
  std::string host;
  std::string port;
  int workEnv = 0;
  std::string root;
};
AgentSite SiteOf(ZAgent& agent);

// Sends task `id` with `block` (null: nothing queued) on `s` (INVALID_SOCKET: a new connection
// to the site) and decodes the answer into `out`. Returns false when the request could not be
// sent, with the system's last-error value in `code`; otherwise true with GetTaskResult's code.
// Never throws.
bool RunAgentTask(const AgentSite& site, DWORD id, const unsigned char* block, DWORD blockLength,
                  void* out, SOCKET s, const HTTP_FUN* hooks, DWORD& code);

// Logs the operation as not available and sets the system's last-error value to
// ERR_TASK_NOT_AVAILABLE; returns that code.
DWORD NotAvailableHere(const char* operation);

}  // namespace znagent
