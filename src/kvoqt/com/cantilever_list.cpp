/*
 * Reads the controller's cantilever list: the number of entries, and one entry at a time as a
 * complete record. do_cantilever_by_id() collects texts and numbered properties in a single
 * access, translates the shape number with shape_for() and logs the result through record_text().
 */
#include "kvoqt/com/cantilever_list.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <locale>
#include <sstream>

#include "kvostd/util/log.h"

namespace kelvora::kvoqt::com {

namespace {

using kvostd::controller::cantilever_type;
using kvostd::util::log;
using kvostd::util::log_level;

const char* const logger = "com::cantilever_list";

}  // namespace

cantilever_list::cantilever_list(com_client_qt* client) : accessor_helper(client) {}

cantilever_type::shape_type cantilever_list::shape_for(double number) {
    if (number == 1.0) return cantilever_type::shape_type::shape_1;
    if (number == 2.0) return cantilever_type::shape_type::shape_2;
    return cantilever_type::shape_type::shape_0;
}

std::string cantilever_list::record_text(const cantilever_type& c) {
    std::ostringstream text;
    // The classic locale keeps the log text independent of the global locale, which could
    // otherwise bring in a decimal comma or digit grouping.
    text.imbue(std::locale::classic());
    // The Q factors and resonance frequencies are read into the record but are not part of this
    // text.
    text << "uuid:" << boost::uuids::to_string(c.uuid) << " name: " << c.name << " manufacturer: " << c.manufacturer
         << " spring_constant_: " << c.spring_constant_ << " length_: " << c.length_ << " width_: " << c.width_
         << " shape_: " << static_cast<int>(c.shape_) << " tip_half_angle_: " << c.tip_half_angle_
         << " tip_radius_: " << c.tip_radius_;
    return text.str();
}

std::uint64_t cantilever_list::do_count() {
    const int count =
        com_access<int>([](com_client_qt& c) { return read_property<int>(*c.cantilever_list(), "Count"); });
    // Converted to 64 unsigned bits, -1 would become 18446744073709551615.
    if (count < 0) {
        // Widened, a negative count would have the cantilever core read for ever.
        log(log_level::warning, logger, "do_count() negative count " + std::to_string(count) + " read as 0");
        return 0;
    }
    return static_cast<std::uint64_t>(count);
}

cantilever_type cantilever_list::do_cantilever_by_id(std::uint64_t index) {
    // The controller's methods take an int, and invoke() passes addresses without converting, so
    // the index is narrowed first.
    const int id = static_cast<int>(index);
    const cantilever_type cantilever = com_access<cantilever_type>([id](com_client_qt& c) {
        auto& list = *c.cantilever_list();
        cantilever_type read;
        // string_generator throws on text that is not a UUID. The exception leaves the access, so
        // the caller gets no record and the debug line below is not written.
        read.uuid = boost::uuids::string_generator()(invoke<QString>(list, "GUID(int)", id).toStdString());
        read.name = from_controller_text(invoke<QString>(list, "name(int)", id));
        read.manufacturer = from_controller_text(invoke<QString>(list, "Manufacturer(int)", id));
        // The lambda returns the property as a double even for the shape, which shape_for() then
        // translates.
        const auto property = [&list, id](int number) { return invoke<double>(list, "Property(int,int)", id, number); };
        read.spring_constant_ = property(2);
        read.length_ = property(0);
        read.width_ = property(1);
        read.shape_ = shape_for(property(7));
        read.tip_half_angle_ = property(8);
        read.tip_radius_ = property(9);
        read.q_factor_air_ = property(4);
        read.resonance_frequency_air_ = property(3);
        read.q_factor_liquid_ = property(6);
        read.resonance_frequency_liquid_ = property(5);
        return read;
    });
    // Logged after the access has returned, so formatting and writing the line do not occupy the
    // COM thread.
    log(log_level::debug, logger, "do_cantilever_by_id id " + std::to_string(index) + "  " + record_text(cantilever));
    return cantilever;
}

}  // namespace kelvora::kvoqt::com
