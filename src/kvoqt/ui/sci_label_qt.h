#pragma once

// The read-only sibling of sci_line_edit_qt: a label that shows a sci_value
// ("21.46 °C"). Setters called off the GUI thread are carried out there.

#include <QLabel>

#include <string>

#include "kvoqt/ui/sci_value.h"

namespace kelvora::kvoqt::ui {

class sci_label_qt : public QLabel {
    Q_OBJECT

public:
    explicit sci_label_qt(QWidget* parent = nullptr);

    const sci_value& sci() const { return value_; }

    void set_value(double value);
    void set_unit(std::string unit);
    // Refused unless automatic or allowed.
    void set_unit_prefix(int prefix);

private:
    void refresh();

    sci_value value_;
};

}  // namespace kelvora::kvoqt::ui
