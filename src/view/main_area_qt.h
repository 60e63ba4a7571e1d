#pragma once

// The large area of the main window: an empty page, or the one widget the
// main window shows there (the information widget of the current wizard
// step). A widget shown once stays a page of the area's stack and is made
// current again when shown again. The area never removes a page and owns
// nothing it shows: a page that another host takes by re-parenting drops
// out of the stack by itself and is appended again when next shown.
// GUI thread only.

#include <QWidget>

#include <memory>

namespace kelvora::my_ozu::view {

class main_area_qt : public QWidget {
    Q_OBJECT

public:
    explicit main_area_qt(QWidget* parent = nullptr);
    ~main_area_qt() override;

    main_area_qt(const main_area_qt&) = delete;
    main_area_qt& operator=(const main_area_qt&) = delete;

    // Null shows the empty page.
    void active_widget(QWidget* widget);

private:
    struct form;

    std::unique_ptr<form> form_;
};

}  // namespace kelvora::my_ozu::view
