#pragma once

// The page on which a measurement is watched and evaluated: the image area
// at the top left, the force-curve plot at the top right with the two
// histograms under it, and along the bottom the results panel beside either
// the colour maps or the histograms. The page arranges widgets that others
// own and fill; Qt re-parents each one into the container that receives it.
// It owns only its form.
//
// The spectroscopy wizard sets the widgets once and then chooses an
// arrangement whenever its choice changes; either arrangement may be chosen
// again at any time. An arrangement skips the colour maps or the histograms
// while they are not set and arranges the rest.
//
// The imaging container is kept no wider than a 4:3 picture of its height,
// or than the image area's file list page while that page shows. GUI thread only.

#include <QWidget>

#include <memory>

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class widget_measurement_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_measurement_qt(QWidget* parent = nullptr);
    ~widget_measurement_qt() override;

    widget_measurement_qt(const widget_measurement_qt&) = delete;
    widget_measurement_qt& operator=(const widget_measurement_qt&) = delete;

    // Also puts the same area back after another page has shown it.
    void set_image_area(widget_image_area_qt* area);
    widget_image_area_qt* image_area() const { return image_area_; }
    void set_measurement_results(QWidget* results);
    void set_force_curve(QWidget* force_curve);
    void set_histograms(QWidget* first, QWidget* second);
    void set_colormaps(QWidget* colormaps);

    // Histograms under the force curve, colour maps beside the results.
    void arrange_with_maps();
    // Histograms beside the results, colour maps hidden: the force curve
    // takes the whole right column.
    void arrange_without_maps();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct form;

    // Takes the colour maps and the histograms out of every place an
    // arrangement puts them.
    void detach();
    void update_image_area_width();

    std::unique_ptr<form> form_;
    widget_image_area_qt* image_area_ = nullptr;
    QWidget* measurement_results_ = nullptr;
    QWidget* force_curve_ = nullptr;
    QWidget* colormaps_ = nullptr;
    QWidget* histograms_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
