#include "kvostdlib/util/KVOConfig.h"

#include <cerrno>
#include <fstream>
#include <utility>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorReport.h"
#include "kvostdlib/util/KVOFileException.h"

namespace kelvora::kvostdlib::util {

CKVOConfig::CKVOConfig(std::u16string file_name, bool save_on_destruction)
    : save_on_destruction_(save_on_destruction), file_name_(std::move(file_name)) {}

CKVOConfig::~CKVOConfig() {
    if (!file_name_.empty() && save_on_destruction_) RunWithErrorReport([this] { SaveKeys(); });
}

void CKVOConfig::SaveKeys() {
    const std::string path = string::ToUtf8(file_name_);
    std::ofstream file;
    errno = 0;
    file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        const int error = errno;
        BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
    }
    file.exceptions(std::ios::failbit | std::ios::badbit);
    const std::string text = ini_content_.Render();
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
}

}  // namespace kelvora::kvostdlib::util
