#pragma once

// A calculator setting as the analysis set-up view shows it: a display name,
// the SI prefix in which its input field shows and takes the value, and the
// scientific property that holds and validates the value.
//
// Entries are handed out as shared pointers to the base; consumers downcast
// to calculators_properties_T<bool> (a check box) or
// calculators_properties_T<double> (an input field with the property's unit)
// and skip anything else. An entry does not own its property: the calculator
// that owns the property must outlive every entry that points to it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvostd::spectroscopy {

class calculators_properties {
public:
    calculators_properties(std::string name, std::int32_t display_prefix)
        : name_(std::move(name)), display_prefix_(display_prefix) {}
    virtual ~calculators_properties() = default;

    // Views translate the name before showing it.
    std::string name_;
    std::int32_t display_prefix_ = util::up::none;
};

template <class T>
class calculators_properties_T : public calculators_properties {
public:
    using property_type =
        util::sci_property_base<util::sci_property_element_value<T>, util::sci_property_element_unit<std::string>>;

    calculators_properties_T(std::string name, property_type* property, std::int32_t display_prefix = util::up::none)
        : calculators_properties(std::move(name), display_prefix), property_(property) {}
    ~calculators_properties_T() override = default;

    property_type* property_;
};

using bool_calculator_property = calculators_properties_T<bool>::property_type;
using double_calculator_property = calculators_properties_T<double>::property_type;

// An entry named `name` for `property`, shown without prefix.
std::shared_ptr<calculators_properties_T<double>> make_calculators_property(const std::string& name,
                                                                            double_calculator_property& property);
std::shared_ptr<calculators_properties_T<bool>> make_calculators_property(const std::string& name,
                                                                          bool_calculator_property& property);

}  // namespace kelvora::kvostd::spectroscopy
