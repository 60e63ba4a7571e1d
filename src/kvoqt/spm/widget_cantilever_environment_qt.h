#pragma once

// The page on which the operator names the cantilever that is mounted, the
// medium around it and its temperature: the cantilever core's selection and
// the measurement environment core's medium and temperature, reached through
// the cantilever environment workflow.
//
// The page is blank until init, which builds the widgets, fills the two
// boxes (the stored values preselect their entries, so filling writes
// nothing) and only then connects them. Each choice writes a copy of the
// chosen value with notification, so a choice equal to the stored one emits
// nothing. The boxes do not follow later changes made elsewhere; the
// temperature edit does, through its binding. GUI thread only.

#include <QWidget>

#include <memory>

#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_cantilever_environment_qt;
}

namespace kelvora::kvostd::workflow {
class cantilever_environment_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_cantilever_environment_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_cantilever_environment_qt(QWidget* parent = nullptr);
    ~widget_cantilever_environment_qt() override;

    widget_cantilever_environment_qt(const widget_cantilever_environment_qt&) = delete;
    widget_cantilever_environment_qt& operator=(const widget_cantilever_environment_qt&) = delete;

    // Once; the workflow must outlive the page.
    void init(kvostd::workflow::cantilever_environment_workflow& workflow);

private:
    // Indexes outside the box (-1 for an emptied one) are ignored.
    void on_medium_changed(int index);
    void on_cantilever_changed(int index);

    std::unique_ptr<Ui::widget_cantilever_environment_qt> form_;
    kvostd::workflow::cantilever_environment_workflow* workflow_ = nullptr;
    // The temperature binding.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::spm
