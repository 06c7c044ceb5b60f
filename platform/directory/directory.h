// The Windows domain's directory as the suite reads it ("LDAP://" objects),
// served by an LDAP server through OpenLDAP's client library.
//
// The server is a machine setting of the platform layer:
//   directory_uri                 e.g. ldap://dc.example.org or ldaps://...
//   directory_bind_dn             optional bind identity (anonymous when empty)
//   directory_bind_password_file  file holding that identity's password; it
//                                 must be readable by its owner only
// With no directory_uri there is no directory: every get_object fails.
// A password is sent over plain ldap:// only to a loopback server; other
// servers need ldaps:// or a successful StartTLS.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::directory {

class Session;

// One directory object (an ADSI object seen through LDAP).
class Object {
public:
    Object() = default;
    bool valid() const { return session_ != nullptr; }
    // "LDAP://<dn>" ("LDAP://RootDSE" for the root).
    std::string path() const;
    const std::string& dn() const { return dn_; }
    // The object's class as ADSI names it: its structural object class
    // ("user", "organizationalUnit", "container", "domainDNS", ...).
    const std::string& Class() const { return class_; }
    // The values of an attribute (names compare case-insensitively). False
    // when the object has no such value: reading it is an error.
    bool get(std::string_view attribute, std::vector<std::string>& values) const;
    // The first value of an attribute; false as for get.
    bool get(std::string_view attribute, std::string& value) const;
    // The objects directly below this one, in the order the server gives
    // them. False when the enumeration fails.
    bool children(std::vector<Object>& out) const;

private:
    friend class Session;
    std::shared_ptr<Session> session_;
    std::string dn_;
    bool root_ = false;
    std::string class_;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes_;
};

// GetObject("LDAP://RootDSE") or GetObject("LDAP://<distinguished name>").
// False (with `error` holding a reason) when no directory is configured,
// the server cannot be reached or refuses the bind, or the object is missing.
bool get_object(std::string_view adspath, Object& out, std::string* error = nullptr);

// True when a directory server is configured on this machine.
bool configured();

}  // namespace platform::directory
