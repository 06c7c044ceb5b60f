// The user list `user.ini` (section `user`: name=mail address; section
// `email`: address=name) and the directory mail lookup for new job owners.
//
// Each deliverable keeps its own in-memory list and directory cache; all of
// them share the one file, whose read-modify-write holds a file lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::directory {
class Object;
}

namespace myuser {

// The owner's entry in section `user` ("" when the name is "" or not
// listed). The caller's name comes back trimmed.
std::string get_user_mail(std::string& user);
// Adds the owner to the list (looking the address up in the directory when
// the name is new to this process) and returns the index of the last name.
// The caller's name comes back trimmed and lower-cased.
int32_t register_user(std::string& user);
// Fills the in-memory list from section `user` of the file.
void load_user_list();
// Index of the name in the in-memory list, -1 when absent. The caller's name
// comes back trimmed and lower-cased.
int32_t find_user(std::string& user);
// Finds the path of user.ini once (setting `path`, else the deliverable's
// folder; a `path` ending in ".ini" is the file itself).
void locate_user_ini();
// The path located (empty before locate_user_ini).
const std::string& user_ini_path();

// The section's "k=v\0k=v\0" text (32,768-character buffer).
std::string ini_read_section(std::string_view section, std::string_view file);
// That text split at NUL characters (the last element is the empty text
// after the final NUL); no elements for an empty section.
std::vector<std::string> ini_section_lines(std::string_view section, std::string_view file);
// Writes one INI value with trimmed texts (the caller's too); an empty value
// deletes the key, an empty key the section. Line breaks (and NUL) are
// removed from all texts and '=', '[' and ']' from the key, so a value taken
// from outside cannot add lines or keys; a key left empty by that removal
// writes nothing (it never deletes the section).
void ini_write_plain(std::string& section, std::string& key, std::string& value, std::string& file);
void ini_write_plain(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file);
// As fileapi::ini_read.
std::string ini_read(std::string_view section, std::string_view key, std::string_view default_value,
                     std::string_view file);

// The directory's mail address of the user, "default" when the account
// cannot be read, "" when none is found or there is no directory.
std::string lookup_mail_in_directory(std::string_view user);
// Searches the container (depth first) for the account; leaves the finding
// in the directory cache.
void search_directory_container(const platform::directory::Object& container, std::string_view user);

// Stores the signing certificate's address as the owner's entry (section
// `user`) and the reverse line (section `email`). Both texts come back
// trimmed and lower-cased.
void remember_user_email(std::string& user, std::string& email);

// Forgets the module state as a new process would start (tests).
void reset_state_for_tests();

}  // namespace myuser
