/*
 * Builds the pieces the parameter panels have in common and ties a panel's opening and closing to
 * its plot's background. The frame comes back as plain pointers, so a panel can go on adjusting
 * the close button and stack its own groups under the close row in the outer layout. Qt's parent
 * tree owns all of these objects.
 */
#include "kvoqt/ui/plot_panel_frame.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/ui/animatable_params_bar_qt.h"

namespace kelvora::kvoqt::ui {

plot_panel_frame build_plot_panel_frame(animatable_params_bar_qt& panel, const char* close_row_name) {
    plot_panel_frame frame{};
    frame.outer_layout = new QVBoxLayout(&panel);
    frame.outer_layout->setObjectName(QStringLiteral("verticalLayout"));
    frame.outer_layout->setSpacing(0);
    frame.outer_layout->setContentsMargins(4, 4, 4, 4);

    frame.close_row = new QHBoxLayout();
    frame.close_row->setObjectName(QString::fromLatin1(close_row_name));
    frame.close_row->setSpacing(0);
    // The expanding spacer takes the spare width, which keeps the button added after it at the
    // right edge.
    frame.close_row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    frame.close_button = new QPushButton(&panel);
    frame.close_button->setObjectName(QStringLiteral("pushButton_close_params_bar_"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/my_ozu/rc/my_ozu/close_28_black.png"), QSize(), QIcon::Normal, QIcon::Off);
    frame.close_button->setIcon(icon);
    frame.close_button->setIconSize(QSize(24, 24));
    frame.close_button->setFlat(true);
    frame.close_button->setText(QString());
    frame.close_row->addWidget(frame.close_button);
    frame.outer_layout->addLayout(frame.close_row);

    // The panel is also the connection's context object, so the captured pointer is not used after
    // the panel is destroyed.
    QObject::connect(frame.close_button, &QPushButton::clicked, &panel, [panel = &panel] { panel->close(); });
    return frame;
}

QFont bold_label_font() {
    QFont font;
    font.setBold(true);
    // 75 is the bold weight on Qt 5's 0 to 99 scale.
    font.setWeight(75);
    return font;
}

void mark_plot_while_open(animatable_params_bar_qt& panel, plot::plot_qt& plot,
                          tolvo::sigslot_scoped_connections& connections) {
    // The params bar keeps the panel after a plot view has deleted its plot.
    const QPointer<plot::plot_qt> target(&plot);
    // Each lambda keeps its own copy of the guarded pointer, which turns null when the plot is
    // deleted.
    connections.add(panel.signal_opened().connect([target] {
        if (target) target->highlight_background();
    }));
    connections.add(panel.signal_closing().connect([target] {
        if (target) target->restore_background();
    }));
}

}  // namespace kelvora::kvoqt::ui
