#include "DomainPaths.h"

#include <cctype>

namespace znagent::accounts {

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  return true;
}

std::string DomainDn(const std::string& dnsDomain) {
  std::string dn;
  std::size_t start = 0;
  // The `<=` lets an empty last label through, so an empty domain gives "DC=" and "a." gives
  // "DC=a, DC=".
  while (start <= dnsDomain.size()) {
    std::size_t dot = dnsDomain.find('.', start);
    if (dot == std::string::npos) dot = dnsDomain.size();
    if (!dn.empty()) dn += ", ";
    dn += "DC=" + dnsDomain.substr(start, dot - start);
    start = dot + 1;
  }
  return dn;
}

bool IsLdapPath(const std::string& text) { return StartsWithNoCase(text, "LDAP://"); }

std::string ContainerDn(const std::string& root, const std::string& domainDn) {
  return root.empty() ? domainDn : root + ", " + domainDn;
}

std::string ContainerPath(const std::string& root, const std::string& domainDn) {
  return "LDAP://" + ContainerDn(root, domainDn);
}

std::string ObjectPath(const std::string& name, const std::string& root,
                       const std::string& domainDn) {
  if (IsLdapPath(name)) return name;
  return "LDAP://CN=" + name + ", " + ContainerDn(root, domainDn);
}

std::string SearchBase(const std::string& container, const std::string& domainDn) {
  return container.empty() ? "LDAP://" + domainDn : "LDAP://" + container + ", " + domainDn;
}

bool SplitForDelete(const std::string& name, const std::string& containerPath,
                    std::string& parent, std::string& relative) {
  if (!IsLdapPath(name)) {
    parent = containerPath;
    relative = "CN=" + name;
    return true;
  }
  const std::string rest = name.substr(7);
  const std::size_t comma = rest.find(',');
  if (comma == std::string::npos) return false;
  relative = rest.substr(0, comma);
  parent = "LDAP://" + rest.substr(comma + 1);
  return true;
}

std::string MemberOfPrefix(const std::string& group) {
  std::string text = group.substr(0, group.find(','));
  if (IsLdapPath(text)) text = text.substr(7);
  const std::size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first);
  std::string upper;
  for (char c : text) upper += Upper(c);
  if (upper.find("CN=") == std::string::npos) text = "CN=" + text;
  // The comma closes the name: "CN=g," does not match a value that begins "CN=g2,".
  return text + ",";
}

}  // namespace znagent::accounts
