#pragma once

// The phase and calculation selector that the height-map and histogram
// panels embed: two combo boxes listing the scalar provider's phases
// ("Forward", "Backward") and calculator names, with the plot's current ones
// selected. Choosing another entry changes the plot's selection at once and
// asks the provider to recalculate that phase and calculator for the plot;
// the plot accepts the results because they then match its selection. A
// text that matches no phase or calculator changes nothing.
//
// GUI thread only. The provider must outlive the selector; a plot deleted
// before the selector is no longer touched.

#include <QPointer>
#include <QString>

#include "kvoqt/ui/animatable_qt.h"

class QComboBox;
class QFormLayout;
class QLabel;

namespace kelvora::kvostd::spectroscopy {
class data_provider_scalar;
}

namespace kelvora::kvoqt::plot {
class plot_qt;
}

namespace kelvora::kvoqt::ui {

class plot_parameter_scalar_qt : public animatable_qt {
    Q_OBJECT

public:
    plot_parameter_scalar_qt(kvostd::spectroscopy::data_provider_scalar* provider, plot::plot_qt* plot,
                             QWidget* parent = nullptr);

private Q_SLOTS:
    void on_combobox_calculations_changed(QString text);
    void on_combobox_phases_changed(QString text);

private:
    struct form {
        QFormLayout* formLayout_2;
        QLabel* label_phase;
        QComboBox* comboBox_phases;
        QLabel* label_calculations;
        QComboBox* comboBox_calculations;
    };

    void build_form();
    void fill();

    form form_{};
    kvostd::spectroscopy::data_provider_scalar* provider_;
    QPointer<plot::plot_qt> plot_;
};

}  // namespace kelvora::kvoqt::ui
