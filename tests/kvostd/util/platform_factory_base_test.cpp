/*
 * Races eight threads into the first call of instance() and checks that they all receive one
 * object, made by a single run of create(). That function counts its runs in a file-wide counter,
 * which the test reads again after one further call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kvostd/util/platform_factory_base.h"

namespace {

std::atomic<int> creations{0};

class slow_service : public kelvora::kvostd::util::platform_factory_base<slow_service> {
public:
    virtual ~slow_service() = default;
    virtual int answer() const = 0;
    static std::unique_ptr<slow_service> create();
};

class slow_service_impl final : public slow_service {
public:
    int answer() const override { return 42; }
};

std::unique_ptr<slow_service> slow_service::create() {
    ++creations;
    // Keeps the creation open long enough for the other threads to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::make_unique<slow_service_impl>();
}

TEST(PlatformFactoryBaseTest, ConcurrentFirstCallsShareOneObject) {
    // Holds the started threads back so that their first calls fall together; without it an early
    // thread could finish the creation before the last one exists.
    std::atomic<bool> go{false};
    std::vector<slow_service*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = &slow_service::instance();
        });
    go = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(creations, 1);
    for (auto* s : seen) EXPECT_EQ(s, seen.front());
    EXPECT_EQ(slow_service::instance().answer(), 42);
    EXPECT_EQ(creations, 1);
}

}  // namespace
