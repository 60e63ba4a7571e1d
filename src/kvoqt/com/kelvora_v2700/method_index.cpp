/*
 * Resolves a method signature to its index in a Qt meta object and remembers the result in a
 * process-wide cache guarded by a mutex.
 */
#include "kvoqt/com/kelvora_v2700/method_index.h"

#include <QByteArray>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace Kelvora_V2700 {

int method_index(const QMetaObject& meta, const char* signature) {
    static std::mutex mutex;
    static std::map<std::pair<const QMetaObject*, QByteArray>, int> cache;

    const QByteArray normalized = QMetaObject::normalizedSignature(signature);
    // Normalizing first lets spellings such as "f( int )" and "f(int)" share one entry.
    const auto key = std::make_pair(&meta, normalized);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto found = cache.find(key); found != cache.end()) return found->second;
    }
    const int index = meta.indexOfMethod(normalized.constData());
    if (index < 0) throw std::logic_error(std::string("no method ") + signature + " in " + meta.className());
    // The lock was free during the lookup, so two threads may both get here; emplace then keeps
    // the first, equal entry. Failed lookups throw earlier and are not cached.
    std::lock_guard<std::mutex> lock(mutex);
    cache.emplace(key, index);
    return index;
}

}  // namespace Kelvora_V2700
