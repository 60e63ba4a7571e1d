#pragma once

// What the plots' parameter panels share: the outer layout with the close
// row (a spacer pushing the flat close button to the right), the bold font
// of their section labels, and the marking of their plot while they are
// open (highlighted background from the end of the opening, the plain one
// again from the start of the closing).

#include <QFont>

#include "tolvo/sigslot_connection.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace kelvora::kvoqt::plot {
class plot_qt;
}

namespace kelvora::kvoqt::ui {

class animatable_params_bar_qt;

struct plot_panel_frame {
    QVBoxLayout* outer_layout;
    QHBoxLayout* close_row;
    QPushButton* close_button;
};

// Builds the outer QVBoxLayout "verticalLayout" (margins 4) on the panel and
// its first row, named `close_row_name`, whose button closes the panel.
plot_panel_frame build_plot_panel_frame(animatable_params_bar_qt& panel, const char* close_row_name);

QFont bold_label_font();

// Both connections go into `connections`, which the panel owns.
void mark_plot_while_open(animatable_params_bar_qt& panel, plot::plot_qt& plot,
                          tolvo::sigslot_scoped_connections& connections);

}  // namespace kelvora::kvoqt::ui
