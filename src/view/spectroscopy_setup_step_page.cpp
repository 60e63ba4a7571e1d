#include "view/spectroscopy_setup_step_page.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"

namespace kelvora::my_ozu::view {

std::unique_ptr<QWidget> make_spectroscopy_setup_page(const char* object_name) {
    auto page = std::make_unique<QWidget>();
    page->setObjectName(QString::fromLatin1(object_name));
    auto* layout = new QVBoxLayout(page.get());
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    page->setWindowTitle(QCoreApplication::translate(object_name, "Form"));
    return page;
}

QWidget* spectroscopy_setup_information_widget(widget_measurement_qt* measurement) {
    if (measurement == nullptr) return nullptr;
    widget_image_area_qt* image_area = measurement->image_area();
    if (image_area != nullptr) {
        measurement->set_image_area(image_area);
        image_area->show();
    }
    return measurement;
}

}  // namespace kelvora::my_ozu::view
