/*
 * Saves the INI content by rendering it completely in memory, checking the path with
 * RequireNoSpecialFileAt and only then letting ReplaceFile write the text.
 */
#include "kvostdlib/util/KVOConfig.h"

#include <ostream>
#include <utility>

#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorReport.h"
#include "kvostdlib/util/ReplaceFile.h"
#include "kvostdlib/util/SpecialFile.h"

namespace kelvora::kvostdlib::util {

CKVOConfig::CKVOConfig(std::u16string file_name, bool save_on_destruction)
    : save_on_destruction_(save_on_destruction), file_name_(std::move(file_name)) {}

CKVOConfig::~CKVOConfig() {
    // The members still exist while the destructor body runs, so SaveKeys can use them. What it
    // throws has to be caught here, since an exception leaving a destructor ends the process.
    if (!file_name_.empty() && save_on_destruction_) RunWithErrorReport([this] { SaveKeys(); });
}

void CKVOConfig::SaveKeys() {
    const std::string text = ini_content_.Render();
    const std::string path = string::ToUtf8(file_name_);
    RequireNoSpecialFileAt(path);
    ReplaceFile(path,
                [&text](std::ostream& file) { file.write(text.data(), static_cast<std::streamsize>(text.size())); });
}

}  // namespace kelvora::kvostdlib::util
