#pragma once

// What the main window shows beside the laser alignment page: the laser
// spot on the detector map, and a container in which the alignment step
// places the live camera view.
//
// The container stays hidden until a view is placed in it. Emptying it takes
// the view out of its layout only: the view keeps living, keeps its parent
// and its visibility, and whoever placed it stays its owner. GUI thread only.

#include <QWidget>

#include <memory>

namespace Ui {
class widget_information_laser_aligement_qt;
}

namespace kelvora::kvoqt::spm {

class widget_laser_position_qt;

class widget_information_laser_aligement_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_information_laser_aligement_qt(QWidget* parent = nullptr);
    ~widget_information_laser_aligement_qt() override;

    widget_information_laser_aligement_qt(const widget_information_laser_aligement_qt&) = delete;
    widget_information_laser_aligement_qt& operator=(const widget_information_laser_aligement_qt&) = delete;

    // Shows `widget` in the container, or empties it for nullptr.
    void set_widget(QWidget* widget);
    widget_laser_position_qt* laser_position();

private:
    std::unique_ptr<Ui::widget_information_laser_aligement_qt> form_;
};

}  // namespace kelvora::kvoqt::spm
