// Narrow (ANSI) records of the agent library, shared by the payload codecs and AgentLink's
// public interface. Only standard types, so the same definitions serve the portable core and
// the exported API (which adds the wide forms next to them).
#pragma once
#include <string>
#include <vector>

struct ZNUserInfoA {
  std::string name;
  std::string description;

  bool operator==(const ZNUserInfoA&) const = default;
};

struct ZNUserGroupA {
  std::string groupName;

  bool operator==(const ZNUserGroupA&) const = default;
};

// firstText and thirdText are set by the agent service and carried through unchanged.
struct ZNSessionA {
  int sessionId = 0;
  std::string firstText;
  std::string macAddress;
  std::string thirdText;
  std::string clientIp;

  bool operator==(const ZNSessionA&) const = default;
};

// sessionId is 0 for printers not bound to a session.
struct ZNPrinterA {
  int sessionId = 0;
  std::string printerName;

  bool operator==(const ZNPrinterA&) const = default;
};

struct FileAttrA {
  std::string name;
  int isDirectory = 0;  // 1 or 0

  bool operator==(const FileAttrA&) const = default;
};

struct ExistAttr {
  int exists = 0;
  int isDirectory = 0;

  bool operator==(const ExistAttr&) const = default;
};

struct ZPrivilege {
  std::vector<std::string> privileges;

  bool operator==(const ZPrivilege&) const = default;
};
