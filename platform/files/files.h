// Files as the suite's code sees them: Win32 file calls, the file system
// object, the private-profile (INI) functions and the ASCII text stream.
// Every path is a Windows path (see platform/core).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// ---------------------------------------------------------- Win32 file calls

constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE = 0x4;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_PATH_NOT_FOUND = 3;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_SHARING_VIOLATION = 32;
constexpr long ERROR_FILE_EXISTS = 80;
constexpr long ERROR_NOT_SAME_DEVICE = 17;
constexpr long ERROR_DISK_FULL = 112;
constexpr long ERROR_DIR_NOT_EMPTY = 145;
constexpr long ERROR_FILENAME_EXCED_RANGE = 206;
constexpr long ERROR_DIRECTORY = 267;
constexpr long ERROR_STOPPED_ON_SYMLINK = 681;

// What tells one file from every other: its size, its device and its
// number there (kept by a rename within the device).
struct FileIdentity {
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class Folder;

// An open file (CreateFile). Sharing is honoured between the suite's own
// processes: a file opened with no sharing cannot be opened again until it
// is closed (advisory locks).
class File {
public:
    File() = default;
    ~File();
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // CreateFile; false with last_error() set on failure. A disposition
    // that creates (CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS) never goes
    // through a symbolic link under the name, one pointing nowhere too
    // (ERROR_FILE_EXISTS or ERROR_STOPPED_ON_SYMLINK).
    bool open(std::string_view path, uint32_t access, uint32_t share, uint32_t disposition);
    // The same for a name in a folder open as a handle (see folder.h); the
    // name is never followed as a symbolic link, whatever the disposition.
    bool open_at(const Folder& folder, std::string_view name, uint32_t access, uint32_t share,
                 uint32_t disposition);
    bool is_open() const { return fd_ >= 0; }
    // The handle, for calls that take one (-1 when none is open).
    int handle() const { return fd_; }
    // ReadFile / WriteFile: false on failure; `done` gets the bytes moved.
    bool read(void* buf, size_t n, size_t& done);
    bool write(const void* buf, size_t n, size_t& done);
    // FlushFileBuffers: forces the data to disk, except for a file in one of
    // the machine's temporary folders, which lives for one run and is made
    // again from its source: that one stays in the page cache.
    bool flush();
    bool close();          // CloseHandle
    int64_t size() const;  // GetFileSize (-1 on failure)
    bool seek(int64_t offset);
    bool truncate_here();  // SetEndOfFile
    long last_error() const { return error_; }
    // The open file's identity (see FileIdentity); nullopt when none is open.
    std::optional<FileIdentity> identity() const;
    // The whole file from its start, read through this handle.
    std::optional<std::vector<uint8_t>> read_whole();

private:
    bool open_in(int folder, const char* name, bool follow, bool temporary, uint32_t access, uint32_t share,
                 uint32_t disposition);

    int fd_ = -1;
    long error_ = 0;
    bool temporary_ = false;
};

// The calling thread's last error of the calls below that report one
// (write_all_atomic, CopyFile, DeleteFile, WritePrivateProfileString):
// ERROR_SHARING_VIOLATION when the file is held open with no sharing.
long GetLastError();

// Whole-file helpers.
std::optional<std::vector<uint8_t>> read_all(std::string_view path);
// Replaces the file's content through a temporary file and a rename, so a
// reader sees the old or the new content, never a mix. Creates no folders.
// A file of the account's own held open with no sharing is left as it is
// and the call fails; so is a read-only file of its own
// (ERROR_ACCESS_DENIED), as every replacing writer here leaves it (see
// replace.h). A file another account put under the name lends the new one
// nothing: neither its mode, nor a lock or read-only state that would keep
// the name from being written. The temporary file's name is one nobody can
// take in advance.
bool write_all_atomic(std::string_view path, const void* data, size_t n);
inline bool write_all_atomic(std::string_view path, std::string_view text) {
    return write_all_atomic(path, text.data(), text.size());
}
// The same for content made piece by piece: `fill` hands each piece to
// the writer it is given (which returns false once a write failed); the
// file is replaced only when every piece was written and `fill` returns
// true (`fill` must not throw). Content too large to build in memory first
// is written this way.
using ChunkWriter = std::function<bool(std::string_view)>;
bool write_all_atomic_from(std::string_view path, const std::function<bool(const ChunkWriter&)>& fill);
// The process id in the name of an atomic writer's temporary file
// ("<name>.~<process id>-<n>"); nullopt for any other name. A writer that
// ended before renaming its file leaves it behind under that name.
std::optional<uint32_t> AtomicWriterOf(std::string_view name);
bool append_all(std::string_view path, std::string_view text);

// A file kept open for appending, as a log is: each append is one write
// at the file's end and reaches the file at once. Before each append the
// name is looked at again: when it names another file by now (the kept
// one was renamed away, deleted or replaced, as a log's rotation by any
// process does), the file of that name is opened, and created when
// missing. Each append honours the sharing of other holders as a handle
// opened with read and write sharing does: a file someone holds with no
// sharing is refused (ERROR_SHARING_VIOLATION), and no append keeps
// others from holding it so between appends.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Appends the text to the file; false on failure (last_error()).
    bool append(std::string_view path, std::string_view text);
    // The size of the file after the last append; -1 when not known.
    int64_t size() const { return size_; }
    long last_error() const { return error_; }
    void close();

private:
    std::string path_;  // as given
    std::string host_;
    int fd_ = -1;
    uint64_t device_ = 0, inode_ = 0;
    int64_t size_ = -1;
    long error_ = 0;
};

// A cross-process lock named after a file (kept in the machine folder, not
// beside the file): holds while in scope, against other processes and other
// threads of this one (the holding thread may take it again). For
// read-modify-write of shared files such as INI files;
// WritePrivateProfileString takes it by itself.
class FileLock {
public:
    explicit FileLock(std::string_view path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::string key_;
    int fd_ = -1;
};

// ------------------------------------------------ Scripting.FileSystemObject

bool FileExists(std::string_view path);
bool FolderExists(std::string_view path);
// CreateFolder: the parent must exist; false when it exists already.
bool CreateFolder(std::string_view path);
// CopyFile(source, target, overwrite). A target ending in '\' is a folder.
// Without overwrite the copy fails with ERROR_FILE_EXISTS when the target
// exists, also when it comes into being while the copy is made: a file put
// there by another process is never replaced.
bool CopyFile(std::string_view source, std::string_view target, bool overwrite = true);
// DeleteFile(path, force): force deletes read-only files too. A file held
// open with no sharing is not deleted (ERROR_SHARING_VIOLATION).
bool DeleteFile(std::string_view path, bool force = false);
bool MoveFile(std::string_view source, std::string_view target);
// MoveFileEx: renames a file. With MOVEFILE_REPLACE_EXISTING an existing
// target is replaced (not one held open with no sharing:
// ERROR_SHARING_VIOLATION); without it the move fails with
// ERROR_FILE_EXISTS when the target exists, also when it comes into being
// while the move is made: a file put there by another process is never
// replaced. With MOVEFILE_COPY_ALLOWED a target on another file system gets
// a copy (through a temporary file and a rename, under the same rule) and
// the source is deleted after it. A failed move leaves the source in place.
constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
bool MoveFileEx(std::string_view source, std::string_view target, uint32_t flags);
bool DeleteFolder(std::string_view path);
// GetFile(path).Size; nullopt when missing.
std::optional<int64_t> FileSize(std::string_view path);
// GetFolder(path).Files: the names (not paths) of the files, sorted.
std::optional<std::vector<std::string>> FolderFiles(std::string_view path);
// The names of everything in a folder (files, folders, symbolic links),
// sorted; nullopt when it is no folder.
std::optional<std::vector<std::string>> FolderEntries(std::string_view path);
// True when anything stands under the name, looked at without following a
// symbolic link: a file, a folder, a link (also one that points nowhere),
// or a name that cannot be looked at.
bool NameTaken(std::string_view path);
// True when the name is a symbolic link (not followed).
bool IsSymbolicLink(std::string_view path);
// The identity of the plain file under the name (see FileIdentity);
// nullopt when the name holds none (a link is not followed).
std::optional<FileIdentity> IdentityOf(std::string_view path);
// Why the folder a Windows path names cannot serve as a folder private to
// the account the process runs as, in words: it is missing or no folder,
// it belongs to another account, other accounts may read, write or enter
// it (Folder::not_private), or a folder on the way to it inside the
// machine folder (the machine folder too) belongs to another account or
// other accounts may write it, so that they could put another folder in
// its place. nullopt when it can.
std::optional<std::string> PrivateFolderProblem(std::string_view path);
// Read-only attribute (as the file system object sees it).
bool SetReadOnly(std::string_view path, bool read_only);

// ------------------------------------------------ private-profile functions

// GetPrivateProfileString. `section` nullopt lists the section names,
// `key` nullopt lists the keys of the section (each followed by '\0', the
// list ends with another '\0'). Returns the characters copied, as Windows
// does for a buffer of `size` characters (values are cut to size - 1,
// lists to size - 2 with two final NULs). A missing file, section or key
// gives the default (trailing blanks removed). Names are case-insensitive.
uint32_t GetPrivateProfileString(std::optional<std::string_view> section,
                                 std::optional<std::string_view> key,
                                 std::string_view default_value, std::string& out,
                                 uint32_t size, std::string_view file);
// The convenience form: the value as text (buffer of 2048 characters).
std::string profile_string(std::string_view section, std::string_view key,
                           std::string_view default_value, std::string_view file);
// GetPrivateProfileSection: "k=v\0k=v\0\0" in `out` (the section's lines as
// they stand, comments left out); returns the characters copied.
uint32_t GetPrivateProfileSection(std::string_view section, std::string& out, uint32_t size,
                                  std::string_view file);
// GetPrivateProfileInt.
uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value,
                              std::string_view file);
// WritePrivateProfileString. key nullopt deletes the section, value nullopt
// deletes the key. The file is created when missing; other lines and
// comments are kept. The whole file is replaced atomically.
bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, std::string_view file);

// WritePrivateProfileString for several keys of one section, in order, as
// one change of the file: read once and replaced once, through one
// temporary file and a rename, leaving the same content as the writes one
// by one would. A key nullopt deletes the section, a value nullopt the key.
struct ProfileKey {
    std::optional<std::string> key;
    std::optional<std::string> value;
};
bool WritePrivateProfileKeys(std::string_view section, const std::vector<ProfileKey>& keys, std::string_view file);
// The text an INI file holding `text` has after WritePrivateProfileKeys:
// for a writer that keeps the file's text itself and writes it whole.
std::string ProfileTextWithKeys(std::string_view text, std::string_view section, const std::vector<ProfileKey>& keys);

// The Windows profile (win.ini in the Windows folder).
std::string win_ini_path();
uint32_t GetProfileString(std::string_view section, std::optional<std::string_view> key,
                          std::string_view default_value, std::string& out, uint32_t size);
bool WriteProfileString(std::string_view section, std::optional<std::string_view> key,
                        std::optional<std::string_view> value);

// --------------------------------------------------------------- ADODB.Stream

// Type 2 text stream with Charset "US-ASCII": LoadFromFile then ReadText.
// Bytes above 127 come back with the high bit cleared, as the stream does.
// nullopt when the file cannot be read.
std::optional<std::string> read_text_us_ascii(std::string_view path);

}  // namespace platform::files
