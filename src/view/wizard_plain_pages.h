#pragma once

// How a wizard shows its steps while it has no frame of its own: the pages
// of the added steps sit in one plain vertical layout on the wizard, and
// only the current step's page is visible. The frame with its step bar and
// navigation buttons later takes this over.
//
// The wizard (a QWidget) owns the layout; the pages become the wizard's
// children when added, so each step must delete its page before the
// wizard's QWidget part goes (steps are members of the wizard). GUI thread
// only.

class QVBoxLayout;
class QWidget;

namespace kelvora::kvoqt::ui {
class workflow_wizard_step_qt;
}

namespace kelvora::my_ozu::view {

class wizard_plain_pages {
public:
    explicit wizard_plain_pages(QWidget& wizard);
    wizard_plain_pages(const wizard_plain_pages&) = delete;
    wizard_plain_pages& operator=(const wizard_plain_pages&) = delete;

    // The page stays hidden until its step is shown.
    void add(kvoqt::ui::workflow_wizard_step_qt& step);
    // `previous` (may be null) is the step that stops being current.
    void show(kvoqt::ui::workflow_wizard_step_qt* previous, kvoqt::ui::workflow_wizard_step_qt& step);

private:
    QVBoxLayout* layout_;
};

}  // namespace kelvora::my_ozu::view
