/*
 * Converts texts, paths and lists between standard library types and the Qt types of the
 * controller calls. Both path conversions go through the text ones, so a change to the text
 * encoding reaches paths too.
 */
#include "kvoqt/com/accessor_helper.h"

#include <QSequentialIterable>

#include "kvostd/util/utf8.h"

namespace kelvora::kvoqt::com {

QString accessor_helper::to_controller_text(const std::string& text) {
    // tr takes a C string, so the text sent ends at its first null character.
    return QObject::tr(text.c_str());
}

std::string accessor_helper::from_controller_text(const QString& text) {
    return text.toStdString();
}

QString accessor_helper::to_controller_path(const std::filesystem::path& path) {
    return to_controller_text(kvostd::util::path_to_utf8(path));
}

std::filesystem::path accessor_helper::from_controller_path(const QString& text) {
    return kvostd::util::utf8_to_path(from_controller_text(text));
}

std::vector<int> accessor_helper::to_int_vector(const QVariant& list) {
    std::vector<int> values;
    if (!list.isValid() || list.isNull() || !list.canConvert<QVariantList>()) return values;
    const QSequentialIterable elements = list.value<QSequentialIterable>();
    for (const QVariant& element : elements) {
        values.push_back(element.userType() == QMetaType::Int ? element.toInt() : element.value<int>());
    }
    return values;
}

}  // namespace kelvora::kvoqt::com
