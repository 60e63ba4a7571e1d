#pragma once

// The grids and point lists of an automated spectroscopy measurement, one
// row each, numbered from 1: the map's kvd file name as title, its shape
// ("Map: 10 x 20" or "Curves: 3") with the data points per curve of the
// forward ramp, and the forward ramp's maximum force. A mouse release on a
// row reports that row's 0-based position in the list last set. GUI thread
// only; the selection is reported synchronously.

#include <QWidget>

#include <functional>
#include <memory>

#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::ui {

class widget_spec_list_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_spec_list_qt(QWidget* parent = nullptr);
    ~widget_spec_list_qt() override;

    widget_spec_list_qt(const widget_spec_list_qt&) = delete;
    widget_spec_list_qt& operator=(const widget_spec_list_qt&) = delete;

    // Replaces every row by one row per entry, in list order.
    void set_entries(const kvostd::spectroscopy::spectroscopy_measurement_info_list& entries);

    tolvo::sigslot_connection connect_selected(std::function<void(unsigned long long)> slot);

private:
    struct form;

    void add_entry(const kvostd::spectroscopy::spectroscopy_measurement_info& entry, unsigned long long index);

    std::unique_ptr<form> form_;
    tolvo::sigslot_unorderedslots::signal<void(unsigned long long)> selected_;
};

}  // namespace kelvora::kvoqt::ui
