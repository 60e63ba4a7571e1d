#pragma once

// One page of the message band: a coloured area with the message text, the
// page's number ("2/3": added second, when there were three) and the buttons
// that close it: a tick that closes an error or a success message, or a tick
// and a cross that answer a question.
//
// Each button first hides the page, then emits its signal with the index the
// page was given by set_number. The band decides which buttons show and
// deletes the page when it is closed; the page never deletes itself.

#include <QString>
#include <QWidget>

#include <memory>
#include <string>

namespace kelvora::kvoqt::ui {

class widget_message_text_qt : public QWidget {
    Q_OBJECT

public:
    // The height of a page that holds a text of a few lines: what is left
    // of the band's 114 pixels inside its margins. A longer text makes its
    // page as high as it needs.
    static constexpr int text_page_height = 104;

    explicit widget_message_text_qt(QWidget* parent = nullptr);
    ~widget_message_text_qt() override;

    widget_message_text_qt(const widget_message_text_qt&) = delete;
    widget_message_text_qt& operator=(const widget_message_text_qt&) = delete;

    // Translated; the label chooses plain or rich text by itself and opens
    // links in the system's browser. In a plain text, words too long for a
    // line (a file's path) may break after '/', '\' and '_'.
    void set_text(const std::string& text);
    // Shows "index + 1/count" and the page itself.
    void set_number(int count, int index);

    void set_seen_visible(bool visible);
    void set_confirm_visible(bool visible);
    void set_decline_visible(bool visible);
    // The style sheet of the coloured area.
    void set_background_style(const QString& style);
    // Fixes the page, and the widget holding it, at this width and the page
    // height, which grows past text_page_height for a text that needs more
    // lines at this width. Call it once the page is in the band, so that it
    // measures the text in the fonts it shows in.
    void set_message_width(int width);

    int index() const { return index_; }
    // 0 until a text is set.
    int page_height() const { return page_height_; }

Q_SIGNALS:
    void signal_message_closed(int idx);
    void signal_message_closed_confirmed(int idx);
    void signal_message_closed_declined(int idx);

private:
    struct form;

    void fix_size(int width);

    std::unique_ptr<form> form_;
    int index_ = 0;
    int page_height_ = 0;
};

}  // namespace kelvora::kvoqt::ui
