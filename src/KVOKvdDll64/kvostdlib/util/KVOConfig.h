#pragma once

// An INI-backed key store: the sections of an INI content plus the file that
// the store writes itself to.
//
// `SaveKeys` writes the rendered content byte for byte (CR LF line ends, no
// byte-order mark), replacing the file whole (ReplaceFile.h), and fails with
// CKVOFileOpenException when the file may not be written. A store created with save-on-destruction writes itself when
// it is destroyed; a failure there is handed to the library's error reporter, never thrown out of the destructor. The
// store of an open kvd file has no file name and is never written this way.

#include <string>

#include "kvostdlib/util/IniFileContent.h"
#include "kvostdlib/util/noncopyable.h"

namespace kelvora::kvostdlib::util {

class CKVOConfig : private noncopyable_::noncopyable {
public:
    CKVOConfig() = default;
    CKVOConfig(std::u16string file_name, bool save_on_destruction);
    virtual ~CKVOConfig();

    const std::u16string& GetFileName() const { return file_name_; }

    // Writes the rendered content to the file name through ReplaceFile: a
    // failed save leaves the previous file as it was. Throws
    // CKVOFileOpenException (file name, errno, "open") when the file may not
    // be written or replaced, (file name and why) when it is a FIFO, device
    // or socket (SpecialFile.h), std::ios_base::failure when writing, syncing or
    // closing fails.
    void SaveKeys();

    // The sections, for the section readers and writers.
    CIniFileContent& GetIniContent() { return ini_content_; }
    const CIniFileContent& GetIniContent() const { return ini_content_; }

protected:
    CIniFileContent ini_content_;

private:
    bool save_on_destruction_ = false;
    std::u16string file_name_;
};

}  // namespace kelvora::kvostdlib::util
