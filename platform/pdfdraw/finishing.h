// Inner parts of the drawing library: the pass that turns cairo's output
// into the finished document.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace platform::pdfdraw::detail {

class KeptPaths;

// Rewrites the PDF that `drawn` reads (cairo's output) into a new file of
// this process's own beside `target` ("<target>.~<pid>-<n>", which it
// returns; nothing is left of it when it fails), one object at a time, each let go once it is written, so the document's
// objects are never all held in memory together:
//  - `fill_info` sets the entries of the document information dictionary
//    (made when the document has none);
//  - with `compress`, streams without a filter are compressed; without it,
//    every stream qpdf can decode is written decoded (others as they are);
//  - stream lengths are written in the stream dictionaries, the length
//    objects cairo writes are left out, other object numbers are kept;
//  - the trailer gets a new file identifier;
//  - with `kept`, the content of each page it kept paths for is written
//    with their stand-ins replaced by the paths (ContentSplice).
// Throws on damaged input or when the file cannot be written.
std::filesystem::path write_finished(const std::shared_ptr<InputSource>& drawn, const std::filesystem::path& target,
                                     const std::function<void(QPDFObjectHandle& info)>& fill_info, bool compress,
                                     const KeptPaths* kept = nullptr);

}  // namespace platform::pdfdraw::detail
