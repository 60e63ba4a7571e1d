#pragma once

// One row of the spectroscopy list: its running number on the left; the
// title, the shape with the data points per curve, and the maximum force on
// the right. A mouse release anywhere on the row, with any button, reports
// a click.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::ui {

class widget_spec_list_item_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_spec_list_item_qt(QWidget* parent = nullptr);
    ~widget_spec_list_item_qt() override;

    widget_spec_list_item_qt(const widget_spec_list_item_qt&) = delete;
    widget_spec_list_item_qt& operator=(const widget_spec_list_item_qt&) = delete;

    // Shown as plain text, unchanged.
    void set_title(const QString& title);
    void set_number(unsigned long long number);
    void set_type_text(const QString& text);
    void set_info_text(const QString& text);

    // The function stays connected while the row lives.
    void connect_clicked(std::function<void()> slot);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct form;

    std::unique_ptr<form> form_;
    tolvo::sigslot_unorderedslots::signal<void()> clicked_;
};

}  // namespace kelvora::kvoqt::ui
