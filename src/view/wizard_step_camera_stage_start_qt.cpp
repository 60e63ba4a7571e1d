/*
 * Shows the entry page of a calibration procedure, whose buttons depend on how far the calibration
 * has come. The constructor builds all widgets, init() ties the buttons to the workflow, and
 * do_on_entry() asks the workflow what is calibrated and shows the matching subset. A click only
 * passes a goto request to the workflow; the page itself switches nothing. Since the selection is
 * made on entry alone, init() has to run before the page is first entered.
 */
#include "view/wizard_step_camera_stage_start_qt.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "view/widget_image_area_qt.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* start_step_logger = "wizard_step_camera_stage_start_qt";
// Qt looks a translation up by this context together with the source text, so changing either one
// loses the existing translation.
constexpr const char* start_step_context = "wizard_step_camera_stage_start_qt";

QString start_step_text(const char* text) {
    return QCoreApplication::translate(start_step_context, text);
}

}  // namespace

// The widgets are children of the page and are deleted by it; the form just keeps pointers to
// those that the page's methods need later.
struct wizard_step_camera_stage_start_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* qlabel_text_ = nullptr;
    QLabel* qlabel_success_message_ = nullptr;
    QPushButton* qpush_button_stage_reference_ = nullptr;
    QPushButton* qpush_button_lens_calibration_ = nullptr;
    QPushButton* qpush_button_recalibrate_camera_stage_ = nullptr;
    QPushButton* qpush_button_calibrate_cantilever_ = nullptr;

    void setup(QWidget* page) {
        if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("wizard_step_camera_stage_start_qt"));
        page->resize(400, 300);
        verticalLayout = new QVBoxLayout(page);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        // Both helpers take the member pointer by reference and fill it in. They also append to
        // the layout, so the order of the calls below is the order on the page from top to bottom.
        const auto add_label = [&](QLabel*& label, const char* name) {
            label = new QLabel(page);
            label->setObjectName(QString::fromLatin1(name));
            label->setWordWrap(true);
            verticalLayout->addWidget(label);
        };
        const auto add_button = [&](QPushButton*& button, const char* name) {
            button = new QPushButton(page);
            button->setObjectName(QString::fromLatin1(name));
            verticalLayout->addWidget(button);
        };
        add_label(qlabel_text_, "qlabel_text_");
        add_label(qlabel_success_message_, "qlabel_success_message_");
        add_button(qpush_button_stage_reference_, "qpush_button_stage_reference_");
        add_button(qpush_button_lens_calibration_, "qpush_button_lens_calibration_");
        add_button(qpush_button_recalibrate_camera_stage_, "qpush_button_recalibrate_camera_stage_");
        add_button(qpush_button_calibrate_cantilever_, "qpush_button_calibrate_cantilever_");
        // The expanding spacer takes up the spare height, which keeps the visible widgets together
        // at the top when others are hidden.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        page->setWindowTitle(start_step_text("Form"));
        qlabel_text_->setText(
            start_step_text("This process calibrates the sample stage and the installed camera, the "
                            "cantilever tip position and the sample."));
        qlabel_success_message_->setText(
            start_step_text("Camera, Stage, Cantilever and Sample are successfully calibrated."));
        qpush_button_stage_reference_->setText(start_step_text("Stage Reference"));
        qpush_button_lens_calibration_->setText(start_step_text("Camera Lens Setup"));
        qpush_button_recalibrate_camera_stage_->setText(start_step_text("Lens and Stage Correlation"));
        qpush_button_calibrate_cantilever_->setText(start_step_text("Cantilever Position"));
        QMetaObject::connectSlotsByName(page);
    }
};

wizard_step_camera_stage_start_qt::wizard_step_camera_stage_start_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
}

wizard_step_camera_stage_start_qt::~wizard_step_camera_stage_start_qt() = default;

void wizard_step_camera_stage_start_qt::init(kvostd::workflow::camera_stage_calibration_workflow& workflow,
                                             widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(start_step_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    // The handlers capture the bare workflow pointer, so the workflow must live as long as the
    // connections do. Passing this as context ends them with the page. A second init() would add a
    // second set, and one click would then send its request twice.
    auto* w = workflow_;
    connect(form_->qpush_button_stage_reference_, &QPushButton::clicked, this, [w] { w->goto_referencing(); });
    connect(form_->qpush_button_lens_calibration_, &QPushButton::clicked, this, [w] { w->goto_lens_correction(); });
    connect(form_->qpush_button_recalibrate_camera_stage_, &QPushButton::clicked, this,
            [w] { w->goto_lens_stage_correlation(); });
    connect(form_->qpush_button_calibrate_cantilever_, &QPushButton::clicked, this,
            [w] { w->goto_cantilever_stage_correlation(); });
}

void wizard_step_camera_stage_start_qt::do_on_entry() {
    kvostd::util::log_debug(start_step_logger, "do_on_entry()");
    // The frame's refresh after the switch applies these; no changed signal.
    set_cancel_button_state(hidden);
    set_next_button_state(hidden);
    set_back_button_state(hidden);

    form& f = *form_;
    // The casts give the list a single element type; labels and buttons mixed would not deduce
    // one. Hiding everything first means the code below only has to show what applies, whatever
    // the last visit left visible.
    for (QWidget* offered :
         {static_cast<QWidget*>(f.qlabel_success_message_), static_cast<QWidget*>(f.qpush_button_stage_reference_),
          static_cast<QWidget*>(f.qpush_button_lens_calibration_),
          static_cast<QWidget*>(f.qpush_button_recalibrate_camera_stage_),
          static_cast<QWidget*>(f.qpush_button_calibrate_cantilever_)})
        offered->hide();
    // Before init() the page shows just its explanation.
    if (workflow_ == nullptr) return;

    // Without the stage's absolute ranges no other calibration can be placed.
    if (!workflow_->stage_referenced()) {
        f.qpush_button_stage_reference_->show();
        return;
    }
    f.qpush_button_stage_reference_->show();
    f.qpush_button_lens_calibration_->show();
    f.qpush_button_recalibrate_camera_stage_->show();
    // The checks are nested, so the success text also needs the lens and stage correlation. For
    // example, a referenced but uncorrelated stage gives three buttons; correlating it adds the
    // cantilever button, and a correlated cantilever adds the text.
    if (workflow_->lens_stage_correlated()) {
        f.qpush_button_calibrate_cantilever_->show();
        if (workflow_->stage_cantilever_correlated()) f.qlabel_success_message_->show();
    }
}

QWidget* wizard_step_camera_stage_start_qt::do_information_widget() {
    return image_area_;
}

// The result is a reference, so the string is static and outlives the call.
const std::string& wizard_step_camera_stage_start_qt::do_title() const {
    static const std::string title;
    return title;
}

}  // namespace kelvora::my_ozu::view
