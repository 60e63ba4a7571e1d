#pragma once

// The band of messages laid over the top of the panel that holds it: errors
// on red, successes on green and questions on orange, answered with a tick
// or a cross. Each message is a page of its own on a stack, the newest on
// top; equal messages are not merged. A page stays until the user closes it,
// and the band hides itself when its last page is gone.
//
// Pages keep the number they were given when added ("2/2" stays "2/2" when
// another page closes). Closing removes exactly the page whose button was
// pressed and deletes it at once.
//
// The band sits 4 pixels inside its parent's top left corner, as wide as the
// parent allows at the moment a message is added, and 114 pixels high, or as
// high as the text of a long message needs. GUI thread only.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace kelvora::kvoqt::ui {

class widget_message_text_qt;

class widget_message_box_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_message_box_qt(QWidget* parent = nullptr);
    ~widget_message_box_qt() override;

    widget_message_box_qt(const widget_message_box_qt&) = delete;
    widget_message_box_qt& operator=(const widget_message_box_qt&) = delete;

    void show_error(const std::string& text);
    void show_success(const std::string& text);
    // `answer` is called once, with true for the tick and false for the
    // cross; an empty function is not called.
    void show_confirmation(const std::string& text, std::function<void(bool)> answer);

private:
    enum class message_kind { error, success, question };

    struct form;

    void add_message(message_kind kind, const std::string& text, std::function<void(bool)> answer);
    void close_message(widget_message_text_qt* page);
    int parent_width() const;

    std::unique_ptr<form> form_;
};

}  // namespace kelvora::kvoqt::ui
