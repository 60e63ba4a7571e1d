/*
 * Wraps a property in a display entry; the property's type selects the overload, and the prefix
 * stays at the constructor's default.
 */
#include "kvostd/spectroscopy/calculators_properties.h"

namespace kelvora::kvostd::spectroscopy {

std::shared_ptr<calculators_properties_T<double>> make_calculators_property(const std::string& name,
                                                                            double_calculator_property& property) {
    // Only the address is stored, so a change made through the entry reaches the calculator's own
    // property.
    return std::make_shared<calculators_properties_T<double>>(name, &property);
}

std::shared_ptr<calculators_properties_T<bool>> make_calculators_property(const std::string& name,
                                                                          bool_calculator_property& property) {
    return std::make_shared<calculators_properties_T<bool>>(name, &property);
}

}  // namespace kelvora::kvostd::spectroscopy
