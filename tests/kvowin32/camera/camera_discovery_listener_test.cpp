/*
 * Runs a camera discovery listener through arrivals, removals and failures, and checks the events
 * it emits and the camera list it keeps. In most tests the test thread sets the devices an
 * enumeration lists, queues a changed path, and waits until the discovery thread has handled it
 * before comparing results. The two threads meet in one shared fake_devices object, and events
 * come back through a slot into a locked record. The later tests put the same worker on simulated
 * cameras, on a folder of video nodes and on the system's own devices.
 */
#include "kvowin32/camera/camera_discovery_listener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_exception.h"
#include "kvowin32/camera/discovery_fake_source.h"
#include "platform/linux/camera/video_device_source.h"
#include "platform/camera_grabber/camera_table_fixture.h"
#include "support/case_name.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace kelvora::kvostd::camera {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// camera_info. The member that the helpers below initialise with {} is not printed: two values
// differing only there compare unequal but print alike.
void PrintTo(const camera_info& c, std::ostream* out) {
    *out << "{state " << static_cast<int>(c.state) << ", index " << c.index << ", \"" << c.name << "\", \""
         << c.device_path << "\", vendor ids " << c.vendor_id << " " << c.usb_vendor_id << "}";
}
}  // namespace kelvora::kvostd::camera

namespace {

namespace mt = kelvora::kvostd::mt;
namespace cam = kelvora::kvostd::camera;
namespace kc = kelvora::kvowin32::camera;
using cam::camera_info;
using cam::event_reason;
using discovery_test::device;
using discovery_test::fake_devices;

// The log test collects records under this name, so it must match the name the worker logs with,
// or that test finds no records.
const char* const worker_logger = "win32_camera_discovery_listener";

// Discovery gives the vendor id of a "vid_" path in both vendor-id fields.
camera_info connected(int index, std::string name, std::string path, std::int32_t vendor_id = 0) {
    // With vendor_id 0x1A2B both vendor fields hold 0x1A2B; the default 0 suits paths without a
    // "vid_" part, such as "/dev/cam-a".
    return {event_reason::connected, index, std::move(name), std::move(path), {}, vendor_id, vendor_id};
}
camera_info disconnected(int index, std::string name, std::string path, std::int32_t vendor_id = 0) {
    return {event_reason::disconnected, index, std::move(name), std::move(path), {}, vendor_id, vendor_id};
}

// The events a listener emitted, from the discovery thread.
class event_record {
public:
    void add(const camera_info& info) {
        {
            // The lock ends before the notification, so a woken waiter does not run straight into
            // a mutex that is still held.
            std::lock_guard lock(mutex_);
            events_.push_back(info);
        }
        added_.notify_all();
    }
    // Returns a copy made under the lock, so a test can compare it while the discovery thread goes
    // on adding.
    std::vector<camera_info> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // For sources that cannot tell when they have been processed.
    std::vector<camera_info> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so events that arrived earlier count too, and
        // the result may hold more than count. The 20 seconds are real time: a standard condition
        // variable knows nothing of the scaled time source.
        if (!added_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; }))
            throw std::runtime_error("the listener did not report the change");
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<camera_info> events_;
};

// The member order matters: the time source comes before the worker, the worker before the
// listener built on it, and the record before the connection whose slot writes to it. Destruction
// runs the other way round.
class camera_discovery : public ::testing::Test {
protected:
    // Ends the discovery thread while the record and the devices still exist. Tests may have
    // stopped the listener already; a second stop does no harm.
    void TearDown() override { listener_.stop(); }

    std::vector<camera_info> events() const { return record_.events(); }

    mt::scoped_time_source fast_{std::make_shared<mt::scaled_time_source>(1000.0)};
    std::shared_ptr<fake_devices> devices_ = std::make_shared<fake_devices>();
    // The factory runs anew for each start that sets up a source, which sources_opened() counts.
    // The captured shared_ptr keeps the devices alive as long as the worker can open them.
    kc::detail::win32_camera_discovery_listener worker_{[d = devices_] { return d->open(); }};
    kc::camera_discovery_listener listener_{worker_};
    event_record record_;
    // Made during construction and therefore ahead of the slots a test adds, so the record
    // receives an event even when a later slot throws on it.
    tolvo::sigslot_connection connection_ =
        listener_.connect_camera_changed([this](const camera_info& c) { record_.add(c); });
};

struct change_case {
    std::string what;
    std::vector<discovery_test::listed_device> known;  // listed when discovery starts
    std::vector<discovery_test::listed_device> now;    // listed when the notification comes
    // The single path the notification names; it need not occur in either list.
    std::string notified;
    // Compared as a vector, so the order of the events counts as well as their content.
    std::vector<camera_info> emitted;
    std::vector<camera_info> cameras_after;
};

const std::string pa = "/dev/cam-a", pb = "/dev/cam-b", pc = "/dev/cam-c", pd = "/dev/cam-d";

// In the first row A moves from 0 to 1 and B from 1 to 2, each with its own event, and C is
// appended last although its index is 0. In the second row A is listed at 2, the index C arrives
// with, so A keeps 1 and emits nothing. Removal does not renumber: in the third row B stays at 1
// although the enumeration now gives it 0. In the last row A is missing from the enumeration, so C
// is not added either.
const std::vector<change_case> change_cases = {
    {"arrival renumbers the known cameras then reports itself",
     {device(0, "Cam A", pa), device(1, "Cam B", pb)},
     {device(0, "Cam C", pc), device(1, "Cam A", pa), device(2, "Cam B", pb)},
     pc,
     {connected(1, "Cam A", pa), connected(2, "Cam B", pb), connected(0, "Cam C", pc)},
     {connected(1, "Cam A", pa), connected(2, "Cam B", pb), connected(0, "Cam C", pc)}},
    {"renumbering passes over the index of the arriving camera",
     {device(0, "Cam B", pb), device(1, "Cam A", pa)},
     {device(0, "Cam B", pb), device(2, "Cam C", pc), device(2, "Cam A", pa)},
     pc,
     {connected(2, "Cam C", pc)},
     {connected(0, "Cam B", pb), connected(1, "Cam A", pa), connected(2, "Cam C", pc)}},
    {"removal reports the last data as disconnected",
     {device(0, "Cam A", pa), device(1, "Cam B", pb)},
     {device(0, "Cam B", pb)},
     pa,
     {disconnected(0, "Cam A", pa)},
     {connected(1, "Cam B", pb)}},
    {"a path neither known nor present changes nothing",
     {device(0, "Cam A", pa)},
     {device(0, "Cam A", pa)},
     "/dev/other",
     {},
     {connected(0, "Cam A", pa)}},
    {"a path known and still present changes nothing",
     {device(0, "Cam A", pa), device(1, "Cam B", pb)},
     {device(0, "Cam A", pa), device(1, "Cam B", pb)},
     pb,
     {},
     {connected(0, "Cam A", pa), connected(1, "Cam B", pb)}},
    {"an upper-case device path is found through the name",
     {device(0, "Cam-U", "/DEV/Cam-U")},
     {},
     "/DEV/Cam-U",
     {disconnected(0, "Cam-U", "/DEV/Cam-U")},
     {}},
    {"an upper-case device path is not found by itself",
     {device(0, "Other", "/DEV/V")},
     {},
     "/DEV/V",
     {},
     {connected(0, "Other", "/DEV/V")}},
    {"a nameless known camera does not swallow an arrival",
     {device(0, "", pa)},
     {device(0, "", pa), device(1, "Cam D", pd)},
     pd,
     {connected(1, "Cam D", pd)},
     {connected(0, "", pa), connected(1, "Cam D", pd)}},
    {"a known camera missing from the enumeration fails the change without trace",
     {device(0, "Cam A", pa), device(1, "Cam B", pb)},
     {device(0, "Cam C", pc), device(1, "Cam B", pb)},
     pc,
     {},
     {connected(0, "Cam A", pa), connected(1, "Cam B", pb)}},
};

class camera_discovery_change : public camera_discovery, public ::testing::WithParamInterface<change_case> {};

// The devices present at start enter the list without an event, so the record holds only what the
// notification caused.
TEST_P(camera_discovery_change, reports_the_change_of_one_path) {
    const auto& c = GetParam();
    devices_->list(c.known);
    listener_.start();
    // start() has already enumerated when it returns, so this replaces the known list. It must
    // come before notify(), because the thread enumerates again while it handles the path.
    devices_->list(c.now);
    devices_->notify(c.notified);
    // The thread takes a path and leaves the waiting count under one lock, so an empty queue with
    // a waiting thread means the change has been fully processed.
    devices_->settle();
    EXPECT_EQ(events(), c.emitted);
    EXPECT_EQ(listener_.cameras(), c.cameras_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, camera_discovery_change, ::testing::ValuesIn(change_cases),
                         ozu_test::case_name_from_what);

TEST_F(camera_discovery, starts_once_stops_once_and_starts_again_afresh) {
    listener_.start();
    // A start while running is ignored: the count of opened sources stays at 1.
    listener_.start();
    EXPECT_EQ(devices_->sources_opened(), 1);
    EXPECT_TRUE(listener_.cameras().empty());

    devices_->list({device(0, "Cam A", pa)});
    devices_->notify(pa);
    devices_->settle();
    EXPECT_EQ(events(), std::vector{connected(0, "Cam A", pa)});

    listener_.stop();
    listener_.stop();
    EXPECT_EQ(listener_.cameras(), std::vector{connected(0, "Cam A", pa)});  // kept until the next start

    // Nothing runs at this point and no path is notified, so only the enumeration of the next
    // start can replace A by B.
    devices_->list({device(0, "Cam B", pb)});
    listener_.start();
    EXPECT_EQ(devices_->sources_opened(), 2);
    EXPECT_EQ(listener_.cameras(), std::vector{connected(0, "Cam B", pb)});
}

TEST_F(camera_discovery, a_failed_set_up_is_thrown_by_start_and_a_later_start_works) {
    const struct {
        bool open_fails;
        std::string text;
    } cases[] = {{true, "Error failed to CreateWindowA"}, {false, "Error failed to RegisterDeviceNotification"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Exactly one of the two set-up steps fails in each round, so the text tells which one it
        // was.
        devices_->fail_open_watch(c.open_fails);
        devices_->fail_add_watch(!c.open_fails);
        try {
            // The second round throws as well, which shows that a failed start does not leave the
            // listener counted as running.
            listener_.start();
            ADD_FAILURE() << "start did not throw";
        } catch (const kelvora::kvostd::util::kvo_exception<kc::detail::win32_camera_exception_pl>& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
    // The last round already cleared the other failure, so only this one remains to be lifted.
    devices_->fail_add_watch(false);
    listener_.start();
    devices_->list({device(0, "Cam A", pa)});
    devices_->notify(pa);
    devices_->settle();
    EXPECT_EQ(events(), std::vector{connected(0, "Cam A", pa)});
}

TEST_F(camera_discovery, failures_of_processing_and_of_slots_are_logged_and_discovery_goes_on) {
    bool first_call = true;
    auto throwing = listener_.connect_camera_changed([&](const camera_info&) {
        // Throws on the first event alone; exchange clears the flag before the throw.
        if (std::exchange(first_call, false)) throw std::runtime_error("slot failure");
    });
    std::vector<camera_info> seen;
    const auto logged = ozu_test::records_logged_while(worker_logger, kelvora::kvostd::util::log_level::error, [&] {
        devices_->list({device(0, "Cam A", pa)});
        listener_.start();
        // A is renumbered and C arrives: the slot fails on A's event, C's still goes out.
        devices_->list({device(0, "Cam C", pc), device(1, "Cam A", pa)});
        devices_->notify(pc);
        devices_->settle();
        // B arrives while A is gone without notice: the change fails as a whole.
        devices_->list({device(0, "Cam C", pc), device(1, "Cam B", pb)});
        devices_->notify(pb);
        devices_->settle();
        seen = listener_.cameras();
        listener_.stop();
    });
    // The event that failed in the second slot still reached the first, connected earlier.
    EXPECT_EQ(events(), (std::vector{connected(1, "Cam A", pa), connected(0, "Cam C", pc)}));
    // A is still listed although it has gone, and B is absent: the failed change left the list as
    // the previous one made it.
    EXPECT_EQ(seen, (std::vector{connected(1, "Cam A", pa), connected(0, "Cam C", pc)}));
    // An assertion rather than an expectation, because the lines below index both records.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].message.starts_with("process_device_change() failed: "));
    EXPECT_NE(logged[0].message.find("slot failure"), std::string::npos);
    EXPECT_NE(logged[1].message.find("Error win32_camera_discovery_listener no camera found"), std::string::npos);
}

TEST_F(camera_discovery, slots_read_the_new_list_and_cannot_stop_their_own_thread) {
    std::vector<camera_info> seen_in_slot;
    std::error_code stop_error;
    auto slot = listener_.connect_camera_changed([&](const camera_info&) {
        // The list is updated before the event goes out, and a slot can read it without blocking
        // on the thread that is calling it.
        seen_in_slot = listener_.cameras();
        try {
            // A thread cannot join itself, so stop() throws here. The slot catches the error to
            // keep its code for the check at the end.
            listener_.stop();
        } catch (const std::system_error& e) {
            stop_error = e.code();
        }
    });
    listener_.start();
    devices_->list({device(0, "Cam A", pa)});
    devices_->notify(pa);
    record_.wait_for(1);
    // The wait can end after the recording slot, before this test's slot has run. Its two
    // variables have no lock, so the worker is stopped before they are read.
    worker_.stop();
    EXPECT_EQ(seen_in_slot, std::vector{connected(0, "Cam A", pa)});
    EXPECT_EQ(stop_error, std::errc::resource_deadlock_would_occur);
}

TEST_F(camera_discovery, the_list_can_be_copied_while_cameras_come_and_go) {
    listener_.start();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            // Only A is ever listed, so any other path would mean a list copied in the middle of a
            // change.
            for (const auto& c : listener_.cameras()) EXPECT_EQ(c.device_path, pa);
        }
    });
    // Even rounds plug A in and odd rounds take it out, one event each: 100 rounds give 100
    // events, and round 99 leaves the list empty.
    for (int round = 0; round < 100; ++round) {
        devices_->list(round % 2 == 0 ? std::vector{device(0, "Cam A", pa)}
                                      : std::vector<discovery_test::listed_device>{});
        devices_->notify(pa);
        // Without this wait a notification could be judged against the list of a later round, and
        // the number of events would vary.
        devices_->settle();
    }
    done = true;
    reader.join();
    EXPECT_TRUE(listener_.cameras().empty());
    EXPECT_EQ(events().size(), 100u);
}

class camera_discovery_over_simulated_cameras : public camera_test::camera_table_test {
protected:
    mt::scoped_time_source fast_{std::make_shared<mt::scaled_time_source>(1000.0)};
    kc::detail::win32_camera_discovery_listener worker_{
        [] { return kelvora::simulator::cameras::device_table::instance().open_discovery_source(); }};
};

TEST_F(camera_discovery_over_simulated_cameras, reports_a_camera_plugged_in_and_out) {
    kc::camera_discovery_listener listener(worker_);
    event_record record;
    auto connection = listener.connect_camera_changed([&](const camera_info& c) { record.add(c); });
    listener.start();
    const std::string path = "usb#vid_1a2b&pid_0001#test";
    attach(path);
    // Each change is judged against the devices present when it is processed.
    record.wait_for(1);
    kelvora::simulator::cameras::device_table::instance().detach(path);
    const auto events = record.wait_for(2);
    // The record is declared after the listener and so destroyed before it; the thread has to end
    // while the record still exists.
    listener.stop();
    EXPECT_EQ(events,
              (std::vector{connected(0, "Test Camera", path, 0x1A2B), disconnected(0, "Test Camera", path, 0x1A2B)}));
}

// One rule describes the devices of every source: wide texts pass through
// Windows-1252, and a video node's card text is its name.
TEST(camera_discovery_of_any_source, describes_each_device_through_its_moniker) {
    mt::scoped_time_source fast{std::make_shared<mt::scaled_time_source>(1000.0)};
    auto devices = std::make_shared<fake_devices>();
    // Windows-1252 has the a-umlaut but not the Cyrillic letter, which becomes a question mark.
    // The vendor id 0x1A2B is read from "vid_1a2b" in the path.
    devices->list({device(3, "Kamera \u00e4 \u0416", "usb#vid_1a2b#k")});
    ozu_test::temp_dir dev;
    // Creates the node as an ordinary file; the 4 in its name is the index expected below.
    std::ofstream(dev / "video4").put('\n');
    const struct {
        const char* source;
        kc::detail::win32_camera_discovery_listener::source_factory open;
        camera_info expected;
    } cases[] = {
        {"scripted", [devices] { return devices->open(); }, connected(3, "Kamera \u00e4 ?", "usb#vid_1a2b#k", 0x1A2B)},
        {"video nodes",
         [folder = dev.path()] {
             return std::make_unique<kelvora::kvolinux::camera::video_device_source>(
                 folder, [](const std::filesystem::path&) {
                     // Answers for whatever node is asked about, since the file made above is no
                     // real video device.
                     return std::optional<kelvora::kvolinux::camera::video_node_capabilities>({true, "UVC Camera"});
                 });
         },
         connected(4, "UVC Camera", (dev / "video4").string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        kc::detail::win32_camera_discovery_listener worker(c.open);
        worker.start();
        EXPECT_EQ(worker.cameras(), std::vector{c.expected});
        worker.stop();
    }
}

TEST(camera_discovery_of_the_system, a_created_listener_starts_and_stops_on_the_real_devices) {
    ozu_test::scoped_env absent("OZU_INSTRUMENT", "absent");
    mt::scoped_time_source fast{std::make_shared<mt::scaled_time_source>(1000.0)};
    auto listener = cam::camera_discovery_listener::create();
    ASSERT_TRUE(listener);
    EXPECT_NO_THROW(listener->start());
    // Holds on a machine without cameras too, where the loop has nothing to check.
    for (const auto& c : listener->cameras()) EXPECT_TRUE(c.device_path.starts_with("/dev/video"));
    EXPECT_NO_THROW(listener->stop());
}

}  // namespace
