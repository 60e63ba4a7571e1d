/*
 * Stands in for a controller by handing out scripted objects that note each access before
 * answering it. The server class owns the objects and the journal they share, and links them by
 * properties: the root leads to eleven objects and ScanHead to two more. A client gets the root
 * from the registered factory and walks those properties. Tests set the scripts, let the client
 * run, then read the journal, which a mutex guards because calls may come from several threads.
 */
#pragma once

// A controller for the connection's tests: an `Application` with its
// thirteen objects, each a scripted server, registered under the
// controller's class identifier for the test's lifetime. One journal records
// every property read, write, method call and final release, with the object
// and the calling thread, in the order they reached the server.

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/dispatch_interface.h"
#include "platform/automation/server_registry.h"
#include "support/eventually.h"
#include "support/scripted_dispatch.h"
#include "support/thread_state.h"

namespace ozu_test {

struct journal_entry {
    std::string object;
    std::string what;  // "get", "put", "invoke" or "release"
    std::string member;
    std::thread::id thread;

    // Leaves out the thread, so an expected entry can be written without knowing who made the
    // call.
    bool operator==(const journal_entry& other) const {
        return object == other.object && what == other.what && member == other.member;
    }
};

class com_journal {
public:
    void add(journal_entry entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<journal_entry> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Filters the copy that entries() returns, so the lock is held only while copying. Taking
    // mutex_ here as well would deadlock, as it is not recursive.
    std::vector<journal_entry> of(const std::string& what) const {
        std::vector<journal_entry> selected;
        for (auto& e : entries())
            if (e.what == what) selected.push_back(e);
        return selected;
    }

private:
    mutable std::mutex mutex_;
    std::vector<journal_entry> entries_;
};

// One object: answers through a scripted server, reports to the journal.
class journaled_object final : public kelvora::platform::automation::dispatch_interface {
public:
    journaled_object(std::string name, com_journal& journal) : name_(std::move(name)), journal_(journal) {}

    scripted_dispatch script;

    unsigned long add_ref() override { return static_cast<unsigned long>(++references_); }
    // Only counts: com_test_server owns the object, so nothing is deleted at zero. An entry is
    // written when the count falls to exactly zero; a release too many takes it to -1, returns 0
    // and writes nothing.
    unsigned long release() override {
        const long left = --references_;
        if (left == 0) journal_.add({name_, "release", "", std::this_thread::get_id()});
        return static_cast<unsigned long>(left < 0 ? 0 : left);
    }
    kelvora::platform::automation::dispatch_result get_property(const QString& name, QVariant& value) override {
        journal_.add({name_, "get", name.toStdString(), std::this_thread::get_id()});
        return script.get_property(name, value);
    }
    kelvora::platform::automation::dispatch_result put_property(const QString& name, const QVariant& value) override {
        journal_.add({name_, "put", name.toStdString(), std::this_thread::get_id()});
        return script.put_property(name, value);
    }
    kelvora::platform::automation::dispatch_result invoke(const QString& name, QVariantList& arguments,
                                                          QVariant& result) override {
        journal_.add({name_, "invoke", name.toStdString(), std::this_thread::get_id()});
        return script.invoke(name, arguments, result);
    }

    long references() const { return references_.load(); }

private:
    std::string name_;
    com_journal& journal_;
    std::atomic<long> references_{0};
};

class com_test_server {
public:
    com_test_server()
        : registration_(QStringLiteral("{7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f8}"), [this] {
              ++applications_created;
              // Taken on the caller's behalf, so that the caller's last release brings the count
              // to zero and shows in the journal.
              application().add_ref();
              return static_cast<kelvora::platform::automation::dispatch_interface*>(&application());
          }) {
        object("Application");
        for (const char* name : {"Approach", "Scan", "Stage", "Spec", "Video", "System", "OperatingMode", "ZController",
                                 "ScanHead", "CantileverList", "BatchManager"})
            application().script.properties[name] = sub_object_variant(&object(name));
        for (const char* name : {"ThermalTuning", "DeflectionCalibration"})
            object("ScanHead").script.properties[name] = sub_object_variant(&object(name));
    }

    // Creates the object on first use, so a misspelt name gives a new object that no property
    // leads to, not an error. References stay valid as others are added.
    journaled_object& object(const std::string& name) {
        auto& slot = objects_[name];
        if (!slot) slot = std::make_unique<journaled_object>(name, journal);
        return *slot;
    }
    journaled_object& application() { return object("Application"); }

    com_journal journal;
    std::atomic<int> applications_created{0};

private:
    // The parameter type makes the variant hold an interface pointer; a journaled_object pointer
    // would be stored as a different type. No reference is taken here.
    static QVariant sub_object_variant(kelvora::platform::automation::dispatch_interface* object) {
        return QVariant::fromValue(object);
    }

    std::map<std::string, std::unique_ptr<journaled_object>> objects_;
    // Declared last, so it is constructed after the journal and objects its factory uses and
    // destroyed before them.
    kelvora::platform::automation::scoped_server_registration registration_;
};

}  // namespace ozu_test
