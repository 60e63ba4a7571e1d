// A host that loads libKVOKvdDll.so at run time, works with files, unloads
// it with the files still open and goes on to exit, as plug-in hosts and
// scripting languages do. Built twice: as a plain host that uses no logging
// of its own, and (KVD_HOST_LOGGING) as a host that uses Boost.Log itself
// with an asynchronous sink, as OZU does.
//
//   kvd_unload_helper <library> <folder> <cycles>
//
// Each cycle loads the library, creates a file with meta-info and a channel,
// saves it, opens it again and opens a file whose header holds a value that
// is not a number (the library logs that), then unloads the library and
// checks that it is gone. Exits with 0 when every cycle did what it should;
// otherwise says what went wrong on standard error and exits with 1. A crash
// at exit shows as a signal, not as status 0.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "KVOKvdDll.h"

#if KVD_HOST_LOGGING
#include <atomic>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#endif

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "kvd_unload_helper: %s\n", what.c_str());
    std::exit(1);
}

#if KVD_HOST_LOGGING
// Counts the records of the library's "KVOKeyToValueList" channel and the
// host's own records.
struct CountingBackend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view& record) {
        const auto channel = boost::log::extract<std::string>("Channel", record);
        if (channel && *channel == "KVOKeyToValueList") ++library_records;
        if (!channel) ++host_records;
    }
    std::atomic<int> library_records{0};
    std::atomic<int> host_records{0};
};
using HostSink = boost::log::sinks::asynchronous_sink<CountingBackend>;
#endif

// The exports one cycle uses, bound by name from a loaded library.
struct Exports {
    decltype(&CreateKvdFile) create;
    decltype(&OpenKvdFile) open;
    decltype(&SaveKvdFile) save;
    decltype(&GetMetaInfoTreeRootHandle) root;
    decltype(&AddMetaInfoItemGroup) add_group;
    decltype(&AddMetaInfoItem) add_item;
    decltype(&CreateGroup) create_group;
    decltype(&SetChannelCount) set_channel_count;
    decltype(&SetChannelXYDimension) set_dimension;
    decltype(&SetChannelData_LineRaw) set_line;
    decltype(&KVOHasLastError) has_error;
    decltype(&KVOGetLastError) get_error;
};

template <class Function>
void Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr) Fail(std::string("no export ") + name);
}

Exports BindExports(void* library) {
    Exports e{};
    Bind(library, "CreateKvdFile", e.create);
    Bind(library, "OpenKvdFile", e.open);
    Bind(library, "SaveKvdFile", e.save);
    Bind(library, "GetMetaInfoTreeRootHandle", e.root);
    Bind(library, "AddMetaInfoItemGroup", e.add_group);
    Bind(library, "AddMetaInfoItem", e.add_item);
    Bind(library, "CreateGroup", e.create_group);
    Bind(library, "SetChannelCount", e.set_channel_count);
    Bind(library, "SetChannelXYDimension", e.set_dimension);
    Bind(library, "SetChannelData_LineRaw", e.set_line);
    Bind(library, "KVOHasLastError", e.has_error);
    Bind(library, "KVOGetLastError", e.get_error);
    return e;
}

void Expect(bool condition, const Exports& e, const std::string& what) {
    if (!condition) Fail(what + (e.has_error() ? std::string(": ") + e.get_error() : std::string()));
}

void RunCycle(const std::string& library_path, const std::string& folder, int cycle) {
    void* library = ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) Fail(std::string("dlopen failed: ") + ::dlerror());
    const Exports e = BindExports(library);

    // Handles start at 1 in a freshly loaded library: nothing of the last
    // cycle's table survived its unload.
    const std::string path = folder + "/unload-" + std::to_string(cycle) + ".kvd";
    const std::uint64_t created = e.create(path.c_str());
    Expect(created == 1, e, "the first handle of cycle " + std::to_string(cycle) + " is not 1");
    const std::uint64_t sample = e.add_group(created, e.root(created), "Sample");
    e.add_item(created, sample, "Name", "glass");
    const std::uint64_t group = e.create_group(created, 32);
    e.set_channel_count(created, group, 1);
    e.set_dimension(created, group, 0, 4, 1);
    const std::int32_t line[4] = {4, 8, -12, 16};
    e.set_line(created, group, 0, 0, line);
    e.save(created);
    Expect(!e.has_error(), e, "building and saving the file failed");

    const std::uint64_t opened = e.open(path.c_str());
    Expect(opened == 2, e, "reopening the saved file failed");
    // "many" is no meta-info count: the library logs it and reads none.
    const std::uint64_t logged = e.open((folder + "/not-a-number.kvd").c_str());
    Expect(logged == 3 && !e.has_error(), e, "opening the file with a text for a count failed");

    // Three files stay open.
    if (::dlclose(library) != 0) Fail(std::string("dlclose failed: ") + ::dlerror());
    if (void* still = ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        Fail("the library is still loaded after dlclose in cycle " + std::to_string(cycle));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: kvd_unload_helper <library> <folder> <cycles>");
    const std::string library_path = argv[1];
    const std::string folder = argv[2];
    const int cycles = std::atoi(argv[3]);

    std::ofstream(folder + "/not-a-number.kvd", std::ios::binary)
        << "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nInfoSetCount=many\r\n\r\n#!";

#if KVD_HOST_LOGGING
    const auto backend = boost::make_shared<CountingBackend>();
    const auto sink = boost::make_shared<HostSink>(backend);
    boost::log::core::get()->add_sink(sink);
    boost::log::sources::logger host_logger;
#endif

    for (int cycle = 1; cycle <= cycles; ++cycle) {
        RunCycle(library_path, folder, cycle);
#if KVD_HOST_LOGGING
        // The library's records reached the host before it went, and the
        // host's own logging works on without it.
        if (backend->library_records != cycle)
            Fail("the host's sink saw " + std::to_string(backend->library_records) + " records of the library after " +
                 std::to_string(cycle) + " cycles");
        BOOST_LOG(host_logger) << "cycle " << cycle << " done";
#endif
    }

#if KVD_HOST_LOGGING
    // An asynchronous sink is stopped by its host before the process ends.
    sink->stop();
    sink->flush();
    boost::log::core::get()->remove_sink(sink);
    if (backend->host_records != cycles) Fail("the host's own records did not all arrive");
#endif
    return 0;
}
