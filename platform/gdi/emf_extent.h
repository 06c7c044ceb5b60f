// Where a metafile ends inside a longer stream of bytes (a spool file holds
// each page's metafile followed by the spooler's records and the next page).
// One rule for everyone who writes or cuts such a stream: the metafile spans
// the byte count its header record claims, so padding after the end-of-file
// record that the count covers belongs to the metafile, and whatever follows
// starts right after the count.
#pragma once

#include <cstdint>
#include <span>

namespace platform::gdi {

// The byte count claimed by the header record at the start of `data`; 0 when
// no header record is there (record type 1 and the signature's "EMF") or its
// count is smaller than the header record itself. The count may run past
// `data`: the caller decides what that means.
uint64_t metafile_extent(std::span<const uint8_t> data);

}  // namespace platform::gdi
