#pragma once

// The header store of one kvd file.
//
// A kvd file is INI text, the marker "#!" and a binary sample block.
// `ReadHeader` finds the first marker without reading more than one chunk of
// the file at a time, decodes the bytes before it (UTF-8 with or without
// byte-order mark, else Windows-1252) and parses them into the INI content;
// the stream is left at the first sample byte. The sample block itself is
// never read here, and later "#!" pairs (in samples or in header values) do
// not matter. Whatever precedes the marker on its line, normally the writer's
// CR LF, belongs to the header and parses as an empty line.
//
// The store of an open file keeps an empty file name and never writes itself;
// saving a kvd file is done by the file layer from the rendered content.

#include <atomic>
#include <istream>

#include "kvostdlib/util/KVOConfig.h"

namespace kelvora::kvostdlib::util {

class CKVOKVDConfig : public CKVOConfig {
public:
    CKVOKVDConfig() = default;
    ~CKVOKVDConfig() override = default;

    // Reads the header of the kvd file in `stream` (seekable, at any
    // position) into the INI content, replacing it. True when a non-empty
    // header was found; the stream is then at the byte after the marker.
    // False when the file has no marker or begins with it; the content is then
    // untouched. A header with a UTF-16 or UTF-32 byte-order mark throws
    // std::runtime_error "Not yet handled", and one that holds a NUL byte
    // CKVOFileBadContentException with its offset (and the section and key
    // around it); the content is then untouched. Stream failures throw when
    // the caller has set the stream to throw.
    bool ReadHeader(std::istream& stream, const std::atomic<bool>& cancel);

    // Removes every section; done before the sections are rebuilt for a save.
    void Clear();
};

}  // namespace kelvora::kvostdlib::util
