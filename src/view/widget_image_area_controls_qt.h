#pragma once

// The row of five view buttons that floats over the image area's top-left
// corner: overview camera, microscope camera, top-view camera, side-view
// camera and experiment picture. Each button reports its click through its
// own signal; the image area switches the view and marks the chosen button
// as checked (an orange underline). Buttons of cameras that are missing are
// hidden (overview, microscope) or disabled (top and side view), so that
// the row keeps its place where the fixed side cameras belong.
// GUI thread only.

#include <QWidget>

#include <array>
#include <memory>

class QPushButton;

namespace kelvora::my_ozu::view {

class widget_image_area_controls_qt : public QWidget {
    Q_OBJECT

public:
    // Button indexes, as the image area and its users count them.
    enum view_index : int { overview = 0, microscope = 1, top_view = 2, side_view = 3, experiment_picture = 4 };
    static constexpr int view_count = 5;

    explicit widget_image_area_controls_qt(QWidget* parent = nullptr);
    ~widget_image_area_controls_qt() override;

    widget_image_area_controls_qt(const widget_image_area_controls_qt&) = delete;
    widget_image_area_controls_qt& operator=(const widget_image_area_controls_qt&) = delete;

    // The camera kind a view button shows, or 0 for the experiment picture
    // and any index outside the row.
    static int camera_kind(int index);

    // Checks that button and unchecks the others; an index outside the row
    // unchecks all.
    void set_checked_view(int index);
    // Shows or hides the overview, microscope and experiment buttons; enables
    // or disables the top and side view buttons. Other indexes do nothing.
    void set_view_enabled(int index, bool available);
    void set_buttons_visible(bool visible);

    // Null outside the row.
    QPushButton* button(int index) const;

Q_SIGNALS:
    void overview_cam();
    void microscope_cam();
    void topview_cam();
    void sideview_cam();
    void experiment();

private:
    struct form;

    std::unique_ptr<form> form_;
};

}  // namespace kelvora::my_ozu::view
