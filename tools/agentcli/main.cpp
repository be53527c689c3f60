// agentcli: ZAgent's file operations from the command line, for the system tests and the demo.
// Talks to the agent at HOST:PORT ("-" "-" runs the work in-process) through AgentLink.dll.
//
//   agentcli HOST PORT upload SOURCE TARGET RECURSIVE
//   agentcli HOST PORT copy SOURCE TARGET COPY-ON-AGENT RECURSIVE [SITE SITE-PORT]
//   agentcli HOST PORT list PATTERN            one "name<TAB>flag" line per entry
//   agentcli HOST PORT exist PATH...           one "exists<TAB>directory" line per path
//   agentcli HOST PORT icons PROGRAM ICON
//   agentcli HOST PORT imagedir
//   agentcli wait-event NAME MILLISECONDS      waits for a named event
//   agentcli set-event NAME                    sets a named event (agentd's stop)
//
// The last line is "result=R code=C"; the exit code is 0 when R is 1, else 3 (1: bad usage).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZAgent.h"
#include "win/handles/handles.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: agentcli HOST PORT upload|copy|list|exist|icons|imagedir ...\n"
               "       agentcli wait-event NAME MS | set-event NAME\n");
  return 1;
}

int Events(int argc, char** argv) {
  const std::string verb = argv[1];
  znwin::unique_handle event(::CreateEventA(nullptr, TRUE, FALSE, argv[2]));
  if (!event) return 2;
  if (verb == "set-event") return ::SetEvent(event.get()) ? 0 : 2;
  if (argc < 4) return Usage();
  return ::WaitForSingleObject(event.get(), static_cast<DWORD>(std::atol(argv[3]))) ==
                 WAIT_OBJECT_0
             ? 0
             : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && (std::string(argv[1]) == "wait-event" || std::string(argv[1]) == "set-event"))
    return Events(argc, argv);
  if (argc < 4) return Usage();
  ZAgent agent;
  if (std::string(argv[1]) != "-") agent.SetAgentSite(argv[1], argv[2]);
  const std::string verb = argv[3];
  std::vector<std::string> args(argv + 4, argv + argc);
  int result = 0;
  if (verb == "upload" && args.size() == 3) {
    result = agent.UploadFiles(args[0], args[1], std::atoi(args[2].c_str()), INVALID_SOCKET,
                               nullptr, nullptr);
  } else if (verb == "copy" && (args.size() == 4 || args.size() == 6)) {
    if (args.size() == 6) agent.SetFilesCopySite(args[4], std::atoi(args[5].c_str()));
    result = agent.FilesCopy(args[0], args[1], std::atoi(args[2].c_str()),
                             std::atoi(args[3].c_str()), INVALID_SOCKET, nullptr);
  } else if (verb == "list" && args.size() == 1) {
    std::vector<FileAttrA> out;
    result = agent.DirList(args[0], out);
    for (const auto& f : out) std::printf("%s\t%d\n", f.name.c_str(), f.isDirectory);
  } else if (verb == "exist" && !args.empty()) {
    std::vector<ExistAttr> out;
    result = agent.IsFileExist(args, out, INVALID_SOCKET, nullptr);
    for (const auto& e : out) std::printf("%d\t%d\n", e.exists, e.isDirectory);
  } else if (verb == "icons" && args.size() == 2) {
    std::vector<std::string> programs = {args[0]}, icons = {args[1]};
    result = agent.CreateIcons(programs, icons);
  } else if (verb == "imagedir" && args.empty()) {
    std::string dir;
    result = agent.GetImageDirectory(dir);
    std::printf("%s\n", dir.c_str());
  } else {
    return Usage();
  }
  std::printf("result=%d code=%lu\n", result, static_cast<unsigned long>(agent.GetErrorCode()));
  return result == 1 ? 0 : 3;
}
