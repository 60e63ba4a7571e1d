#pragma once

// A configuration section parsed from XML text, for tests of the
// configuration records' readers.

#include <stdexcept>
#include <string>

#include <pugixml.hpp>

namespace config_test {

class parsed_section {
public:
    // `xml` holds the section element as the document's first element.
    explicit parsed_section(const std::string& xml) {
        if (!document_.load_string(xml.c_str())) throw std::invalid_argument("fixture is no XML: " + xml);
        section_ = document_.first_child();
    }
    parsed_section(const parsed_section&) = delete;
    parsed_section& operator=(const parsed_section&) = delete;

    pugi::xml_node& node() { return section_; }

private:
    pugi::xml_document document_;
    pugi::xml_node section_;
};

}  // namespace config_test
