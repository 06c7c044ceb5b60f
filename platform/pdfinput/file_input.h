// A PDF file as qpdf reads it: from an open file, through a window of the
// file kept in memory, so a document is never held in memory as a whole
// and reading stays about as fast as from a buffer (qpdf reads a few bytes
// at a time while it parses).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>

namespace platform::pdfinput {

class FileInput : public InputSource {
public:
    // Takes over `fd` (closed with the object); reads the file's bytes as
    // they are when the object is made, up to the size it has then.
    FileInput(std::string name, int fd);
    ~FileInput() override;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return pos_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { pos_ = 0; }
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char ch) override;

    qpdf_offset_t size() const { return size_; }

    // A second reader of the same bytes, with a position of its own (the
    // same file, even when its name now stands for another one); nullptr
    // when it cannot be made.
    std::shared_ptr<FileInput> reopen() const;

private:
    // The byte at `offset` (< size_), loading the window around it.
    char at(qpdf_offset_t offset);
    void load(qpdf_offset_t offset);

    std::string name_;
    int fd_ = -1;
    qpdf_offset_t size_ = 0;
    qpdf_offset_t pos_ = 0;
    std::vector<char> window_;
    qpdf_offset_t window_start_ = 0;
    size_t window_length_ = 0;
};

// A reader for the file open as `fd` (taken over); nullptr, with `fd`
// closed, when it is not a regular file.
std::shared_ptr<FileInput> open_file_input(std::string name, int fd);

}  // namespace platform::pdfinput
