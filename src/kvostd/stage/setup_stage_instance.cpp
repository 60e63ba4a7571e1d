#include "kvostd/stage/setup_stage_instance.h"

#include <string>

#include <pugixml.hpp>

namespace kelvora::kvostd::stage {

void setup_stage_instance(stage_accessor& stage, const std::filesystem::path& file) {
    std::string name;
    pugi::xml_document document;
    // Default options and automatic encoding: a file in UTF-16 reads like
    // one in UTF-8, and pugixml hands the name on in UTF-8 either way.
    if (document.load_file(file.c_str())) name = document.document_element().attribute("Name").as_string();
    stage.setup_instance(file, name);
}

}  // namespace kelvora::kvostd::stage
