/*
 * Holds the one installed codec in a shared pointer that is read and swapped only under its mutex.
 */
#include "kvostd/util/picture_codec.h"

#include <mutex>
#include <utility>

namespace kelvora::kvostd::util {

namespace {

std::mutex codec_mutex;
std::shared_ptr<const picture_codec> codec_in_use;

}  // namespace

std::shared_ptr<const picture_codec> installed_picture_codec() {
    std::lock_guard lock(codec_mutex);
    return codec_in_use;
}

std::shared_ptr<const picture_codec> install_picture_codec(std::shared_ptr<const picture_codec> codec) {
    std::lock_guard lock(codec_mutex);
    // After the swap the parameter holds the replaced codec, which passes to the caller.
    std::swap(codec_in_use, codec);
    return codec;
}

}  // namespace kelvora::kvostd::util
