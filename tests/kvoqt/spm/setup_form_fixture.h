#pragma once

// What the tests of the two spectroscopy set-up pages share: the automated
// spectroscopy workflow configured on the simulated instrument, a page of
// either kind over it, a file chooser that answers without a dialog, and
// entries typed as an operator types them.

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <vector>

#include "kvoqt/spm/spectroscopy_parameter_file.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/measurement_definition.h"
#include "support/qt_harness.h"

namespace ozu_test {

template <class Form>
class setup_form_test : public widget_test {
protected:
    void TearDown() override {
        form_.reset();
        bench_.reset();
        widget_test::TearDown();
    }

    void make_form() {
        form_ = std::make_unique<Form>();
        form_->set_file_chooser([this](QWidget*, kelvora::kvoqt::spm::parameter_file_use use) {
            asked_.push_back(use);
            return chosen_;
        });
        form_->init(*bench_->flow);
    }
    kelvora::kvostd::workflow::measurement_definition& definition() const { return bench_->flow->properties(); }

    template <class Widget>
    Widget* child(const char* name) const {
        auto* widget = form_->template findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    kelvora::kvoqt::ui::sci_line_edit_qt* edit(const char* name) const {
        return child<kelvora::kvoqt::ui::sci_line_edit_qt>(name);
    }

    // Replaces the edit's text by `text` and commits it with Return.
    void enter(kelvora::kvoqt::ui::sci_line_edit_qt* target, const QString& text) const {
        if (!form_->isVisible()) {
            ASSERT_TRUE(show_and_activate(*form_));
        }
        target->setFocus();
        target->selectAll();
        QTest::keyClicks(target, text);
        QTest::keyClick(target, Qt::Key_Return);
        process_pending_events();
    }

    // The chooser's answer, and what it was asked for.
    std::filesystem::path chosen_;
    std::vector<kelvora::kvoqt::spm::parameter_file_use> asked_;
    std::unique_ptr<automated_spec_bench> bench_ = std::make_unique<automated_spec_bench>();
    std::unique_ptr<Form> form_;
};

}  // namespace ozu_test
