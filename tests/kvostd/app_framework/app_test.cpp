/*
 * Checks at compile time that applications and sessions cannot be copied, and at run time how long
 * a session lives. minimal_app creates its session in start(), and counted_session keeps a count
 * of living instances, so the test can tell that the session survives stop() and goes away with
 * the application.
 */
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "kvostd/app_framework/app.h"

namespace {

using namespace kelvora::kvostd::app_framework;

static_assert(!std::is_copy_constructible_v<app> && !std::is_copy_assignable_v<app>);
static_assert(!std::is_copy_constructible_v<app_session> && !std::is_copy_assignable_v<app_session>);

class counted_session final : public app_session {
public:
    // The counter belongs to the caller and is written in the destructor too, so it has to outlive
    // the session.
    explicit counted_session(int& alive) : alive_(alive) { ++alive_; }
    ~counted_session() override { --alive_; }
    void start(bool) override { started_ = true; }
    bool is_starting() override { return false; }
    bool is_started() override { return started_; }
    void stop() override { started_ = false; }
    void save() override {}
    void do_from_file() override {}

private:
    int& alive_;
    bool started_ = false;
};

class minimal_app final : public app {
public:
    explicit minimal_app(int& sessions) : sessions_(sessions) {}
    void start() override {
        // Fills the pointer held by the base class; a second start() would replace the session
        // with a new one.
        session_ = std::make_unique<counted_session>(sessions_);
        session_->start(true);
    }
    // Needs an earlier start(), since session_ is null until then.
    void stop() override { session_->stop(); }
    void restart() override {}
    void quit() override {}
    std::filesystem::path data_folder() override { return {}; }
    void save_settings() override {}
    void set_last_session(const std::wstring&) override {}
    std::wstring last_session() override { return {}; }
    void set_last_hed_file(const std::wstring&) override {}
    std::wstring last_hed_file() override { return {}; }
    void set_last_lens_config(const std::string&) override {}
    std::string last_lens_config() override { return {}; }
    std::int32_t last_user_mode_type() override { return 0; }
    void set_last_user_mode_type(std::int32_t) override {}
    std::int32_t last_hardware_setup() override { return 0; }
    void set_last_hardware_setup(std::int32_t) override {}

    app_session* session() const { return session_.get(); }

private:
    int& sessions_;
};

TEST(AppTest, TheSessionLivesFromStartUntilTheApplicationIsDestroyed) {
    int sessions = 0;
    {
        // Owned through the base class, so the final count of 0 also depends on the derived object
        // being destroyed properly that way.
        std::unique_ptr<app> application = std::make_unique<minimal_app>(sessions);
        EXPECT_EQ(static_cast<minimal_app&>(*application).session(), nullptr);
        application->start();
        EXPECT_EQ(sessions, 1);
        application->stop();
        EXPECT_EQ(sessions, 1);  // stopping keeps the session
        EXPECT_FALSE(static_cast<minimal_app&>(*application).session()->is_started());
    }
    EXPECT_EQ(sessions, 0);
}

}  // namespace
