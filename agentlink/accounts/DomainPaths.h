// Directory paths of the domain's objects, formed in ANSI from the machine's DNS domain name
// and the library's directory root.
#pragma once
#include <string>

namespace znagent::accounts {

// "a.b.c" -> "DC=a, DC=b, DC=c".
std::string DomainDn(const std::string& dnsDomain);
// True when the text begins with "LDAP://" in any case.
bool IsLdapPath(const std::string& text);
// "LDAP://" + root + ", " + domain DN (no root: "LDAP://" + domain DN).
std::string ContainerPath(const std::string& root, const std::string& domainDn);
// The container's distinguished name: the container path without "LDAP://".
std::string ContainerDn(const std::string& root, const std::string& domainDn);
// The name itself when it is a path, else "LDAP://CN=" + name + ", " + root + ", " + domain DN.
std::string ObjectPath(const std::string& name, const std::string& root,
                       const std::string& domainDn);
// The search base of a container text (empty: the domain itself).
std::string SearchBase(const std::string& container, const std::string& domainDn);

// A deletion's parent and relative name: "LDAP://CN=x, rest" gives ("LDAP://rest", "CN=x")
// (blanks after the comma kept, as the directory ignores them); a plain name gives the
// container and "CN=" + name. False for a path without a comma.
bool SplitForDelete(const std::string& name, const std::string& containerPath,
                    std::string& parent, std::string& relative);

// The group text of a membership search reduced to the start of a "memberOf" value:
// "LDAP://CN=g, CN=Users, ..." and "g" both give "CN=g,".
std::string MemberOfPrefix(const std::string& group);

// Case-insensitive "begins with" over ANSI letters.
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

}  // namespace znagent::accounts
