#include "kvovexalib/dataset/ViewSet.h"

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

const CViewItem& CViewSet::GetView(std::size_t index) const {
    return *tolvo::crt::vector_at(views_, index);
}

void CViewSet::ReadFromFile(kvostdlib::util::CKVOConfig& config, const std::string& section,
                            const CFileReadLimits* limits) {
    views_.clear();
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    // Each view selects its own section; this list stays the one read from.
    const kvostdlib::util::CKVOKeyToValueList& keys = ini.GetActiveSection();

    const std::int32_t version = keys.GetValueT<std::int32_t>("Version", 1);
    if (version > 1) {
        BOOST_THROW_EXCEPTION(kvostdlib::util::CKVOFileVersionException()
                              << kvostdlib::util::tag_fileversion(version)
                              << kvostdlib::util::tag_filename(kvostdlib::string::ToUtf8(config.GetFileName()))
                              << kvostdlib::util::tag_section(section) << kvostdlib::util::tag_key("Version")
                              << kvostdlib::util::tag_reason("version " + std::to_string(version) +
                                                             " is newer than this library reads (up to 1)"));
    }
    view_width_ = keys.GetValueT<std::int32_t>("ViewWidth", view_width_);
    view_height_ = keys.GetValueT<std::int32_t>("ViewHeight", view_height_);

    const std::uint64_t count = keys.GetValueT<std::uint64_t>("ViewCount", views_.size());
    if (limits != nullptr && !limits->AllowsCount(count))
        BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, "ViewCount", limits->DescribeExcess(count)));
    // Appended one by one: a count beyond the View keys fails at the first
    // missing one instead of reserving room for all of them.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = keys.GetValue("View" + std::to_string(i), "");
        views_.push_back(std::make_unique<CViewItem>());
        views_.back()->ReadFromFile(config, name, limits);
    }
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
